#pragma once

#include "piece/hand_split.h"
#include "sheet_run.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// The run's grid made into notation: every note on a written grid, in one hand, spelt for
// the key; the half-bars' chord symbols and dynamics.

// Ticks of one beat (a quarter note) and of one 4/4 bar.
constexpr int BEAT = 960;
constexpr int BAR = 4 * BEAT;

// A written pitch: the diatonic step (octave * 7 + letter, letters C=0 .. B=6, C4 = 28)
// and its alteration in semitones (-2..+2).
struct Spelling
{
    int step = 0;
    int alter = 0;
    bool operator==(const Spelling&) const = default;
};

// The note number a spelling sounds: naturalPitch of its step plus its alteration.
int spelledPitch(Spelling spelling);

// `spelling` moved by the interval from C up (or down) to the tonic of C major transposed
// by `semitones` (-4..+7: Ab, A, Bb, B, C, Db, D, Eb, E, F, F#, G).
Spelling transposeSpelling(Spelling spelling, int semitones);

// Sharps (above 0) or flats (below 0) of the major key whose tonic is C transposed by
// `semitones` (-4..+7).
int keyFifths(int semitones);

// A chord symbol: root and optional bass (steps within one octave, 0..6) and a quality
// as written after the root: "", "m", "7", "maj7", "m7", "m6", "dim", "dim7", "m7b5",
// "aug", "sus4".
struct ChordSymbol
{
    Spelling root;
    std::string quality;
    std::optional<Spelling> bass;
    bool operator==(const ChordSymbol&) const = default;
};

// The chord of each beat of a half-bar named by `label`, spelt in the key of the piece the
// label belongs to: the generator's built-in labels (C, Cp, CtoDm, G#xh, ...) and the names
// zavizov-label gives (C, Dm, G7, Bm7b5, CtoG, ...). Nothing for a label that names no chord
// ("rest", unknown text).
std::array<std::optional<ChordSymbol>, 2> chordsOfLabel(const QString& label);

// The chord's text as a lead sheet shows it: "C", "Dm", "G7", "A/C#", "Bm7b5".
std::string chordText(const ChordSymbol& chord);

// The spelling of the tone of `chord` whose pitch class is `pitchClass` (0..11), its
// letter counted from the root (a third two letters up, a seventh six), in octave 4;
// nothing when no tone of the chord has that class.
std::optional<Spelling> spellChordTone(const ChordSymbol& chord, int pitchClass);

struct WrittenNote
{
    int onset = 0;    // ticks from the piece's start, on the written grid
    int duration = 0; // ticks, at least one grid step, never past the half-bar's end
    int pitch = 0;
    Spelling spelling;
    int velocity = 0;
    int staff = 0; // 0 right hand (treble), 1 left hand (bass)
    // Struck with notes of its hand more than HAND_SPAN apart, where no split of the notes
    // struck together gives both hands a tenth: the hand rolls the chord.
    bool rolled = false;
};

struct WrittenHalfBar
{
    std::string label;
    std::array<std::optional<ChordSymbol>, 2> chords; // per beat, as sounding (transposed)
    std::string dynamic;                              // "pp".."ff" where the loudness changes
    std::array<bool, 2> tripletBeats{};               // beats written in triplets
};

struct Sheet
{
    int fifths = 0; // key signature
    Spelling tonic; // of the major key
    int microsPerQuarter = 500000;
    std::vector<WrittenHalfBar> halfBars;
    std::vector<WrittenNote> notes; // by onset, then pitch
};

// `sourceFifths`: the key signature of the piece the segments come from (0 for the built-in
// piece in C major).
Sheet writeSheet(const RunGrid& grid, int sourceFifths);

// The loudness mark for a mean velocity: pp, p, mp, mf, f, ff.
std::string dynamicFor(double meanVelocity);
