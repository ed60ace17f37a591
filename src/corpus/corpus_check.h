#pragma once

#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

// Checks the reference corpus before any table is built from it, in one pass over the
// events and one over the labels. `referenceEventCount` is what loadReferencePiece or
// parseReferencePiece returned (-1: no track); `referenceSequence` its paired events with
// times in ticks; `labels` the label list.
// Returns nothing when the corpus is usable, otherwise one line (no line feed) naming the
// first problem found and where it lies, checked in this order:
// - the piece holds no track, or no note-on (velocity above 0, any channel);
// - a note-on at or beyond tick 1920 x label count, i.e. in a segment without a label;
// - a segment without note-ons before the segment of the last note-on;
// - a note-on whose note number lies outside 4..120, or that is never released;
// - the default fallback label without first-order followers, i.e. not at any index <= n-3.
// Prints nothing and draws nothing.
std::optional<QString> findCorpusProblem(int referenceEventCount,
                                         const juce::MidiMessageSequence& referenceSequence,
                                         const QStringList& labels);

// The largest Nbeats whose every segment start and note time stays a signed 32-bit tick,
// given how far the notes of `referenceSequence` reach past their segment's start.
std::int32_t longestRunFor(const juce::MidiMessageSequence& referenceSequence);
