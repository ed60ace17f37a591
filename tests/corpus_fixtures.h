#pragma once

// Helpers shared by the corpus and generation tests: Standard MIDI File bytes built by
// hand, sequences built from timed messages, and a fixture that gives every test a
// generator of its own whose draws it logs.

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/generator.h"
#include "generate/segment_renderer.h"
#include "random/random.h"

#include "midi_fixture.h"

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

// A one-track file whose notes (channel 1, velocity 0x50) start at `starts` in ticks and
// each last `lengthTicks`, ended by note-ons of velocity 0.
inline QByteArray pieceWithNotesAt(std::vector<std::uint32_t> starts,
                                   std::uint32_t lengthTicks = 100)
{
    std::vector<At> events;
    int note = 40;
    for (const std::uint32_t start : starts)
    {
        events.push_back({start, bytes({0x90, note, 0x50})});
        events.push_back({start + lengthTicks, bytes({0x90, note, 0x00})});
        ++note;
    }
    return midiFile({track(events)});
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

// One draw from the random source: modulus 0 stands for a bare next() call.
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

// A wanted draw for CorpusTest::seedGiving: the value, or std::nullopt for any value.
struct WantedDraw
{
    int modulus;
    std::optional<int> value;
};

// Every test gets a generator of its own: empty tables, transposition 0, the random source
// seeded with 1 and every draw logged.
class CorpusTest : public ::testing::Test
{
  protected:
    CorpusTest()
    {
        generator.random.observer = [this](int modulus, int value) {
            drawLog.push_back({modulus, value});
        };
    }

    // Sets the generator's source to `seed`, still logged.
    void seedRandom(std::uint32_t seed) { generator.random.state = seed; }

    // The smallest seed whose first draws give the wanted values. Leaves the generator
    // seeded with it and the draw log empty.
    std::uint32_t seedGiving(const std::vector<WantedDraw>& wanted)
    {
        for (std::uint32_t seed = 0;; ++seed)
        {
            RandomSource trial = seededRandom(seed);
            const bool fits =
                std::all_of(wanted.begin(), wanted.end(),
                            [&trial](const WantedDraw& draw)
                            {
                                const int value = trial.drawModulo(draw.modulus);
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

    Generator generator;
    std::vector<Draw> drawLog;
};
} // namespace fixture
