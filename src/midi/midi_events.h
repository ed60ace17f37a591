#pragma once

#include "midi_vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// The bytes of a Standard MIDI File taken apart: its chunks, the numbers of its header and
// the events of a track chunk with absolute ticks. Nothing here opens a file or decides what
// a file must hold or what its events mean; each reader above does that with its own words.

// The bytes of a whole file; every offset below counts from its first byte.
using MidiBytes = std::span<const std::uint8_t>;

// A chunk's type and length before its body.
constexpr std::size_t MIDI_CHUNK_HEADER_BYTES = 8;
// "MThd", its length, and the format, track count and division it holds.
constexpr std::size_t MIDI_HEADER_CHUNK_BYTES = 14;

// Status bytes of the events that are not channel messages.
constexpr std::uint8_t SYSEX_STATUS = 0xF0;
constexpr std::uint8_t SYSEX_ESCAPE_STATUS = 0xF7;
constexpr std::uint8_t META_STATUS = 0xFF;

constexpr std::uint8_t META_TRACK_NAME = 0x03;
constexpr std::uint8_t META_END_OF_TRACK = 0x2F;
constexpr std::uint8_t META_TEMPO = 0x51;
constexpr std::uint8_t META_TIME_SIGNATURE = 0x58;
constexpr std::uint8_t META_KEY_SIGNATURE = 0x59;

// The `size` bytes (1..4) at `at` as one number, most significant first. The caller has
// made sure they are there.
std::uint32_t bigEndianAt(MidiBytes bytes, std::size_t at, int size);

// A chunk as its header declares it. Its body may run past the file's end: fitsIn says.
struct MidiChunk
{
    std::size_t at;        // offset of its type
    std::string_view type; // "MThd", "MTrk" or any other four bytes
    std::uint32_t length;  // of the body, as declared

    std::size_t body() const { return at + MIDI_CHUNK_HEADER_BYTES; }
    std::size_t end() const { return body() + length; }
    bool fitsIn(MidiBytes bytes) const { return length <= bytes.size() - body(); }
};

// The chunk whose header begins at `at`, or nothing where fewer than
// MIDI_CHUNK_HEADER_BYTES bytes remain there.
std::optional<MidiChunk> chunkAt(MidiBytes bytes, std::size_t at);

// One event of a track as the file stores it.
struct MidiEvent
{
    std::int64_t tick = 0;      // the sum of the track's delta times up to this event
    std::size_t at = 0;         // offset of its status byte, or of its first data byte
    int deltaBytes = 0;         // length of its delta time, 1..4
    bool runningStatus = false; // a channel message written without its status byte
    std::uint8_t status = 0;    // channel 0x80..0xEF (with the channel), SYSEX_*, META_STATUS
    std::uint8_t metaType = 0;  // for a meta event
    std::span<const std::uint8_t> data; // a channel message's 1 or 2 data bytes as written
                                        // (the top bit not cleared), or the payload

    bool isNoteOn() const { return data.size() == 2 && isNoteOnMessage(status, data[1] & 0x7F); }
    bool isNoteOff() const { return data.size() == 2 && isNoteOffMessage(status, data[1] & 0x7F); }
    bool isSustain() const { return data.size() == 2 && isSustainMessage(status, data[0] & 0x7F); }
};

// Why a track's events cannot be read on.
enum class TrackFault
{
    CutOff,        // an event, its delta time or its length runs past the chunk's end
    NoStatus,      // a data byte where no channel message came before to repeat
    SystemMessage, // a status of 0xF1..0xFE other than 0xF7: a system common or real-time
                   // message, which no file holds
};

struct TrackProblem
{
    TrackFault fault;
    std::size_t at;      // NoStatus: the data byte; SystemMessage: the status byte
    std::uint8_t status; // SystemMessage: the status byte
};

// Reading one track chunk's body, event by event. A delta time takes at most four bytes;
// running status carries across meta and sysex events, as files in the wild expect.
struct TrackReading
{
    MidiBytes bytes;
    std::size_t at = 0;  // the next event's delta time
    std::size_t end = 0; // the body's end
    std::int64_t tick = 0;
    std::uint8_t runningStatus = 0;
    std::optional<TrackProblem> problem;
};

// A reading of the body of `chunk`, which must fit in `bytes`.
TrackReading trackReading(MidiBytes bytes, const MidiChunk& chunk);

// Every event of the body of `chunk`, which must fit in `bytes`; with the problem that
// stopped the reading, if any, after the events before it.
struct TrackEvents
{
    std::vector<MidiEvent> events;
    std::optional<TrackProblem> problem;
};
TrackEvents readTrackEvents(MidiBytes bytes, const MidiChunk& chunk);

namespace midi_detail
{
constexpr int MAX_VARIABLE_LENGTH_BYTES = 4;

// A variable-length quantity at the reading position, and the bytes it took; nothing
// where it runs past the body's end or goes on past four bytes.
inline std::optional<std::pair<std::uint32_t, int>> variableLength(TrackReading& reading)
{
    // Most delta times take one byte.
    if (reading.at < reading.end && reading.bytes[reading.at] < 0x80)
        return std::pair{std::uint32_t{reading.bytes[reading.at++]}, 1};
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

inline int channelDataBytes(std::uint8_t status)
{
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

inline bool stop(TrackReading& reading, TrackFault fault, std::size_t at = 0,
                 std::uint8_t status = 0)
{
    reading.problem = TrackProblem{fault, at, status};
    return false;
}
} // namespace midi_detail

// Reads the next event into `event` and moves past it. Returns false at the body's end or
// where it cannot be read on; `reading.problem` then says why. Inline: the readers call it
// once for each of a piece's events.
inline bool readEvent(TrackReading& reading, MidiEvent& event)
{
    if (reading.problem || reading.at >= reading.end)
        return false;
    const auto delta = midi_detail::variableLength(reading);
    if (!delta || reading.at >= reading.end)
        return midi_detail::stop(reading, TrackFault::CutOff);
    reading.tick += delta->first;
    // Set field by field, not rebuilt: this runs once for each of a piece's many events.
    event.tick = reading.tick;
    event.at = reading.at;
    event.deltaBytes = delta->second;
    event.runningStatus = false;
    event.metaType = 0;

    std::uint8_t status = reading.bytes[reading.at];
    if (status >= 0x80)
        ++reading.at;
    else if (reading.runningStatus != 0)
    {
        status = reading.runningStatus;
        event.runningStatus = true;
    }
    else
        return midi_detail::stop(reading, TrackFault::NoStatus, reading.at);
    event.status = status;

    if (status == META_STATUS || status == SYSEX_STATUS || status == SYSEX_ESCAPE_STATUS)
    {
        if (status == META_STATUS)
        {
            if (reading.at >= reading.end)
                return midi_detail::stop(reading, TrackFault::CutOff);
            event.metaType = reading.bytes[reading.at++];
        }
        const auto length = midi_detail::variableLength(reading);
        if (!length || length->first > reading.end - reading.at)
            return midi_detail::stop(reading, TrackFault::CutOff);
        event.data = reading.bytes.subspan(reading.at, length->first);
        reading.at += length->first;
        return true;
    }
    if (status > SYSEX_STATUS)
        return midi_detail::stop(reading, TrackFault::SystemMessage, reading.at - 1, status);

    const auto count = static_cast<std::size_t>(midi_detail::channelDataBytes(status));
    if (reading.end - reading.at < count)
        return midi_detail::stop(reading, TrackFault::CutOff);
    event.data = reading.bytes.subspan(reading.at, count);
    reading.at += count;
    reading.runningStatus = status;
    return true;
}
