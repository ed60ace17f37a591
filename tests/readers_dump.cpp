// readers_dump piece.mid: prints what JUCE, through the piano roll's reader, sees in a
// Standard MIDI File, one fact per line, for comparison with other MIDI readers:
//   ppq TICKS_PER_QUARTER
//   tempo TICK MICROSECONDS_PER_QUARTER        (only tempo events found in the file)
//   event TICK on|off CHANNEL NOTE VELOCITY     (every note-on and note-off, file order
//                                                within a track after JUCE's sorting)
//   note START_TICK END_TICK NOTE VELOCITY CHANNEL
//   end TICK SECONDS
// Exit status 0, or 1 when the file cannot be read or is not a Standard MIDI File.

#include "piano_roll_piece.h"

#include <QFile>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdio>

namespace
{
void printEvents(const QByteArray& bytes)
{
    juce::MemoryInputStream stream(bytes.constData(), static_cast<size_t>(bytes.size()), false);
    juce::MidiFile file;
    file.readFrom(stream, false);
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        for (const auto* holder : *file.getTrack(t))
        {
            const auto& m = holder->message;
            if (m.isNoteOnOrOff())
                std::printf("event %.3f %s %d %d %d\n", m.getTimeStamp(),
                            m.isNoteOn() ? "on" : "off", m.getChannel(), m.getNoteNumber(),
                            m.getVelocity());
            else if (m.isTempoMetaEvent())
                std::printf("tempo %.3f %.0f\n", m.getTimeStamp(),
                            m.getTempoSecondsPerQuarterNote() * 1.0e6);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: readers_dump piece.mid\n");
        return 1;
    }
    QFile input(QFile::decodeName(argv[1]));
    if (!input.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = input.readAll();
    const auto piece = readRollPiece(bytes);
    if (!piece)
        return 1;

    std::printf("ppq %d\n", piece->ticksPerQuarter);
    printEvents(bytes);
    for (const auto& note : piece->notes)
        std::printf("note %.3f %.3f %d %d %d\n", note.startTick, note.endTick, note.noteNumber,
                    note.velocity, note.channel);
    std::printf("end %.3f %.6f\n", piece->endTick, secondsAtTick(*piece, piece->endTick));
    return 0;
}
