#pragma once

#include <cstddef>
#include <vector>

// Sharing the notes struck together between a pianist's two hands.

// The widest chord one hand is given: a major tenth, in semitones.
constexpr int HAND_SPAN = 16;

// Middle C: notes below it go to the left hand unless a hand would then stretch too far.
constexpr int MIDDLE_C = 60;

struct HandSplit
{
    std::size_t leftCount = 0; // the lowest this many notes are the left hand's
    // The hand still spans more than HAND_SPAN: no split gives both hands a tenth, so it
    // rolls its chord.
    bool leftRolled = false;
    bool rightRolled = false;
};

// The split of notes struck together, `pitches` ordered low to high: below middle C left,
// the rest right, unless a hand would span more than HAND_SPAN; then the split nearest
// middle C that spans least beyond it.
HandSplit splitHands(const std::vector<int>& pitches);
