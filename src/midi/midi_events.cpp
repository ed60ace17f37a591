#include "midi/midi_events.h"

#include <utility>

namespace
{
constexpr int MAX_VARIABLE_LENGTH_BYTES = 4;

// A variable-length quantity at the reading position, and the bytes it took; nothing
// where it runs past the body's end or goes on past four bytes.
std::optional<std::pair<std::uint32_t, int>> variableLength(TrackReading& reading)
{
    std::uint32_t value = 0;
    for (int count = 1; count <= MAX_VARIABLE_LENGTH_BYTES; ++count)
    {
        if (reading.at >= reading.end)
            return std::nullopt;
        const std::uint8_t byte = reading.bytes[reading.at++];
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0)
            return std::pair{value, count};
    }
    return std::nullopt;
}

int channelDataBytes(std::uint8_t status)
{
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool stop(TrackReading& reading, TrackFault fault, std::size_t at = 0, std::uint8_t status = 0)
{
    reading.problem = TrackProblem{fault, at, status};
    return false;
}
} // namespace

std::uint32_t bigEndianAt(MidiBytes bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

std::optional<MidiChunk> chunkAt(MidiBytes bytes, std::size_t at)
{
    if (at > bytes.size() || bytes.size() - at < MIDI_CHUNK_HEADER_BYTES)
        return std::nullopt;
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

bool readEvent(TrackReading& reading, MidiEvent& event)
{
    if (reading.problem || reading.at >= reading.end)
        return false;
    const auto delta = variableLength(reading);
    if (!delta || reading.at >= reading.end)
        return stop(reading, TrackFault::CutOff);
    reading.tick += delta->first;
    event = MidiEvent{};
    event.tick = reading.tick;
    event.at = reading.at;
    event.deltaBytes = delta->second;

    std::uint8_t status = reading.bytes[reading.at];
    if (status >= 0x80)
        ++reading.at;
    else if (reading.runningStatus != 0)
    {
        status = reading.runningStatus;
        event.runningStatus = true;
    }
    else
        return stop(reading, TrackFault::NoStatus, reading.at);
    event.status = status;

    if (status == META_STATUS || status == SYSEX_STATUS || status == SYSEX_ESCAPE_STATUS)
    {
        if (status == META_STATUS)
        {
            if (reading.at >= reading.end)
                return stop(reading, TrackFault::CutOff);
            event.metaType = reading.bytes[reading.at++];
        }
        const auto length = variableLength(reading);
        if (!length || length->first > reading.end - reading.at)
            return stop(reading, TrackFault::CutOff);
        event.data = reading.bytes.subspan(reading.at, length->first);
        reading.at += length->first;
        return true;
    }
    if (status > SYSEX_STATUS)
        return stop(reading, TrackFault::SystemMessage, reading.at - 1, status);

    const auto count = static_cast<std::size_t>(channelDataBytes(status));
    if (reading.end - reading.at < count)
        return stop(reading, TrackFault::CutOff);
    event.data = reading.bytes.subspan(reading.at, count);
    reading.at += count;
    reading.runningStatus = status;
    return true;
}

TrackEvents readTrackEvents(MidiBytes bytes, const MidiChunk& chunk)
{
    TrackEvents track;
    TrackReading reading = trackReading(bytes, chunk);
    MidiEvent event;
    while (readEvent(reading, event))
        track.events.push_back(event);
    track.problem = reading.problem;
    return track;
}
