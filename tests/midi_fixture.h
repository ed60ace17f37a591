#pragma once

// Small Standard MIDI Files built in a test: messages at absolute ticks in track chunks.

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
        std::uint32_t delta = event.tick - previous;
        QByteArray length(1, static_cast<char>(delta & 0x7F));
        while ((delta >>= 7) != 0)
            length.prepend(static_cast<char>(0x80 | (delta & 0x7F)));
        body += length + event.message;
        previous = event.tick;
    }
    body += bytes({0x00, 0xFF, 0x2F, 0x00});
    return QByteArray("MTrk") + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

inline QByteArray file(int division, const std::vector<QByteArray>& tracks)
{
    QByteArray out = QByteArray("MThd") + bigEndian(6, 4) + bigEndian(1, 2) +
                     bigEndian(static_cast<std::uint32_t>(tracks.size()), 2) +
                     bigEndian(static_cast<std::uint32_t>(division), 2);
    for (const QByteArray& chunk : tracks)
        out += chunk;
    return out;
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
