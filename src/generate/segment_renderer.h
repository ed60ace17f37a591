#pragma once

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The run-wide transposition in semitones, -4..+7, drawn once before any asset is read
// and added to the note number of every rendered note.
extern int transposition;

// Plays `label` at `segmentStart` (ticks): draws one of its variants and adds a note-on and
// a note-off per note, each note delayed by its own jitter of 0..49 ticks and transposed.
// A label without variants adds nothing and draws nothing.
void renderSegment(std::int32_t segmentStart, juce::MidiMessageSequence& outputSequence,
                   QString label);
