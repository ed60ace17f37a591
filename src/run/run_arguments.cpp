/*
 * Strict readers for the companion programs' operands and options. Whole numbers go through
 * std::from_chars with a range check, and seeds are signed 32-bit values. The Nbeats and seed
 * operands are read in that order. A key name becomes a transposition in -4..+7, and a tempo in
 * quarter notes per minute becomes microseconds per quarter. Each reader gives back nothing, or a
 * message, rather than a partial value, so the caller can refuse the input outright.
 */
#include "run_arguments.h"

#include "midi/pitch_names.h"

#include <charconv>
#include <cmath>
#include <random>

std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t low,
                                             std::int64_t high)
{
    // from_chars takes a minus sign but not a plus sign.
    if (text.starts_with('+') && !text.starts_with("+-"))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so "12x" leaves end short of
    // the text's end and is refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseSeed(std::string_view text)
{
    const auto seed = parseWholeNumber(text, INT32_MIN, INT32_MAX);
    if (!seed)
        return std::nullopt;
    return static_cast<std::int32_t>(*seed);
}

std::string seedProblem(std::string_view text)
{
    return "randomSeed must be a whole number from -2147483648 to 2147483647, not \"" +
           std::string(text) + "\"";
}

std::optional<std::string> readLengthAndSeed(std::span<const char* const> operands,
                                             std::int32_t& Nbeats,
                                             std::optional<std::int32_t>& seed)
{
    // A third operand is named in the message, so the user sees which one is extra.
    if (operands.size() > 2)
        return "too many arguments: " + std::string(operands[2]);
    if (!operands.empty())
    {
        // The upper bound is INT32_MAX, so the cast below is exact.
        const auto length = parseWholeNumber(operands[0], 0, INT32_MAX);
        if (!length)
            return "Nbeats must be a whole number from 0 up, not " + std::string(operands[0]);
        Nbeats = static_cast<std::int32_t>(*length);
    }
    if (operands.size() > 1)
    {
        seed = parseSeed(operands[1]);
        if (!seed)
            return seedProblem(operands[1]);
    }
    return std::nullopt;
}

std::int32_t freshSeed()
{
    std::random_device device;
    // Masking the top bit gives 0..2147483647, never a negative seed.
    return static_cast<std::int32_t>(device() & 0x7FFFFFFFu);
}

namespace
{
// The usual spelling of each major and minor key, by pitch class: the one with fewer
// accidentals in its signature.
constexpr const char* MAJOR_KEY_NAMES[] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                           "F#", "G",  "Ab", "A",  "Bb", "B"};
constexpr const char* MINOR_KEY_NAMES[] = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                           "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};
} // namespace

std::optional<int> transpositionForKey(std::string_view name, const Corpus& corpus,
                                       std::string& problem)
{
    const std::string given(name);
    // readPitchName gives the tonic and how many characters it read, and only the rest of the name
    // is then checked.
    const auto pitch = readPitchName(name);
    if (!pitch)
    {
        problem = "\"" + given + "\" is no key: name one as C, F#, Bb or, minor, Am, C#m";
        return std::nullopt;
    }
    const int tonic = pitch->first;
    name.remove_prefix(pitch->second);
    // What follows the pitch must be empty or exactly "m", so "Cmaj" or "C#mm" is refused.
    const bool minor = name == "m";
    if (!name.empty() && !minor)
    {
        problem = "\"" + given + "\" is no key: name one as C, F#, Bb or, minor, Am, C#m";
        return std::nullopt;
    }
    if (minor != corpus.minor)
    {
        problem = std::string("the piece is in a ") + (corpus.minor ? "minor" : "major") +
                  " key (" + keyName(0, corpus) + "): name a " +
                  (corpus.minor ? "minor key such as Dm" : "major key such as D");
        return std::nullopt;
    }
    // The draw's range, -4..+7, holds each of the twelve keys exactly once.
    const int up = pitchClassOf(tonic - corpus.tonic);
    // An upward move above 7 is taken as a move down instead: up = 9 gives -3, while up = 7 stays
    // 7.
    return up > 7 ? up - 12 : up;
}

std::string keyName(int transposition, const Corpus& corpus)
{
    const int tonic = pitchClassOf(corpus.tonic + transposition);
    // The tables are indexed by the target key's pitch class.
    return corpus.minor ? MINOR_KEY_NAMES[tonic] : MAJOR_KEY_NAMES[tonic];
}

std::optional<int> parseTempo(std::string_view text)
{
    double qpm = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), qpm, std::chars_format::fixed);
    // The negated range test also refuses NaN, and chars_format::fixed refuses exponent forms such
    // as "1e2".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !(qpm >= MIN_TEMPO_QPM && qpm <= MAX_TEMPO_QPM))
        return std::nullopt;
    // 60e6 microseconds a minute divided by the tempo: 120 qpm gives 500000, and 20 qpm gives
    // 3000000.
    return static_cast<int>(std::lround(60e6 / qpm));
}
