/*
 * Tests the tempo table and draw, and the byte image that serialiseMidiFile writes: exact bytes
 * for small hand-built sequences, and equality with juce::MidiFile::writeTo on random, multi-track
 * and long sequences. Sequences are stamped in ticks and, where hand-built, passed through
 * updateMatchedPairs before serialising, which is where an overlapping same-pitch note gains its
 * inserted note-off.
 */
#include "generate/generator.h"
#include "output/midi_output.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

namespace
{
QByteArray bytes(std::initializer_list<unsigned> values)
{
    QByteArray out;
    for (unsigned v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Header and track chunk around `events`, as the writer lays them out.
QByteArray fileWithTrack(const QByteArray& events)
{
    const auto length = static_cast<unsigned>(events.size());
    // Header: "MThd", length 6, format 1, one track, division 0x03C0 = 960 ticks per quarter note;
    // then "MTrk" and the track length as four big-endian bytes.
    return bytes({0x4D,
                  0x54,
                  0x68,
                  0x64,
                  0,
                  0,
                  0,
                  6,
                  0,
                  1,
                  0,
                  1,
                  0x03,
                  0xC0,
                  0x4D,
                  0x54,
                  0x72,
                  0x6B,
                  (length >> 24) & 0xFF,
                  (length >> 16) & 0xFF,
                  (length >> 8) & 0xFF,
                  length & 0xFF}) +
           events;
}

// Takes the message by value, so the returned copy carries the time, in ticks, and the factory's
// message is left as made.
juce::MidiMessage at(juce::MidiMessage message, double time)
{
    message.setTimeStamp(time);
    return message;
}

juce::MidiMessage noteOn(int note, double time)
{
    // Channel 1 and velocity 0x50, which is why every hand-written image below shows 0x90 and
    // 0x50.
    return at(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(0x50)), time);
}

juce::MidiMessage noteOff(int note, double time)
{
    return at(juce::MidiMessage::noteOff(1, note), time);
}

juce::MidiMessageSequence tempoOnly(int tempo)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent(tempo), 0.0);
    return sequence;
}

TEST(Tempo, TableOfTenChoices)
{
    // Ten steps from 300000 to 400000, truncated rather than rounded: choice 5 is 355555.5, which
    // becomes 355555.
    const int expected[TEMPO_CHOICES] = {300000, 311111, 322222, 333333, 344444,
                                         355555, 366666, 377777, 388888, 400000};
    for (int r = 0; r < TEMPO_CHOICES; ++r)
        EXPECT_EQ(tempoForChoice(r), expected[r]) << "choice " << r;
}

TEST(Tempo, TempoDrawTakesOneValueAndTheSequenceStartsWithIt)
{
    // Seed 1 gives 41 then 18467: the tempo draw must take the first value only.
    Generator generator;
    generator.random = seededRandom(1);
    const auto sequence = createOutputSequence(drawTempo(generator));
    ASSERT_EQ(sequence.getNumEvents(), 1);
    const auto& tempo = sequence.getEventPointer(0)->message;
    EXPECT_TRUE(tempo.isTempoMetaEvent());
    EXPECT_EQ(tempo.getTimeStamp(), 0.0);
    // 41 % 10 is 1, so the tempo is 311111 microseconds, 0.311111 seconds per quarter note.
    EXPECT_NEAR(tempo.getTempoSecondsPerQuarterNote(), tempoForChoice(41 % 10) / 1e6, 1e-9);
    // The next draw is seed 1's second value, proving the tempo draw consumed exactly one.
    EXPECT_EQ(generator.random.next(), 18467);
}

TEST(MidiFileImage, EmptyWalkIsThirtyThreeBytes)
{
    // 14 header bytes, 8 chunk-header bytes and 11 track bytes: the tempo meta (delta 0, FF 51 03,
    // 0x0493E0 = 300000) and the end of track.
    const QByteArray expected =
        bytes({0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00,
               0x01, 0x03, 0xC0, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0B,
               0x00, 0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0, 0x00, 0xFF, 0x2F, 0x00});
    auto sequence = tempoOnly(tempoForChoice(0));
    updateMatchedPairs(sequence);
    EXPECT_EQ(serialiseMidiFile(sequence), expected);
}

