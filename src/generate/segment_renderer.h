#pragma once

#include "corpus/segment_table.h"

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The run-wide transposition in semitones, -4..+7, drawn once before any asset is read
// and added to the note number of every rendered note.
extern int transposition;

// Sets `transposition` with the run's first draw: one draw modulo 12, giving -4..+7.
void drawTransposition();

// Plays `label` at `segmentStart` (ticks): draws one of its variants from segmentTable
// (one draw modulo the variant count), then for each note in stored order draws a jitter
// of 0..49 ticks and adds, on channel 1, a note-on at segmentStart + offset + jitter and a
// note-off duration ticks later. The note number is (pitch + transposition) & 0x7F; the
// velocity is the record's low eight bits, limited to 127. A label without variants adds
// nothing and draws nothing, but is left in segmentTable with an empty entry.
void renderSegment(std::int32_t segmentStart, juce::MidiMessageSequence& outputSequence,
                   QString label);

// renderSegment once the label's variants are found: draws one of `variants` and plays it
// at `segmentStart` as renderSegment does. Returns the index of the variant played, or -1
// when empty `variants` add and draw nothing.
int renderVariants(std::int32_t segmentStart, const QList<Variant>& variants,
                   juce::MidiMessageSequence& outputSequence);
