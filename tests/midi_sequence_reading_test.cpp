// The sequence reader against JUCE's file reader, which the reference piece, the corpus
// check, the performer and the piano roll read through before: the same tracks, events,
// times and order on real pieces, on the reference piece and on small damaged files.

#include "output/midi_sequence_reading.h"

#include "midi_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>
#include <vector>

namespace
{
using fixture::bigEndian;
using fixture::bytes;

QByteArray header(unsigned format, unsigned tracks, unsigned division = 480)
{
    return QByteArray("MThd", 4) + bigEndian(6, 4) + bigEndian(format, 2) + bigEndian(tracks, 2) +
           bigEndian(division, 2);
}

QByteArray chunk(const char* type, const QByteArray& body, int declaredExtra = 0)
{
    const auto length = static_cast<unsigned>(body.size() + declaredExtra);
    return QByteArray(type, 4) + bigEndian(length, 4) + body;
}

struct Read
{
    bool complete;
    int division;
    std::vector<std::vector<std::pair<double, QByteArray>>> tracks; // time, raw bytes
};

Read described(const std::vector<juce::MidiMessageSequence>& tracks, bool complete, int division)
{
    Read read{complete, division, {}};
    for (const juce::MidiMessageSequence& track : tracks)
    {
        auto& events = read.tracks.emplace_back();
        for (const auto* holder : track)
            events.emplace_back(
                holder->message.getTimeStamp(),
                QByteArray(reinterpret_cast<const char*>(holder->message.getRawData()),
                           holder->message.getRawDataSize()));
    }
    return read;
}

Read ours(const QByteArray& file)
{
    SequenceFile read = readSequenceFile(file);
    return described(read.tracks, read.complete, read.division);
}

Read juces(const QByteArray& file)
{
    juce::MidiFile midi;
    juce::MemoryInputStream stream(file.constData(), static_cast<size_t>(file.size()), false);
    const bool complete = midi.readFrom(stream, false);
    std::vector<juce::MidiMessageSequence> tracks;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        tracks.push_back(*midi.getTrack(t));
    return described(tracks, complete, static_cast<std::uint16_t>(midi.getTimeFormat()));
}

void expectSameReading(const QByteArray& file)
{
    const Read mine = ours(file);
    const Read theirs = juces(file);
    EXPECT_EQ(mine.complete, theirs.complete);
    if (mine.complete)
    {
        EXPECT_EQ(mine.division, theirs.division);
    }
    ASSERT_EQ(mine.tracks.size(), theirs.tracks.size());
    for (std::size_t t = 0; t < mine.tracks.size(); ++t)
        EXPECT_EQ(mine.tracks[t], theirs.tracks[t]) << "track " << t;
}
} // namespace

TEST(SequenceReading, ReadsRealPiecesAndTheReferencePieceAsJuceDid)
{
    const QDir top(QStringLiteral(ZAVIZOV_SOURCE_DIR));
    QStringList paths = {top.filePath("resources/zavizov.mid")};
    for (const char* folder : {"tests/data/real", "tests/data/pieces", "tests/data/performed"})
        for (const QString& name : QDir(top.filePath(folder)).entryList({"*.mid"}))
            paths.append(top.filePath(QString(folder) + "/" + name));
    ASSERT_GT(paths.size(), 10);
    for (const QString& path : paths)
    {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        expectSameReading(file.readAll());
    }
}

TEST(SequenceReading, SmallFilesWholeAndDamaged)
{
    // Running status across a meta event; at one tick a note-off just after a note-on (it
    // goes first), then a controller and a system-exclusive message; end of track.
    const QByteArray track = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo
                                    0x00, 0x90, 0x3C, 0x40,                   // C on
                                    0x60, 0x3E, 0x40,                         // D on, running
                                    0x00, 0x80, 0x3C, 0x00,                   // C off, D's tick
                                    0x00, 0xB0, 0x40, 0x7F,                   // pedal down
                                    0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7,       // sysex
                                    0x10, 0x90, 0x3E, 0x00,                   // D off by velocity 0
                                    0x00, 0xFF, 0x2F, 0x00});
    const struct
    {
        const char* name;
        QByteArray file;
        bool complete;
        std::size_t tracks;
        std::size_t firstTrackEvents = 0;
        // JUCE's reader made up the missing bytes of a cut-off event, and read a data byte
        // with no status before it as something; ours keeps the events before the fault.
        bool sameAsJuce = true;
    } cases[] = {
        {"whole", header(1, 1) + chunk("MTrk", track), true, 1},
        {"format 0", header(0, 1) + chunk("MTrk", track), true, 1},
        {"format 0 of two tracks", header(0, 2) + chunk("MTrk", track) + chunk("MTrk", track),
         false, 0},
        {"format 3", header(3, 1) + chunk("MTrk", track), false, 0},
        {"another chunk skipped",
         header(1, 3) + chunk("MTrk", track) + chunk("XYZW", "ab") + chunk("MTrk", track), true, 2},
        {"bytes after the last chunk", header(1, 1) + chunk("MTrk", track) + "x", false, 1},
        {"second chunk cut off", header(1, 2) + chunk("MTrk", track) + chunk("MTrk", track, 1),
         false, 1},
        {"fewer chunks than counted", header(1, 2) + chunk("MTrk", track), false, 1},
        {"track cut off inside an event",
         header(1, 1) + chunk("MTrk", track.left(11) + bytes({0x60, 0x90, 0x3E})), true, 1, 2,
         false},
        {"data byte with no status before it",
         header(1, 1) + chunk("MTrk", bytes({0x00, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40})), true, 1,
         0, false},
        {"not a MIDI file", QByteArray("RIFX0000abcdefgh"), false, 0},
        {"empty", QByteArray(), false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Read mine = ours(c.file);
        EXPECT_EQ(mine.complete, c.complete);
        ASSERT_EQ(mine.tracks.size(), c.tracks);
        if (!c.sameAsJuce)
            EXPECT_EQ(mine.tracks[0].size(), c.firstTrackEvents);
        else
            expectSameReading(c.file);
    }

    // The note-off of C comes before D's note-on at their common tick.
    const Read whole = ours(header(1, 1) + chunk("MTrk", track));
    ASSERT_EQ(whole.tracks.size(), 1u);
    const std::vector<std::pair<double, QByteArray>> expected = {
        {0, bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})},
        {0, bytes({0x90, 0x3C, 0x40})},
        {0x60, bytes({0x80, 0x3C, 0x00})},
        {0x60, bytes({0x90, 0x3E, 0x40})},
        {0x60, bytes({0xB0, 0x40, 0x7F})},
        {0x60, bytes({0xF0, 0x7E, 0x01, 0xF7})},
        {0x70, bytes({0x90, 0x3E, 0x00})},
        {0x70, bytes({0xFF, 0x2F, 0x00})},
    };
    EXPECT_EQ(whole.tracks[0], expected);
    EXPECT_EQ(whole.division, 480);
}
