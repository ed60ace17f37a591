#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// Pitches as musicians name them, for every program that reads or prints a note or a key:
// pitch classes 0..11 from C, the letters' pitch classes, and the names of each class
// spelt with sharps or with flats.

constexpr int PITCH_CLASSES = 12;

// The pitch class of any number of semitones from C, negative ones included.
constexpr int pitchClassOf(int semitones)
{
    return ((semitones % PITCH_CLASSES) + PITCH_CLASSES) % PITCH_CLASSES;
}

// Pitch classes of the letters A to G.
constexpr std::array<int, 7> LETTER_PITCH_CLASSES{9, 11, 0, 2, 4, 5, 7};

// Each pitch class spelt with a sharp, or with a flat, where it needs an accidental.
constexpr std::array<const char*, PITCH_CLASSES> SHARP_NAMES{"C",  "C#", "D",  "D#", "E",  "F",
                                                             "F#", "G",  "G#", "A",  "A#", "B"};
constexpr std::array<const char*, PITCH_CLASSES> FLAT_NAMES{"C",  "Db", "D",  "Eb", "E",  "F",
                                                            "Gb", "G",  "Ab", "A",  "Bb", "B"};

// A pitch's name at the start of `text`: a letter A to G and at most one '#' or 'b'. Returns
// its semitones from C (-1 for Cb, 12 for B#: the caller folds them as it needs) and the
// characters it takes; nothing when `text` starts with no letter.
constexpr std::optional<std::pair<int, std::size_t>> readPitchName(std::string_view text)
{
    if (text.empty() || text[0] < 'A' || text[0] > 'G')
        return std::nullopt;
    int semitones = LETTER_PITCH_CLASSES[static_cast<std::size_t>(text[0] - 'A')];
    if (text.size() > 1 && (text[1] == '#' || text[1] == 'b'))
        return std::pair{semitones + (text[1] == '#' ? 1 : -1), std::size_t{2}};
    return std::pair{semitones, std::size_t{1}};
}
