/*
 * Tests buildSegmentTable, which splits a paired reference sequence into 1920-tick segments and
 * files the notes of each segment under that segment's label as one variant. A variant holds each
 * note's offset from the segment start, its pitch, its velocity and its duration. variantsOf turns
 * a label's variants into tuples for comparison. paired runs updateMatchedPairs, because durations
 * come from the note-off paired with each note-on. Each test uses CorpusTest's own generator and
 * draw log, so it can check whether building drew random numbers.
 */
#include "corpus_fixtures.h"

#include "corpus/segment_table.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace fixture;

namespace
{
using juce::MidiMessage;

// offset, pitch, velocity, duration
using Note = std::tuple<double, int, int, double>;
using Variants = QList<QList<Note>>;

// Returns an empty list for a label the table lacks, since QHash::value gives a default value.
Variants variantsOf(const SegmentTable& table, const QString& label)
{
    Variants out;
    for (const Variant& variant : table.entries.value(label))
    {
        QList<Note> notes;
        for (const NoteRecord& note : variant)
            notes.append({note.offset, note.pitch, note.velocity, note.duration});
        out.append(notes);
    }
    return out;
}

// Takes the sequence by value and pairs that copy, so it can be built inline from sequenceOf.
juce::MidiMessageSequence paired(juce::MidiMessageSequence sequence)
{
    sequence.updateMatchedPairs();
    return sequence;
}

class SegmentTableBuild : public CorpusTest
{
};
} // namespace

// Labels X Y X X Z cover ticks 0 to 9599. The controller is not filed.
TEST_F(SegmentTableBuild, FilesEachSegmentAsOneVariantOfItsLabel)
{
    const juce::MidiMessageSequence reference = paired(sequenceOf({
        at(0, MidiMessage::controllerEvent(1, 64, 127)),
        at(0, MidiMessage::noteOn(1, 60, juce::uint8{90})),
        at(480, MidiMessage::noteOn(1, 64, juce::uint8{80})),
        at(1800, MidiMessage::noteOff(1, 60)),
        at(1920, MidiMessage::noteOn(1, 62, juce::uint8{70})),
        at(2400, MidiMessage::noteOff(1, 62)),
        at(4000, MidiMessage::noteOn(1, 67, juce::uint8{100})),
        at(5760, MidiMessage::noteOn(1, 65, juce::uint8{60})),
        at(6000, MidiMessage::noteOff(1, 65)),
        at(6200, MidiMessage::noteOff(1, 67)),
    }));
    // Note 67 at 4000 falls in segment 2 (3840 to 5759): offset 160, released at 6200, duration
    // 2200. Note 64 has no note-off, and its duration comes out as 960.
    buildSegmentTable(generator.segments, generator.random, reference, {"X", "Y", "X", "X", "Z"});

    EXPECT_EQ(variantsOf(generator.segments, "X"),
              (Variants{{{0, 60, 90, 1800}, {480, 64, 80, 960}},
                        {{160, 67, 100, 2200}},
                        {{0, 65, 60, 240}}}));
    // Y gets only the segment-1 note: offset 0, released at 2400, duration 480.
    EXPECT_EQ(variantsOf(generator.segments, "Y"), (Variants{{{0, 62, 70, 480}}}));
    // Z names only a segment after the last note-on.
    EXPECT_FALSE(generator.segments.entries.contains("Z"));
    // With only two keys the table is far from its 512th new key, so the next line expects no
    // draws.
    EXPECT_EQ(generator.segments.entries.size(), 2);
    EXPECT_TRUE(drawLog.empty());
}

TEST_F(SegmentTableBuild, SegmentEndsJustBeforeTick1920AndAnyChannelCounts)
{
    // The note at 1919 is on channel 10 and is still filed. Velocity 1 counts as a strike.
    const juce::MidiMessageSequence reference = paired(sequenceOf({
        at(1919, MidiMessage::noteOn(10, 36, juce::uint8{127})),
        at(1920, MidiMessage::noteOn(1, 38, juce::uint8{1})),
        at(2000, MidiMessage::noteOff(1, 38)),
        at(3000, MidiMessage::noteOff(10, 36)),
    }));
    buildSegmentTable(generator.segments, generator.random, reference, {"A", "B"});

    // Offset 1919 in segment 0. Its duration of 1081 (3000 - 1919) runs past the segment end and
    // is kept whole.
    EXPECT_EQ(variantsOf(generator.segments, "A"), (Variants{{{1919, 36, 127, 1081}}}));
    EXPECT_EQ(variantsOf(generator.segments, "B"), (Variants{{{0, 38, 1, 80}}}));
}

