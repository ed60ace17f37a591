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

// A variable-length quantity: seven bits per byte, most significant group first, 0x80 on
// every byte but the last (0 gives 00, 128 gives 81 00).
template <typename Bytes> void appendVariableLength(Bytes& out, std::uint32_t value)
{
    using Byte = typename Bytes::value_type;
    std::uint8_t groups[5];
    int count = 0;
    do
    {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(static_cast<Byte>(groups[--count] | 0x80));
    out.push_back(static_cast<Byte>(groups[0]));
}
