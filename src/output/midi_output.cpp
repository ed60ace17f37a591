#include "midi_output.h"

#include "midi_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int MIN_TEMPO = 300000; // microseconds per quarter note at choice 0
constexpr double TEMPO_STEP = 100000.0 / 9.0;

// Layout of the file image.
constexpr qsizetype HEADER_BYTES = static_cast<qsizetype>(MIDI_HEADER_CHUNK_BYTES);
constexpr qsizetype TRACK_HEADER_BYTES = static_cast<qsizetype>(MIDI_CHUNK_HEADER_BYTES);
constexpr qsizetype TYPICAL_EVENT_BYTES = 5; // a little above a note's delta and message
constexpr qsizetype END_OF_TRACK_BYTES = 4;

using EventHolder = juce::MidiMessageSequence::MidiEventHolder;

juce::uint8* imageBytes(QByteArray& image)
{
    return reinterpret_cast<juce::uint8*>(image.data());
}

// The write position in a file image being laid out, and the end of its room.
struct ImageCursor
{
    QByteArray& image;
    juce::uint8* cursor;
    juce::uint8* limit;

    ImageCursor(QByteArray& bytes, qsizetype at)
        : image(bytes), cursor(imageBytes(bytes) + at), limit(imageBytes(bytes) + bytes.size())
    {
    }
};

// Makes room for `bytes` more bytes at the cursor, by half as much again at least.
void growImage(ImageCursor& out, qsizetype bytes)
{
    const qsizetype at = out.cursor - imageBytes(out.image);
    out.image.resize(std::max(at + bytes, out.image.size() + out.image.size() / 2));
    out.cursor = imageBytes(out.image) + at;
    out.limit = imageBytes(out.image) + out.image.size();
}

// Note events are keyed by channel and second byte; the second byte of a malformed message
// may exceed 127, so the key space covers all 256 values.
constexpr int NOTE_KEYS = 16 * 256;

enum class NoteKind
{
    Other,
    On,  // status 0x9n with a velocity above 0
    Off, // status 0x8n, or 0x9n with velocity 0
};

// What MidiMessage::isNoteOn() and isNoteOff() tell, read straight from the bytes: the
// pairing passes ask it of every event of the longest runs.
NoteKind noteKind(const juce::MidiMessage& message)
{
    const juce::uint8* data = message.getRawData();
    const int type = data[0] & 0xF0;
    if (type == 0x80)
        return NoteKind::Off;
    if (type != 0x90)
        return NoteKind::Other;
    if (data[2] != 0)
        return NoteKind::On;
    return message.getRawDataSize() == 3 ? NoteKind::Off : NoteKind::Other;
}

// Only asked of note messages, whose status byte always carries a channel.
int noteKey(const juce::MidiMessage& message)
{
    const juce::uint8* data = message.getRawData();
    return (data[0] & 0x0F) * 256 + data[1];
}

// Indices, in ascending order, of the note-ons that strike a note again before it was
// released: each needs a note-off of its own time directly before it. A note-off inserted
// that way is never the first later event of its note for any other note-on (the strike
// behind it comes first for every earlier one), so one pass over the original order finds
// every insertion.
std::vector<int> findSecondStrikes(const juce::MidiMessageSequence& sequence)
{
    std::vector<char> sounding(NOTE_KEYS, 0);
    std::vector<int> strikes;
    const int count = sequence.getNumEvents();
    EventHolder* const* events = sequence.begin();
    for (int i = 0; i < count; ++i)
    {
        const juce::MidiMessage& message = events[i]->message;
        const NoteKind kind = noteKind(message);
        if (kind == NoteKind::Other)
            continue;
        const bool noteOn = kind == NoteKind::On;
        char& state = sounding[static_cast<size_t>(noteKey(message))];
        if (noteOn && state != 0)
            strikes.push_back(i);
        state = noteOn ? 1 : 0;
    }
    return strikes;
}

// Inserts a note-off before each second strike. Spare holders are appended first; then, in
// one pass from the back, every event from the first strike on moves back by the number of
// strikes before it and a spare takes the place in front of each strike. Only the pointers
// move: inserting one by one would shift the whole tail for every strike.
void insertNoteOffs(juce::MidiMessageSequence& sequence, const std::vector<int>& strikes)
{
    const int count = sequence.getNumEvents();
    const double endTime = sequence.getEndTime();
    for (size_t k = 0; k < strikes.size(); ++k)
    {
        // Its time is not earlier than any event's, so it is appended, not inserted.
        auto spare = juce::MidiMessage::noteOff(1, 0);
        spare.setTimeStamp(endTime);
        sequence.addEvent(std::move(spare));
    }
    EventHolder** events = sequence.begin();
    const std::vector<EventHolder*> spares(events + count, sequence.end());
    int write = count + static_cast<int>(strikes.size()) - 1;
    for (int read = count - 1, s = static_cast<int>(strikes.size()) - 1; s >= 0; --read)
    {
        EventHolder* const moved = events[read];
        events[write--] = moved;
        if (read != strikes[static_cast<size_t>(s)])
            continue;
        const juce::MidiMessage& strike = moved->message;
        EventHolder* const spare = spares[static_cast<size_t>(s)];
        spare->message = juce::MidiMessage::noteOff(strike.getChannel(), strike.getRawData()[1]);
        spare->message.setTimeStamp(strike.getTimeStamp());
        events[write--] = spare;
        --s;
    }
}

