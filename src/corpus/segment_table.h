#pragma once

#include "keyed_table.h"
#include "midi/midi_vocabulary.h"

#include <QList>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Ticks per quarter note of the reference piece; the segments below are counted in them.
constexpr int REFERENCE_PPQ = TICKS_PER_QUARTER;

// Length of one segment of the reference piece and of the output, in ticks: two quarter
// notes.
constexpr std::int32_t SEGMENT_TICKS = 2 * REFERENCE_PPQ;

// Duration given to a captured note-on that has no paired note-off, in ticks.
constexpr double DEFAULT_NOTE_TICKS = TICKS_PER_QUARTER;

// One captured note of the reference piece.
struct NoteRecord
{
    double offset;         // ticks from the segment's start to the note-on, 0 <= offset < 1920
    std::int32_t pitch;    // note number of the note-on
    std::int32_t velocity; // velocity byte of the note-on, never 0
    double duration;       // ticks from note-on to its paired note-off, or DEFAULT_NOTE_TICKS
};

// The notes of one segment, in reference-sequence order.
using Variant = QList<NoteRecord>;

// Label -> that label's variants, in the order its segments occur in the piece.
using SegmentTable = KeyedTable<QList<Variant>>;

// Cuts `referenceSequence` (times in ticks, note-ons paired) into segments of
// SEGMENT_TICKS, gives segment k label k of `labels`, and files each segment's note-ons
// (velocity above 0, any channel) under its label in `table` as one variant, offsets in ticks
// from the segment's start. `table` must be empty. Draws nothing but the keyed tables' own
// draws (from `random`), prints nothing.
// The corpus is expected to pass findCorpusProblem. On input that does not, nothing is
// read out of bounds: the pass stops at the first note-on past the labelled segments, and
// an empty segment files no variant.
void buildSegmentTable(SegmentTable& table, RandomSource& random,
                       const juce::MidiMessageSequence& referenceSequence,
                       const QStringList& labels);
