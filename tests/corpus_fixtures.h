#pragma once

// Helpers shared by the corpus and generation tests: Standard MIDI File bytes built by
// hand, sequences built from timed messages, a log of the random source's draws, and a
// fixture that resets the program-wide tables around every test.

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/segment_renderer.h"
#include "random/random.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure messages for labels and label lists.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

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

// A whole file: "MThd" with the given format and track count (by default the number of
// chunks), division 960, then `chunks` as they are.
inline QByteArray midiFile(const QList<QByteArray>& chunks, int format = 0,
                           std::optional<int> declaredTracks = std::nullopt)
{
    QByteArray out = QByteArray("MThd") + bigEndian(6, 4) + bigEndian(format, 2) +
                     bigEndian(declaredTracks.value_or(static_cast<int>(chunks.size())), 2) +
                     bigEndian(960, 2);
    for (const QByteArray& chunk : chunks)
        out += chunk;
    return out;
}

// A message at an absolute tick; turned into a track by timedTrack.
struct TimedMessage
{
    std::uint32_t tick;
    QByteArray message;
};

// The events in the given order with their delta times, ended by the end-of-track event.
inline QByteArray timedTrack(const std::vector<TimedMessage>& events)
{
    QByteArray out;
    std::uint32_t previous = 0;
    for (const TimedMessage& event : events)
    {
        out += varLen(event.tick - previous) + event.message;
        previous = event.tick;
    }
    return trackChunk(out + bytes({0x00, 0xFF, 0x2F, 0x00}));
}

// A one-track file whose notes (channel 1, velocity 0x50) start at `starts` in ticks and
// each last `lengthTicks`, ended by note-ons of velocity 0.
inline QByteArray pieceWithNotesAt(std::vector<std::uint32_t> starts,
                                   std::uint32_t lengthTicks = 100)
{
    std::vector<TimedMessage> events;
    int note = 40;
    for (const std::uint32_t start : starts)
    {
        events.push_back({start, bytes({0x90, note, 0x50})});
        events.push_back({start + lengthTicks, bytes({0x90, note, 0x00})});
        ++note;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.tick < b.tick; });
    return midiFile({timedTrack(events)});
}

inline QByteArray rawBytes(const juce::MidiMessage& message)
{
    return QByteArray(reinterpret_cast<const char*>(message.getRawData()),
                      message.getRawDataSize());
}

// A sequence holding copies of `messages` with their times, in the given order.
inline juce::MidiMessageSequence sequenceOf(std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiMessageSequence sequence;
    for (const juce::MidiMessage& message : messages)
        sequence.addEvent(message, 0);
    return sequence;
}

inline juce::MidiMessage at(double tick, juce::MidiMessage message)
{
    message.setTimeStamp(tick);
    return message;
}

// One draw from the random source: modulus 0 stands for a bare nextRandom() call.
struct Draw
{
    int modulus;
    int value;
    bool operator==(const Draw&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Draw& draw)
{
    return out << "(mod " << draw.modulus << " -> " << draw.value << ")";
}

inline std::vector<Draw> drawLog;

inline void logDraw(int modulus, int value)
{
    drawLog.push_back({modulus, value});
}

// A wanted draw for seedGiving: the value, or std::nullopt for any value.
struct WantedDraw
{
    int modulus;
    std::optional<int> value;
};

// The smallest seed whose first draws give the wanted values. Leaves the random source
// seeded with it and the draw log empty.
inline std::uint32_t seedGiving(const std::vector<WantedDraw>& wanted)
{
    for (std::uint32_t seed = 0;; ++seed)
    {
        seedRandom(seed);
        const bool fits = std::all_of(wanted.begin(), wanted.end(),
                                      [](const WantedDraw& draw)
                                      {
                                          const int value = drawModulo(draw.modulus);
                                          return !draw.value.has_value() || *draw.value == value;
                                      });
        if (fits)
        {
            seedRandom(seed);
            drawLog.clear();
            return seed;
        }
    }
}

// Every test starts with empty program-wide tables, transposition 0, the random source
// seeded with 1 and every draw logged.
class CorpusTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        resetProgramState();
        setDrawObserver(logDraw);
    }

    void TearDown() override
    {
        setDrawObserver(nullptr);
        resetProgramState();
    }

  private:
    static void resetProgramState()
    {
        segmentTable = {};
        transitionTable = {};
        labelList.clear();
        transposition = 0;
        seedRandom(1);
        drawLog.clear();
    }
};
} // namespace fixture
