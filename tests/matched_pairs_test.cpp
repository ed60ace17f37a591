/*
 * Checks the program's own updateMatchedPairs against JUCE's
 * MidiMessageSequence::updateMatchedPairs on dense random sequences, comparing each event's time,
 * raw bytes and paired note-off through a flat view. It also checks that a second pass changes
 * nothing, and that empty and tempo-only sequences keep their event count.
 */
#include "output/midi_output.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// One event flattened so that two sequences compare with ==; the pairing is held as an index,
// because the pointers of two separate sequences never match.
struct EventView
{
    double time;
    std::vector<juce::uint8> bytes;
    int pairedIndex; // index of the paired note-off, -1 for none
    bool operator==(const EventView&) const = default;
};

// Events other than note-ons get -1, and each note-on gets the index that getIndexOf finds for its
// noteOffObject, so the pairing is compared by position.
std::vector<EventView> view(juce::MidiMessageSequence& sequence)
{
    std::vector<EventView> events;
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto* event = sequence.getEventPointer(i);
        const auto* raw = event->message.getRawData();
        events.push_back(
            {event->message.getTimeStamp(),
             {raw, raw + event->message.getRawDataSize()},
             event->message.isNoteOn() ? sequence.getIndexOf(event->noteOffObject) : -1});
    }
    return events;
}

// Dense random material: few pitches and coarse times, so equal times, repeated overlaps,
// velocity-0 note-ons, other channels and interleaved controllers all occur often.
juce::MidiMessageSequence randomSequence(std::mt19937& random, int notes)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent(300000), 0.0);
    // Starts fall on multiples of 10 up to notes*40, so for 5 notes they run 0..200 over only 21
    // slots, and four pitches make overlaps frequent; a length of 0 puts the ending at the note's
    // own start.
    std::uniform_int_distribution<int> time(0, notes * 4), pitch(60, 63), length(0, 12),
        channel(1, 2), kind(0, 9);
    for (int n = 0; n < notes; ++n)
    {
        const double start = time(random) * 10.0;
        const int ch = channel(random);
        const int note = pitch(random);
        auto on = juce::MidiMessage::noteOn(ch, note, static_cast<juce::uint8>(90));
        on.setTimeStamp(start);
        sequence.addEvent(on);
        // Kind 0 ends the note with a velocity-0 note-on, kind 1 leaves it unended, kind 2 adds a
        // controller at its start, and kinds 3 to 9 end it with a plain note-off.
        const int k = kind(random);
        juce::MidiMessage end =
            k == 0 ? juce::MidiMessage::noteOn(ch, note, static_cast<juce::uint8>(0))
                   : juce::MidiMessage::noteOff(ch, note);
        end.setTimeStamp(start + length(random) * 10.0);
        if (k != 1) // now and then a note is left without an ending
            sequence.addEvent(end);
        if (k == 2)
        {
            auto controller = juce::MidiMessage::controllerEvent(ch, note, 64);
            controller.setTimeStamp(start);
            sequence.addEvent(controller);
        }
    }
    return sequence;
}

TEST(MatchedPairs, AgreesWithTheInsertingUpdateOnRandomSequences)
{
    // The fixed seed makes every round repeatable; round % 60 gives sizes 1 to 60, each used five
    // times.
    std::mt19937 random(20261212);
    for (int round = 0; round < 300; ++round)
    {
        auto expected = randomSequence(random, 1 + round % 60);
        auto actual = expected; // the copy carries the same events and no pairing
        expected.updateMatchedPairs();
        updateMatchedPairs(actual);
        ASSERT_EQ(view(actual), view(expected)) << "round " << round;
        // Pairing an already paired sequence changes nothing.
        updateMatchedPairs(actual);
        ASSERT_EQ(view(actual), view(expected)) << "round " << round << ", second update";
    }
}

TEST(MatchedPairs, EmptyAndNoteFreeSequencesAreUntouched)
{
    juce::MidiMessageSequence empty;
    updateMatchedPairs(empty);
    EXPECT_EQ(empty.getNumEvents(), 0);

    juce::MidiMessageSequence tempoOnly;
    tempoOnly.addEvent(juce::MidiMessage::tempoMetaEvent(300000), 0.0);
    updateMatchedPairs(tempoOnly);
    EXPECT_EQ(tempoOnly.getNumEvents(), 1);
}
} // namespace
