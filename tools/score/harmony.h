#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A chord as a set of pitch classes (bit n set for pitch class n, C = 0) and its root.
struct Chord
{
    int root = 0;              // pitch class 0..11
    uint16_t pitchClasses = 0; // bit mask over pitch classes 0..11

    bool contains(int pitch) const { return (pitchClasses >> (pitch % 12)) & 1; }
};

// Pitch classes of the C major scale.
constexpr uint16_t C_MAJOR_PITCH_CLASSES = 0b101010110101;

// The chord that sounds `offsetTicks` (0..1919) into a segment bearing `label`: labels
// that change harmony do so on beat two (offset 960). Nothing for an unknown label.
std::optional<Chord> chordOfLabel(std::string_view label, int offsetTicks);

// The pitch class that the lowest note struck at the start of a segment bearing `label`
// must have: the root of its first chord, or the bass of an inversion (the cadential 6-4
// of "CG" stands on G). Nothing for an unknown label.
std::optional<int> bassPitchClassOfLabel(std::string_view label);