TEST_F(SegmentTableBuild, EventsOtherThanNoteOnsNeverLeaveASegment)
{
    // Each of these lies in segment 1 or later, yet B must get nothing: only a note-on
    // moves the analysis on.
    const juce::MidiMessageSequence reference = paired(sequenceOf({
        at(0, MidiMessage::noteOn(1, 60, juce::uint8{90})),
        at(1920, MidiMessage::controllerEvent(1, 64, 0)),
        at(1930, MidiMessage::noteOn(1, 61, juce::uint8{0})),
        at(2500, MidiMessage::noteOff(1, 60)),
        at(4000, MidiMessage::tempoMetaEvent(500000)),
    }));
    buildSegmentTable(generator.segments, generator.random, reference, {"A", "B", "C"});

    // Note 60's duration of 2500 crosses into segment 1, yet stays with A.
    EXPECT_EQ(variantsOf(generator.segments, "A"), (Variants{{{0, 60, 90, 2500}}}));
    EXPECT_EQ(generator.segments.entries.size(), 1);
}

TEST_F(SegmentTableBuild, NoNoteOnsLeaveTheTableEmpty)
{
    // An empty sequence, and one whose only note-on has velocity 0.
    const juce::MidiMessageSequence cases[] = {
        {},
        sequenceOf({at(0, MidiMessage::controllerEvent(1, 64, 127)),
                    at(0, MidiMessage::noteOn(1, 60, juce::uint8{0})),
                    at(10, MidiMessage::noteOff(1, 60))}),
    };
    for (const auto& reference : cases)
    {
        // Both rows use the same table, so the second also checks that the first added nothing.
        buildSegmentTable(generator.segments, generator.random, reference, {"A", "B", "C"});
        EXPECT_TRUE(generator.segments.entries.isEmpty());
    }
}

// A corpus that fails the start-up check must still not be read out of bounds.
TEST_F(SegmentTableBuild, StopsAtTheFirstNoteOnPastTheLabels)
{
    // With label {"A"} only, the note at 1920 already lies past the labels. The note at tick 1e12
    // is never reached.
    const juce::MidiMessageSequence reference = paired(sequenceOf({
        at(0, MidiMessage::noteOn(1, 60, juce::uint8{90})),
        at(1920, MidiMessage::noteOn(1, 62, juce::uint8{90})),
        at(1e12, MidiMessage::noteOn(1, 64, juce::uint8{90})),
    }));
    buildSegmentTable(generator.segments, generator.random, reference, {"A"});
    // Only note 60 is filed. It is unpaired, so it gets duration 960.
    EXPECT_EQ(variantsOf(generator.segments, "A"), (Variants{{{0, 60, 90, 960}}}));

    // Clears the table, so the empty-label run starts from nothing.
    generator.segments = {};
    // No labels: even the note at tick 0 lies outside them.
    buildSegmentTable(generator.segments, generator.random, reference, {});
    EXPECT_TRUE(generator.segments.entries.isEmpty());
}

TEST_F(SegmentTableBuild, EmptySegmentFilesNoVariant)
{
    // Labels A B C B. Segment 1 (ticks 1920 to 3839) holds no note-on.
    const juce::MidiMessageSequence reference = paired(sequenceOf({
        at(0, MidiMessage::noteOn(1, 60, juce::uint8{90})),
        at(4000, MidiMessage::noteOn(1, 62, juce::uint8{90})),
        at(6000, MidiMessage::noteOn(1, 64, juce::uint8{90})),
    }));
    buildSegmentTable(generator.segments, generator.random, reference, {"A", "B", "C", "B"});

    EXPECT_EQ(variantsOf(generator.segments, "A"), (Variants{{{0, 60, 90, 960}}}));
    // 4000 is 160 ticks into segment 2.
    EXPECT_EQ(variantsOf(generator.segments, "C"), (Variants{{{160, 62, 90, 960}}}));
    // 6000 is 240 ticks into segment 3. B ends with this one variant, because empty segment 1
    // files nothing.
    EXPECT_EQ(variantsOf(generator.segments, "B"), (Variants{{{240, 64, 90, 960}}}));
}

TEST_F(SegmentTableBuild, CursorAndTableEachDrawAtTheirOwn512thNewKey)
{
    // 520 labels, one note each: the 512th segment adds the 512th key to the variant
    // cursor and then to the table, each drawing once, the cursor first.
    QStringList labels;
    juce::MidiMessageSequence reference;
    for (int k = 0; k < 520; ++k)
    {
        labels.append(QStringLiteral("L%1").arg(k));
        // One note at the first tick of each segment, so each of the 520 labels gets a variant.
        reference.addEvent(at(k * 1920.0, MidiMessage::noteOn(1, 60, juce::uint8{90})), 0);
    }
    buildSegmentTable(generator.segments, generator.random, reference, labels);

    EXPECT_EQ(drawLog, (std::vector<Draw>{{0, 41}, {0, 18467}}));
    // The draw sets the counter to 18467, and new keys 513 to 520 then count on from it, adding 8.
    EXPECT_EQ(generator.segments.newKeyCounter, 18467u + 8u);
    EXPECT_EQ(generator.segments.entries.size(), 520);
}
