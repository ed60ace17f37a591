#pragma once

#include <array>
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

// The split of notes struck together, `pitches` ordered low to high: below `splitPitch`
// left, the rest right, unless a hand would then span more than HAND_SPAN; then the split
// that spans least beyond it, nearest `splitPitch`. `held` (right hand first) are the notes
// each hand still holds: among splits that stretch no more, the one whose hands also reach
// what they hold.
HandSplit splitHands(const std::vector<int>& pitches, int splitPitch = MIDDLE_C,
                     const std::array<std::vector<int>, 2>& held = {});

// Where no split keeps both hands within a tenth: the fewest notes to leave out of
// `pitches` (low to high) so that one does, each doubling another note's pitch class and
// none the highest (the tune); the lowest only where no other choice serves. Indices into
// `pitches`; empty where leaving out doublings does not help (or is not needed).
std::vector<std::size_t> doublingsToDrop(const std::vector<int>& pitches, int splitPitch = MIDDLE_C,
                                         const std::array<std::vector<int>, 2>& held = {});
