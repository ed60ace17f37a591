#pragma once

#include "harmony/chord_labels.h"

#include <QList>

#include <cstdint>
#include <optional>

// Labelling notes as a player strikes them: each beat's chord as soon as the beat is over,
// and each half-bar's label as soon as the half-bar is, the same as labelHalfBars gives for
// the same notes. A half-bar's first beat is weighed with a little of its second, so the
// chord given when the first beat ends is the one heard so far; the half-bar's end settles it.

struct StreamingLabeller
{
    PieceKey key;
    QList<PieceNote> notes;   // from the earliest still looked at, by start; open ones end never
    HalfBarCursor cursor;     // as labelHalfBars leaves it before `halfBar`
    std::int64_t halfBar = 0; // the half-bar being heard
    bool firstBeatHeard = false;
};

// A beat just over.
struct HeardBeat
{
    std::int64_t beat = 0; // counted from tick 0: half-bar h holds beats 2h and 2h + 1
    BeatChord chord;       // the beat's chord: settled on a second beat, as heard on a first
    // On a second beat, the half-bar as labelHalfBars labels it (its first beat settled).
    std::optional<LabelledHalfBar> halfBar;
};

StreamingLabeller startLabelling(PieceKey key);

// A key struck or released at `tick` (PIECE_PPQ a quarter note). A release ends the sound of
// the earliest sounding note of its pitch; one with none sounding is ignored. Times before
// the end of the last beat heard count at its end.
void strike(StreamingLabeller& labeller, std::int64_t tick, int pitch, int velocity);
void release(StreamingLabeller& labeller, std::int64_t tick, int pitch);

// Every beat that ends at or before `tick`, in order. Everything struck or released before
// `tick` must have been told first.
QList<HeardBeat> hearUpTo(StreamingLabeller& labeller, std::int64_t tick);

// The chord of the beat being heard, from what has been struck so far, every key still
// down taken to sound to the beat's end: what the player plays now, before the beat is over.
// Does not sound while nothing has been struck that sounds in the beat.
BeatChord chordSoFar(const StreamingLabeller& labeller);
