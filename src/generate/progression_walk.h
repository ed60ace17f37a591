#pragma once

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The label whose followers the walk uses when a key has none: "C" for the built-in
// piece. A program that walks another piece sets it before the walk.
extern QString fallbackLabel;

// Draws two starting labels from labelList (two draws modulo its length, made even when no
// step follows), then takes 2 x Nbeats walk steps: none when that is 0 or less or beyond the
// signed 32-bit range, at most INT32_MAX / 1920 so that segment starts stay in range. Each
// step picks the next label from transitionTable and renders the older label with
// renderSegment at 0, 1920, 3840, ... ticks into `outputSequence`. Lookups add absent keys
// to transitionTable with empty lists.
// Guards for a corpus that failed findCorpusProblem: an empty labelList draws nothing and
// takes no step; a fallback without followers ends the walk at that step.
void runProgressionWalk(std::int32_t Nbeats, juce::MidiMessageSequence& outputSequence);