TEST(MidiFileImage, OverlappingSamePitchGetsANoteOffAndRunningStatus)
{
    auto sequence = tempoOnly(300000);
    // Added in render order: each note's on and off before the next note.
    for (const auto& m :
         {noteOn(0x3C, 100), noteOff(0x3C, 580), noteOn(0x3C, 300), noteOff(0x3C, 700)})
        sequence.addEvent(m, 0.0);
    // The second note-on at 300 overlaps the first note, which runs to 580, so a note-off of 60 is
    // inserted at 300 ahead of it.
    updateMatchedPairs(sequence);
    // Deltas: 0x64 = 100; 0x81 0x48 = 200, reaching 300; 0x82 0x18 = 280, reaching 580; 0x78 =
    // 120, reaching 700, where the repeated 0x80 status is left out.
    const QByteArray track = bytes({0x00, 0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0, // tempo
                                    0x64, 0x90, 0x3C, 0x50,                   // on at 100
                                    0x81, 0x48, 0x80, 0x3C, 0x00,             // inserted at 300
                                    0x00, 0x90, 0x3C, 0x50,                   // on at 300
                                    0x82, 0x18, 0x80, 0x3C, 0x00,             // off at 580
                                    0x78, 0x3C, 0x00,                         // off at 700
                                    0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(serialiseMidiFile(sequence), fileWithTrack(track));
}

TEST(MidiFileImage, EqualTimesKeepTheOrderTheyWereAdded)
{
    auto sequence = tempoOnly(300000);
    // A note-off of 60 and a note-on of 62 at 480, then a same-pitch note that starts
    // exactly where the first one ends: nothing overlaps, so nothing is inserted.
    for (const auto& m : {noteOn(60, 0), noteOff(60, 480), noteOn(62, 480), noteOff(62, 960),
                          noteOn(60, 480), noteOff(60, 960)})
        sequence.addEvent(m, 0.0);
    // The off of 60 at 480 was added before the new on of 60 at 480, so no overlap is seen; seven
    // events means the tempo plus the six added.
    updateMatchedPairs(sequence);
    // 0x83 0x60 = 480; both on-messages at 480 share status 0x90, so the second drops it.
    const QByteArray track =
        bytes({0x00, 0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0, 0x00, 0x90, 0x3C, 0x50, // on 60 at 0
               0x83, 0x60, 0x80, 0x3C, 0x00,                                     // off 60 at 480
               0x00, 0x90, 0x3E, 0x50,                                           // on 62 at 480
               0x00, 0x3C, 0x50,                                                 // on 60 at 480
               0x83, 0x60, 0x80, 0x3E, 0x00,                                     // off 62 at 960
               0x00, 0x3C, 0x00,                                                 // off 60 at 960
               0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(sequence.getNumEvents(), 7);
    EXPECT_EQ(serialiseMidiFile(sequence), fileWithTrack(track));
}

TEST(MidiFileImage, DeltasUseVariableLengthQuantities)
{
    struct DeltaCase
    {
        double time;
        QByteArray delta;
    };
    // 128 = 1×128 + 0 gives 0x81 0x00; 1920 = 15×128 gives 0x8F 0x00; 16384 = 128² needs three
    // bytes; 268435455 = 2^28 − 1 is the largest four-byte quantity.
    const DeltaCase cases[] = {{127, bytes({0x7F})},
                               {128, bytes({0x81, 0x00})},
                               {1920, bytes({0x8F, 0x00})},
                               {16384, bytes({0x81, 0x80, 0x00})},
                               {268435455, bytes({0xFF, 0xFF, 0xFF, 0x7F})}};
    for (const auto& c : cases)
    {
        auto sequence = tempoOnly(300000);
        sequence.addEvent(noteOn(60, c.time), 0.0);
        const QByteArray image = serialiseMidiFile(sequence);
        // Without updateMatchedPairs no note-off is added, and the end of track follows at the
        // note's own tick, so its delta is 0.
        const QByteArray expectedTail = c.delta + bytes({0x90, 0x3C, 0x50, 0x00, 0xFF, 0x2F, 0x00});
        EXPECT_TRUE(image.endsWith(expectedTail)) << "time " << c.time;
    }
}
} // namespace

namespace
{
// Reference image from juce::MidiFile at OUTPUT_PPQ, one track chunk per sequence in the given
// order.
QByteArray writtenByMidiFile(std::span<const juce::MidiMessageSequence* const> tracks)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(OUTPUT_PPQ);
    for (const juce::MidiMessageSequence* track : tracks)
        file.addTrack(*track);
    juce::MemoryOutputStream out;
    file.writeTo(out);
    return QByteArray(static_cast<const char*>(out.getData()),
                      static_cast<qsizetype>(out.getDataSize()));
}

QByteArray writtenByMidiFile(const juce::MidiMessageSequence& sequence)
{
    const juce::MidiMessageSequence* const tracks[] = {&sequence};
    return writtenByMidiFile(tracks);
}

TEST(MidiFileImage, MatchesJuceMidiFileOnMixedSequences)
{
    // A fixed seed, so a failing round reproduces.
    std::mt19937 random(1212);
    std::uniform_int_distribution<int> kind(0, 5), note(0, 127), gap(0, 300), channel(1, 16);
    juce::MidiMessageSequence previous;
    for (int round = 0; round < 200; ++round)
    {
        juce::MidiMessageSequence sequence;
        double time = 0;
        // Round n holds n events, so round 0 checks an empty sequence.
        for (int n = 0; n < round; ++n)
        {
            // Two draws: values below 200 (200 of 301) give no gap and events sharing a time;
            // otherwise a second draw times 97 ticks.
            time += gap(random) < 200 ? 0 : gap(random) * 97.0;
            juce::MidiMessage m;
            switch (kind(random))
            {
            case 0:
                m = juce::MidiMessage::noteOn(channel(random), note(random),
                                              static_cast<juce::uint8>(note(random)));
                break;
            case 1:
                m = juce::MidiMessage::noteOff(channel(random), note(random));
                break;
            case 2:
                m = juce::MidiMessage::controllerEvent(channel(random), 64, note(random));
                break;
            case 3:
                m = juce::MidiMessage::programChange(channel(random), note(random));
                break;
            case 4:
                m = juce::MidiMessage::tempoMetaEvent(300000 + note(random));
                break;
            // Always the same note-on, so repeated same-pitch note-ons at equal times occur often.
            default:
                m = juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(70));
                break;
            }
            m.setTimeStamp(time);
            sequence.addEvent(m);
        }
        // Rounds 3, 10, 17 and so on carry their own end-of-track event, which both writers must
        // handle alike.
        if (round % 7 == 3)
        {
            auto end = juce::MidiMessage::endOfTrack();
            end.setTimeStamp(time);
            sequence.addEvent(end);
        }
        ASSERT_EQ(serialiseMidiFile(sequence), writtenByMidiFile(sequence)) << "round " << round;
        // Several tracks, an empty one among them, as the sheet's file for a DAW has them.
        const juce::MidiMessageSequence empty;
        // previous is the prior round's sequence, empty in round 0.
        const juce::MidiMessageSequence* const tracks[] = {&previous, &empty, &sequence};
        ASSERT_EQ(serialiseMidiFile(tracks), writtenByMidiFile(tracks)) << "round " << round;
        previous = sequence;
    }
}
} // namespace

TEST(MidiFileImage, LongMessagesGrowTheImageWithoutLoss)
{
    // The image starts with a few bytes per event; messages far longer than that must
    // still arrive whole, wherever in the track they fall.
    const std::vector<juce::uint8> payload(3000, 0x55);
    // The system-exclusive message sits at `position` and the 1400-character text at the next
    // index; with position 5 there is no next index, so the long message is the track's last
    // event.
    for (const int position : {0, 1, 5})
    {
        juce::MidiMessageSequence sequence;
        for (int n = 0; n < 6; ++n)
        {
            juce::MidiMessage m =
                n == position ? juce::MidiMessage::createSysExMessage(payload.data(), 3000)
                : n == position + 1
                    ? juce::MidiMessage::textMetaEvent(1, juce::String::repeatedString("ab", 700))
                    : juce::MidiMessage::noteOn(1, 60 + n, static_cast<juce::uint8>(80));
            m.setTimeStamp(n * 200.0);
            sequence.addEvent(m);
        }
        ASSERT_EQ(serialiseMidiFile(sequence), writtenByMidiFile(sequence)) << position;
    }
}
