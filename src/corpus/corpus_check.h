#pragma once

#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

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
// - FALLBACK_LABEL without first-order followers, i.e. not at any index <= n-3.
// Prints nothing and draws nothing.
std::optional<QString> findCorpusProblem(int referenceEventCount,
                                         const juce::MidiMessageSequence& referenceSequence,
                                         const QStringList& labels);
