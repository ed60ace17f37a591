#pragma once

#include "midi/midi_events.h"

#include <cstdint>

// The two number encodings of a Standard MIDI File, for any byte container with
// push_back (QByteArray, std::vector<std::uint8_t>), and its chunk headers. The stream's
// file writer and the writer of whole sequences lay their files out with the same chunk
// headers; the tool that writes the reference piece shares the encodings.

// `bytes` bytes of `value`, most significant first.
template <typename Bytes> void appendBigEndian(Bytes& out, std::uint32_t value, int bytes)
{
    using Byte = typename Bytes::value_type;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<Byte>((value >> shift) & 0xFF));
}

// The most bytes a variable-length quantity of 32 bits takes.
constexpr int MAX_VARIABLE_LENGTH_BYTES = 5;

// A variable-length quantity: seven bits per byte, most significant group first, 0x80 on
// every byte but the last (0 gives 00, 128 gives 81 00). Written at `out`, which must have
// room for MAX_VARIABLE_LENGTH_BYTES; returns the position just after the last byte.
inline std::uint8_t* writeVariableLength(std::uint8_t* out, std::uint32_t value)
{
    // Most deltas of a piece fit one byte.
    if (value < 0x80)
    {
        *out = static_cast<std::uint8_t>(value);
        return out + 1;
    }
    std::uint8_t groups[MAX_VARIABLE_LENGTH_BYTES];
    int count = 0;
    do
    {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        *out++ = static_cast<std::uint8_t>(groups[--count] | 0x80);
    *out++ = groups[0];
    return out;
}

// The same quantity appended to `out`.
template <typename Bytes> void appendVariableLength(Bytes& out, std::uint32_t value)
{
    using Byte = typename Bytes::value_type;
    std::uint8_t bytes[MAX_VARIABLE_LENGTH_BYTES];
    const std::uint8_t* end = writeVariableLength(bytes, value);
    for (const std::uint8_t* byte = bytes; byte != end; ++byte)
        out.push_back(static_cast<Byte>(*byte));
}

// `bytes` bytes of `value` at `out`, most significant first; returns the position after them.
inline std::uint8_t* writeBigEndian(std::uint8_t* out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        *out++ = static_cast<std::uint8_t>((value >> shift) & 0xFF);
    return out;
}

// The header chunk: "MThd", its length, format 1 (even for a single track, which a
// sequencer then opens as one track beside an empty conductor), the number of tracks and
// the ticks per quarter note. Returns the position after it.
inline std::uint8_t* writeHeaderChunk(std::uint8_t* out, std::uint32_t tracks, int division)
{
    constexpr std::uint32_t HEADER_LENGTH = 6;
    constexpr std::uint32_t FORMAT = 1;
    for (const char c : {'M', 'T', 'h', 'd'})
        *out++ = static_cast<std::uint8_t>(c);
    out = writeBigEndian(out, HEADER_LENGTH, 4);
    out = writeBigEndian(out, FORMAT, 2);
    out = writeBigEndian(out, tracks, 2);
    return writeBigEndian(out, static_cast<std::uint32_t>(division), 2);
}

// A track chunk's header: "MTrk" and the length of the events that follow it.
inline std::uint8_t* writeTrackChunkHeader(std::uint8_t* out, std::uint32_t trackBytes)
{
    for (const char c : {'M', 'T', 'r', 'k'})
        *out++ = static_cast<std::uint8_t>(c);
    return writeBigEndian(out, trackBytes, 4);
}
