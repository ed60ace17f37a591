/*
 * Gives the harmony each known half-bar label stands for: the chord on its first beat, the chord
 * from beat two on, and the pitch class its bass must have. The chords are fixed pitch-class masks
 * built at compile time, and a constant table ties each label to them. Both lookups scan that
 * table for the exact label and give nothing when it is absent.
 */
#include "score/harmony.h"

#include "midi/midi_vocabulary.h"

#include <array>
#include <initializer_list>

namespace
{

// Sets bit pc for each listed pitch class, so cMajor {0, 4, 7} gives 1 + 16 + 128 = 145; list
// order does not matter. The root is given apart and not derived, and pitch classes must lie in
// 0..11 to match Chord's mask.
constexpr Chord chord(int root, std::initializer_list<int> pitchClasses)
{
    uint16_t mask = 0;
    for (int pc : pitchClasses)
        mask = static_cast<uint16_t>(mask | (1u << pc));
    return {root, mask};
}

// Chords spelled in C major's pitch classes; four-note ones add a seventh to the triad, except
// dMinor6, which adds B as a sixth.
constexpr Chord cMajor = chord(0, {0, 4, 7});
constexpr Chord cMaj7 = chord(0, {0, 4, 7, 11});
constexpr Chord cSus4 = chord(0, {0, 5, 7});
constexpr Chord dMinor = chord(2, {2, 5, 9});
constexpr Chord dMinor7 = chord(2, {2, 5, 9, 0});
constexpr Chord dMinor6 = chord(2, {2, 5, 9, 11});
constexpr Chord dMajor = chord(2, {2, 6, 9});
constexpr Chord d7 = chord(2, {2, 6, 9, 0});
constexpr Chord eMajor = chord(4, {4, 8, 11});
constexpr Chord e7 = chord(4, {4, 8, 11, 2});
constexpr Chord eMinor = chord(4, {4, 7, 11});
constexpr Chord eMinor7 = chord(4, {4, 7, 11, 2});
constexpr Chord fMajor = chord(5, {5, 9, 0});
constexpr Chord fMaj7 = chord(5, {5, 9, 0, 4});
constexpr Chord fMinor = chord(5, {5, 8, 0});
constexpr Chord fMinor7 = chord(5, {5, 8, 0, 3});
constexpr Chord gMajor = chord(7, {7, 11, 2});
constexpr Chord g7 = chord(7, {7, 11, 2, 5});
constexpr Chord gMinor = chord(7, {7, 10, 2});
constexpr Chord gSharpDim7 = chord(8, {8, 11, 2, 5});
constexpr Chord aMajor = chord(9, {9, 1, 4});
constexpr Chord a7 = chord(9, {9, 1, 4, 7});
constexpr Chord aMinor = chord(9, {9, 0, 4});
constexpr Chord aMinor7 = chord(9, {9, 0, 4, 7});
constexpr Chord bDim = chord(11, {11, 2, 5});
constexpr Chord bHalfDim7 = chord(11, {11, 2, 5, 9});

// One label's harmony: firstBeat sounds before TICKS_PER_QUARTER ticks into the segment,
// secondBeat from there on.
struct LabelHarmony
{
    std::string_view label;
    Chord firstBeat;
    Chord secondBeat;
    int bass; // pitch class of the lowest note struck at the segment's start
};

// A label that holds one chord, with its root in the bass.
constexpr LabelHarmony same(std::string_view label, Chord c)
{
    return {label, c, c, c.root};
}
// A label that changes chord on beat two, with the first chord's root in the bass.
constexpr LabelHarmony change(std::string_view label, Chord a, Chord b)
{
    return {label, a, b, a.root};
}

// Labels must match exactly, case included, and a label listed twice would be shadowed by its
// first entry. "CG" is the one entry written out whole, since its bass is not its first chord's
// root.
constexpr std::array labelHarmonies{same("C", cMajor),
                                    same("Ch", cMajor),
                                    same("Cp", cMajor),
                                    same("Cph", cMajor),
                                    same("Cpv", cMajor),
                                    same("Ct", cMajor),
                                    same("Cx", cMaj7),
                                    same("Cxh", cMaj7),
                                    same("Cxv", cMaj7),
                                    change("Cs", cSus4, cMajor),
                                    change("CtoDm", cMajor, dMinor),
                                    change("CtoF", cMajor, fMajor),
                                    change("CA", cMajor, aMajor),
                                    LabelHarmony{"CG", cMajor, g7, 7},
                                    same("Dm", dMinor),
                                    same("Dmp", dMinor),
                                    same("Dmph", dMinor),
                                    same("Dmpv", dMinor),
                                    same("Dmt", dMinor),
                                    same("Dmxh", dMinor7),
                                    same("Dmz", dMinor6),
                                    same("Dp", dMajor),
                                    same("Dph", dMajor),
                                    same("Dx", d7),
                                    change("DtoC", dMajor, cMajor),
                                    change("DG", dMajor, gMajor),
                                    same("E", eMajor),
                                    same("Ep", eMajor),
                                    same("Ex", e7),
                                    same("Exh", e7),
                                    same("Emph", eMinor),
                                    same("Emxv", eMinor7),
                                    same("F", fMajor),
                                    same("Fp", fMajor),
                                    same("Fph", fMajor),
                                    same("Ft", fMajor),
                                    same("Fxh", fMaj7),
                                    same("Fmph", fMinor),
                                    same("Fmpv", fMinor),
                                    same("Fmxh", fMinor7),
                                    change("Fhm", fMajor, fMinor),
                                    change("FD", fMajor, dMajor),
                                    same("G", gMajor),
                                    same("Gh", gMajor),
                                    same("Gp", gMajor),
                                    same("Gph", gMajor),
                                    same("Gv", gMajor),
                                    same("Gu", gMajor),
                                    same("Gp7", g7),
                                    same("Gp7h", g7),
                                    same("Gx", g7),
                                    change("GtoAmv", gMajor, aMinor),
                                    same("Gmp", gMinor),
                                    same("Gmph", gMinor),
                                    same("G#xh", gSharpDim7),
                                    same("A", aMajor),
                                    same("Aph", aMajor),
                                    same("Axh", a7),
                                    same("Am", aMinor),
                                    same("Amh", aMinor),
                                    same("Amp", aMinor),
                                    same("Amph", aMinor),
                                    same("Ampv", aMinor),
                                    same("Amx", aMinor7),
                                    same("Bph", bDim),
                                    same("Bpv", bDim),
                                    same("Bt", bDim),
                                    same("Bx", bHalfDim7)};

// A linear scan; the pointer it returns is into the static table and stays valid for the whole
// program.
const LabelHarmony* findLabel(std::string_view label)
{
    for (const LabelHarmony& h : labelHarmonies)
        if (h.label == label)
            return &h;
    return nullptr;
}
} // namespace

std::optional<Chord> chordOfLabel(std::string_view label, int offsetTicks)
{
    const LabelHarmony* h = findLabel(label);
    if (h == nullptr)
        return std::nullopt;
    // Negative offsets give the first chord and offsets past the half-bar give the second,
    // unchecked: for "CtoF", any offset before beat two gives cMajor and any at or after it gives
    // fMajor.
    return offsetTicks < TICKS_PER_QUARTER ? h->firstBeat : h->secondBeat;
}

std::optional<int> bassPitchClassOfLabel(std::string_view label)
{
    const LabelHarmony* h = findLabel(label);
    if (h == nullptr)
        return std::nullopt;
    // The stored bass, which differs from the first chord's root only for "CG".
    return h->bass;
}
