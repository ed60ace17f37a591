/*
 * Reads chunk headers and big-endian numbers from a file's bytes, and collects a track chunk's
 * events by calling readEvent until it stops, keeping those read before any fault.
 */
#include "midi/midi_events.h"

std::uint32_t bigEndianAt(MidiBytes bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

std::optional<MidiChunk> chunkAt(MidiBytes bytes, std::size_t at)
{
    // Testing `at` first keeps the subtraction from wrapping; for example, `at` = 10 in 8 bytes
    // returns nothing.
    if (at > bytes.size() || bytes.size() - at < MIDI_CHUNK_HEADER_BYTES)
        return std::nullopt;
    // The type views the file's bytes, so they must outlive the chunk.
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at), 4);
    return MidiChunk{at, type, bigEndianAt(bytes, at + 4, 4)};
}

TrackReading trackReading(MidiBytes bytes, const MidiChunk& chunk)
{
    TrackReading reading;
    reading.bytes = bytes;
    reading.at = chunk.body();
    reading.end = chunk.end();
    return reading;
}

TrackEvents readTrackEvents(MidiBytes bytes, const MidiChunk& chunk)
{
    TrackEvents track;
    TrackReading reading = trackReading(bytes, chunk);
    MidiEvent event;
    while (readEvent(reading, event))
        track.events.push_back(event);
    // Empty after a clean end of the body.
    track.problem = reading.problem;
    return track;
}
