#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

// How a MIDI file is played: its tempo and how it moves, its pedal, its dynamics and
// timing, measured alike on any file, performed by a person or by the performer.

struct PerformanceFigures
{
    double seconds = 0;               // from the first note-on to the last note-off
    double notesPerSecond = 0;        // note-ons over those seconds
    double quarterNotesPerMinute = 0; // the median of the beats' tempos
    double tempoSd = 0;               // % : sd of the tempo's change from beat to beat, before
                                      // the last four bars
    double ritardando = 0;            // % : how much slower the bar before the last onset is
                                      // than the median beat
    double pedalShare = 0;            // of the seconds, with the sustain pedal down
    int harmonyChanges = 0;           // harmonyChanges of the notes
    int pedalChangedAtHarmony = 0;    // of those, where the pedal is up within 60 ms after
    double clashWithPedal = 0;        // share of segments with a clash, the pedal holding
    double clashKeysOnly = 0;         // the same with key durations alone
    double melodyOverChord = 0;       // velocity: a chord's top note over the others, mean
    double melodyOverChordSd = 0;     // its sd across 8-bar windows
    double downbeatEmphasis = 0;      // velocity: top notes on a bar's first beat over others
    double breathsPerMinute = 0;      // silences of 120 ms or more: no key, no pedal
    int clippedNotes = 0;             // notes under 30 ticks cut by a release of their key
    int notes = 0;
};

// The figures of `merged` (every track in one sequence at 960 ticks a quarter note, in file
// order, not paired), as readMergedSequence reads a file.
PerformanceFigures measurePerformance(const juce::MidiMessageSequence& merged);

// One performance's figures against the goals, one bool per goal in the table's order:
// notes per second, tempo sd, ritardando, pedal share, pedal at every change of harmony,
// clash, melody over its chord, downbeat emphasis, breaths, clipped notes.
std::vector<bool> performanceGoalsMet(const PerformanceFigures& figures);

// The table: one row per piece (its name and figures), then the mean row, each figure
// with its goal in the heading.
std::string formatPerformanceTable(const std::vector<std::string>& names,
                                   const std::vector<PerformanceFigures>& figures);
