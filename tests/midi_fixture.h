#pragma once

// Small Standard MIDI Files built in a test: messages at absolute ticks in track chunks, or
// chunks and files byte by byte where a test needs them damaged.

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fixture
{
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(static_cast<char>(value));
    return out;
}

inline QByteArray bigEndian(std::uint32_t value, int size)
{
    QByteArray out;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

// A MIDI variable-length quantity: seven bits per byte, most significant group first.
inline QByteArray varLen(std::uint32_t value)
{
    QByteArray out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0)
        out.prepend(static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// One "MTrk" chunk around `events`, the delta times and messages exactly as in a file.
inline QByteArray trackChunk(const QByteArray& events)
{
    return QByteArray("MTrk") + bigEndian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

// A message at an absolute tick.
struct At
{
    std::uint32_t tick;
    QByteArray message;
};

// A track chunk of `events` put in order of tick, with end of track.
inline QByteArray track(std::vector<At> events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const At& a, const At& b) { return a.tick < b.tick; });
    QByteArray body;
    std::uint32_t previous = 0;
    for (const At& event : events)
    {
        body += varLen(event.tick - previous) + event.message;
        previous = event.tick;
    }
    return trackChunk(body + bytes({0x00, 0xFF, 0x2F, 0x00}));
}

// A file of `format` whose header counts `tracks`, chunks given whole.
inline QByteArray file(int format, int division, const std::vector<QByteArray>& tracks)
{
    QByteArray out = QByteArray("MThd") + bigEndian(6, 4) +
                     bigEndian(static_cast<std::uint32_t>(format), 2) +
                     bigEndian(static_cast<std::uint32_t>(tracks.size()), 2) +
                     bigEndian(static_cast<std::uint32_t>(division), 2);
    for (const QByteArray& chunk : tracks)
        out += chunk;
    return out;
}

inline QByteArray file(int division, const std::vector<QByteArray>& tracks)
{
    return file(1, division, tracks);
}

// A note of `length` ticks from `tick` on `channel` (counted from 0).
inline void addNote(std::vector<At>& events, std::uint32_t tick, std::uint32_t length, int pitch,
                    int channel = 0, int velocity = 80)
{
    events.push_back({tick, bytes({0x90 | channel, pitch, velocity})});
    events.push_back({tick + length, bytes({0x80 | channel, pitch, 0})});
}

inline QByteArray meta(int type, std::initializer_list<int> data)
{
    return bytes({0xFF, type, static_cast<int>(data.size())}) + bytes(data);
}

inline QByteArray program(int number, int channel)
{
    return bytes({0xC0 | channel, number});
}
} // namespace fixture
