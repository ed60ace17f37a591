#pragma once

#include "label_meaning.h"

#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

// A piece's form, planned as the labels of its half-bars before the walk plays them: it
// opens on the tonic, its phrases end on cadences, its opening section returns after a
// middle that rises to its loudest, and it closes on the tonic reached through the
// dominant. The labels are one walk of the run's own chain under those constraints
// (drawConstrainedWalk), so that every pair of neighbours is one the piece holds.

// What a plan is made from: a run's corpus.
struct FormSource
{
    QStringList labels;                     // one per half-bar, in piece order
    FormKey key;                            // the piece's key
    const juce::MidiMessageSequence* piece; // its notes, SEGMENT_TICKS a half-bar; may be null
};

struct FormPlan
{
    QStringList labels;          // one per half-bar of the run
    int phraseLength = 0;        // half-bars
    std::vector<int> phraseEnds; // the last half-bar of each phrase, the piece's last included
    int returnStart = 0;         // first half-bar of the returning opening, or 0 for none
    int returnLength = 0;        // half-bars that return, from half-bar 0
    int climaxStart = 0;         // half-bars held to the loudest texture, or 0 of them
    int climaxLength = 0;
    // Velocity steps the half-bars of the climax's stretch (swellStart, swellLength) are
    // played louder by, where the piece's loudest texture hardly stands out above the rest
    // (or cannot be held there); a few half-bars on either side lead into it and out of it.
    int swell = 0;
    int swellStart = 0;
    int swellLength = 0;
    QStringList notices; // one line each: what the piece could not give the form
};

// The phrase length of a piece whose half-bars carry `labels`, found from its cadences:
// the length of 4 to 16 half-bars whose phrase ends fall on cadential labels (a tonic or
// dominant chord on beat two) most often above the piece's own share of such labels, when
// that margin is clear; 8 otherwise.
int phraseLengthOf(const QStringList& labels, FormKey key);

// The plan of a piece of `length` half-bars (length >= 1) walked over `source`, drawn with
// `fraction` (each call 0 <= value < 1). Constraints the piece's chain cannot meet are left
// out, each with a notice, in the order: the loudest texture, the quiet around it, the
// phrases' cadences, the dominant before the end, the opening and closing tonic. Its
// labels are empty only when the chain has no walk of that length at all.
FormPlan planForm(const FormSource& source, int length, const std::function<double()>& fraction);
