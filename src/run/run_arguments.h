#pragma once

#include "corpus.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// How the companion programs read the numbers that `zavizov` reads leniently: strictly,
// so that a typing slip is refused instead of quietly becoming another piece, and within
// the range where each value means what it means to `zavizov`.

// A whole decimal number with at most one sign and nothing around it, within [low, high];
// nothing otherwise.
std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t low,
                                             std::int64_t high);

// randomSeed: -2147483648..2147483647, the values `zavizov` takes as they are (a negative
// seed stands for its 32-bit pattern there too, so -1 and 4294967295 would be one piece to
// it, and only -1 is taken here). Nothing when `text` is not such a number.
std::optional<std::int32_t> parseSeed(std::string_view text);

// The refusal of a seed `text` that parseSeed does not take, without the program's name.
std::string seedProblem(std::string_view text);

// The operands `[Nbeats] [randomSeed]` that follow a companion's files: Nbeats a whole
// number from 0 up, the seed as parseSeed takes it. Sets what is given; returns why the
// operands are refused (one too many included).
std::optional<std::string> readLengthAndSeed(std::span<const char* const> operands,
                                             std::int32_t& Nbeats,
                                             std::optional<std::int32_t>& seed);

// A key as a user names it: a letter A to G, then "#" or "b" at most once, then "m" for a
// minor key ("F#", "Bb", "C#m"). Returns the transposition that moves `corpus`'s key
// there, within the -4..+7 semitones the seed's draw gives; nothing when `name` is no key
// or its mode is not the corpus's, and then `problem` says why.
std::optional<int> transpositionForKey(std::string_view name, const Corpus& corpus,
                                       std::string& problem);

// The name of the key `transposition` moves `corpus`'s key to, spelt as musicians do
// ("Eb", "F#m").
std::string keyName(int transposition, const Corpus& corpus);

// --tempo QPM: quarter notes per minute, a whole or decimal number from MIN_TEMPO_QPM to
// MAX_TEMPO_QPM. Returns microseconds per quarter note, rounded; nothing otherwise.
constexpr double MIN_TEMPO_QPM = 20.0;
constexpr double MAX_TEMPO_QPM = 400.0;
std::optional<int> parseTempo(std::string_view text);

// A seed for a run that was given none: 0..2147483647, so that the printed seed given to
// `zavizov` or any companion makes the same piece.
std::int32_t freshSeed();
