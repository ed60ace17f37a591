#pragma once

#include "piano_roll_piece.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The chord names shown above the piano roll, one per half-bar that sounds.
struct RollChord
{
    double startTick = 0.0; // the half-bar's start, in the file's ticks
    double endTick = 0.0;
    QString text; // "C", "G7", or "C→G" when the chord changes within the half-bar
};

// The length of the half-bars chords are named by, in the file's ticks: two quarter notes
// in 2/4 and 4/4, a bar or part of a long bar in other meters, as zavizov-label counts them.
double chordSpanTicks(const RollPiece& piece);

// The chords of `piece` read from `bytes`: the file's own chord markers where it has any
// (as zavizov-sheet's DAW file names them), each half-bar naming those in force while it
// lasts; otherwise the names zavizov-label gives. Half-bars in which no note sounds have
// none; a piece the labeller cannot read has none at all.
std::vector<RollChord> rollChords(const QByteArray& bytes, const RollPiece& piece);