// Points every note-on at the first later note event of its channel and note number, which
// once the second strikes have their note-offs is always a note-off; an unreleased note-on
// points nowhere.
void pairNotes(juce::MidiMessageSequence& sequence)
{
    std::vector<EventHolder*> unended(NOTE_KEYS, nullptr);
    for (EventHolder* event : sequence)
    {
        const NoteKind kind = noteKind(event->message);
        if (kind == NoteKind::Other)
            continue;
        const bool noteOn = kind == NoteKind::On;
        EventHolder*& waiting = unended[static_cast<size_t>(noteKey(event->message))];
        if (waiting != nullptr)
            waiting->noteOffObject = event;
        if (noteOn)
            event->noteOffObject = nullptr;
        waiting = noteOn ? event : nullptr;
    }
}
} // namespace

int tempoForChoice(int r)
{
    return static_cast<int>(r * TEMPO_STEP + MIN_TEMPO);
}

juce::MidiMessageSequence createOutputSequence(int tempo)
{
    juce::MidiMessageSequence outputSequence;
    outputSequence.addEvent(juce::MidiMessage::tempoMetaEvent(tempo), 0.0);
    return outputSequence;
}

void updateMatchedPairs(juce::MidiMessageSequence& sequence)
{
    const std::vector<int> strikes = findSecondStrikes(sequence);
    if (!strikes.empty())
        insertNoteOffs(sequence, strikes);
    pairNotes(sequence);
}

namespace
{
// Writes `sequence` as one track chunk at the cursor: the chunk's header, then each event
// with its delta time, running status where a channel message repeats the one before, and
// an end of track unless the sequence has one.
void writeTrackChunk(ImageCursor& out, const juce::MidiMessageSequence& sequence)
{
    const qsizetype chunkAt = out.cursor - imageBytes(out.image);
    if (out.limit - out.cursor < TRACK_HEADER_BYTES)
        growImage(out, TRACK_HEADER_BYTES);
    out.cursor += TRACK_HEADER_BYTES;

    int lastTick = 0;
    juce::uint8 lastStatus = 0;
    bool endWritten = false;
    bool first = true;
    for (const EventHolder* event : sequence)
    {
        const juce::MidiMessage& message = event->message;
        const juce::uint8* data = message.getRawData();
        int size = message.getRawDataSize();
        endWritten = endWritten || (size == 3 && data[0] == 0xFF && data[1] == 0x2F);
        // Round to nearest, ties to even, as the default floating-point mode does.
        const int tick = static_cast<int>(std::nearbyint(message.getTimeStamp()));
        const auto delta = static_cast<std::uint32_t>(std::max(0, tick - lastTick));
        lastTick = tick;

        // Growing is rare: the first size allows more than a note event needs on average.
        if (out.limit - out.cursor < 2 * MAX_VARIABLE_LENGTH_BYTES + size)
            growImage(out, 2 * MAX_VARIABLE_LENGTH_BYTES + size);
        juce::uint8* cursor = writeVariableLength(out.cursor, delta);
        const juce::uint8 status = data[0];
        if (status == lastStatus && (status & 0xF0) != 0xF0 && size > 1 && !first)
        {
            ++data;
            --size;
        }
        else if (status == 0xF0)
        {
            // A system-exclusive message carries its length after the status byte.
            *cursor++ = status;
            ++data;
            --size;
            cursor = writeVariableLength(cursor, static_cast<std::uint32_t>(size));
        }
        // Nearly every message is two bytes or three: a call to memcpy would cost more.
        for (int k = 0; k < size; ++k)
            *cursor++ = data[k];
        out.cursor = cursor;
        lastStatus = status;
        first = false;
    }
    if (!endWritten)
    {
        if (out.limit - out.cursor < END_OF_TRACK_BYTES)
            growImage(out, END_OF_TRACK_BYTES);
        std::memcpy(out.cursor, "\x00\xFF\x2F\x00", END_OF_TRACK_BYTES);
        out.cursor += END_OF_TRACK_BYTES;
    }

    // The chunk's header goes in last, once the track's length is known.
    const qsizetype trackBytes = out.cursor - imageBytes(out.image) - chunkAt - TRACK_HEADER_BYTES;
    writeTrackChunkHeader(imageBytes(out.image) + chunkAt, static_cast<std::uint32_t>(trackBytes));
}
} // namespace

QByteArray serialiseMidiFile(const juce::MidiMessageSequence& sequence, int division)
{
    const juce::MidiMessageSequence* const tracks[] = {&sequence};
    return serialiseMidiFile(tracks, division);
}

QByteArray serialiseMidiFile(std::span<const juce::MidiMessageSequence* const> tracks, int division)
{
    // Written straight from the sequences into one image through a raw cursor: handing them
    // to a MidiFile would copy every event, and appending byte by byte to a track that is
    // then copied behind a header doubles the memory and time of the longest runs.
    qsizetype events = 0;
    for (const juce::MidiMessageSequence* track : tracks)
        events += track->getNumEvents();
    QByteArray image;
    image.resize(HEADER_BYTES +
                 static_cast<qsizetype>(tracks.size()) * (TRACK_HEADER_BYTES + END_OF_TRACK_BYTES) +
                 events * TYPICAL_EVENT_BYTES);
    ImageCursor out{image, HEADER_BYTES};
    for (const juce::MidiMessageSequence* track : tracks)
        writeTrackChunk(out, *track);
    image.resize(out.cursor - imageBytes(image));
    writeHeaderChunk(imageBytes(image), static_cast<std::uint32_t>(tracks.size()), division);
    return image;
}
