#pragma once

#include "keyed_table.h"

#include <QList>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Length of one segment of the reference piece and of the output, in ticks: two quarter
// notes at 960 ticks per quarter note.
constexpr std::int32_t SEGMENT_TICKS = 1920;

// Duration given to a captured note-on that has no paired note-off, in ticks.
constexpr double DEFAULT_NOTE_TICKS = 960.0;

// One captured note of the reference piece.
struct NoteRecord
{
    double offset;        // ticks from the segment's start to the note-on, 0 <= offset < 1920
    std::int32_t pitch;   // note number of the note-on
    std::int32_t velocity; // velocity byte of the note-on, never 0
    double duration;      // ticks from note-on to its paired note-off, or DEFAULT_NOTE_TICKS
};

// The notes of one segment, in reference-sequence order.
using Variant = QList<NoteRecord>;

// Label -> that label's variants, in the order its segments occur in the piece.
using SegmentTable = KeyedTable<QList<Variant>>;

extern SegmentTable segmentTable;

// Cuts `referenceSequence` into segments, gives segment k label k of `labels`, and files
// each segment's note-ons under its label as one variant. segmentTable must be empty.
// The caller guarantees the corpus passes validation (every note-on lies in a labelled
// segment; no segment before the last note-on is empty).
void buildSegmentTable(const juce::MidiMessageSequence& referenceSequence,
                       const QStringList& labels);
