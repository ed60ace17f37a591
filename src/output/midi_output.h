#pragma once

#include "midi/midi_vocabulary.h"

#include <QByteArray>

#include <juce_audio_basics/juce_audio_basics.h>

#include <span>

// Ticks per quarter note of the output file.
constexpr int OUTPUT_PPQ = TICKS_PER_QUARTER;

// Number of tempos the run chooses from.
constexpr int TEMPO_CHOICES = 10;

// The tempo of choice `r` (0..TEMPO_CHOICES-1), in microseconds per quarter note:
// 300000 for r = 0 (200 quarter notes per minute) up to 400000 for r = 9 (150).
int tempoForChoice(int r);

// Makes the run's output sequence: the tempo event of `tempo` (microseconds per quarter
// note, the run's tempo draw) at time 0.
juce::MidiMessageSequence createOutputSequence(int tempo);

// Wherever a note-on meets a later note-on of the same note and channel before any
// note-off of it, inserts a note-off (velocity 0, the later note-on's time) directly
// before the later note-on, and pairs the earlier note-on with it.
void updateMatchedPairs(juce::MidiMessageSequence& sequence);

// The Standard MIDI File image of `sequence` as the only track of a format-1 file of
// `division` ticks per quarter note (a remix keeps its piece's): header chunk, track chunk
// with running status, end of track appended.
QByteArray serialiseMidiFile(const juce::MidiMessageSequence& sequence, int division = OUTPUT_PPQ);

// The image of a format-1 file of `tracks`, in order, each written as serialiseMidiFile
// writes its one track.
QByteArray serialiseMidiFile(std::span<const juce::MidiMessageSequence* const> tracks,
                             int division = OUTPUT_PPQ);
