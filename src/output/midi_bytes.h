#pragma once

#include <cstdint>

// The two number encodings of a Standard MIDI File, for any byte container with
// push_back (QByteArray, std::vector<std::uint8_t>). Shared by the program's file writer
// and the tool that writes the reference piece.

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
