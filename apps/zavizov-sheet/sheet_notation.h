#pragma once

#include "perform/performance.h"
#include "piece/hand_split.h"
#include "sheet_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The run's grid made into notation: every note on a written grid, in one hand, spelt for
// the key; the half-bars' chord symbols and dynamics.

// Ticks of a quarter note on the page, whatever the run's file counts.
constexpr int BEAT = TICKS_PER_QUARTER;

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

// The chord of each half of a half-bar named by `label`, spelt in the key of the piece the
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
    int onset = 0;    // ticks from the piece's start (BEAT to the quarter), on the written grid
    int duration = 0; // ticks, at least one grid step, never past its half-bar's end
    int pitch = 0;
    Spelling spelling;
    int velocity = 0;
    int staff = 0; // 0 right hand (treble), 1 left hand (bass)
    // Struck with notes of its hand more than HAND_SPAN apart, where neither a split between
    // the hands nor dropping doublings gives both hands a tenth: the hand rolls the chord.
    bool rolled = false;
};

// A meter as the time signature writes it, and how its bars fall into beats.
struct SheetMeter
{
    int numerator = 4;
    int denominator = 4;
    int barTicks() const { return numerator * 4 * BEAT / denominator; }
    // Three eighths (or sixteenths) to the beat: 3/8, 6/8, 9/8, 12/8, 6/16 ...
    bool compound() const { return denominator >= 8 && numerator % 3 == 0; }
    // The beat: a quarter in x/4 and x/2, the dotted value in compound meters, else the
    // denominator's value.
    int beatTicks() const
    {
        const int unit = 4 * BEAT / denominator;
        if (compound())
            return 3 * unit;
        return denominator <= 4 ? BEAT : unit;
    }
};

// A dynamic as an editor marks it: a level where the loudness settles, or a hairpin that
// leads to the next level.
struct DynamicMark
{
    int at = 0;       // ticks from the piece's start
    std::string text; // "pp".."ff", or "<" / ">" for a hairpin that ends at the next mark
};

// A mark of what a performance does, at a time on the page.
struct PerformanceMark
{
    enum class Kind
    {
        PedalDown,   // "Ped.": pressed
        PedalChange, // lifted and pressed again at once
        PedalUp,     // released
        Crescendo,   // a hairpin opening to the phrase's peak
        Diminuendo,  // a hairpin closing to the phrase's end
        HairpinEnd,  // the last phrase's hairpin ends
        Ritardando,  // "rit.": the final ritardando begins
        Fermata,     // over (and under) the last chord
    };
    int at = 0; // ticks from the piece's start
    Kind kind = Kind::PedalDown;
    bool operator==(const PerformanceMark&) const = default;
};

struct WrittenHalfBar
{
    std::string label;
    std::array<std::optional<ChordSymbol>, 2> chords; // per half, as sounding (transposed)
    std::optional<ChordSymbol> shownChord;            // the one symbol printed, if any
    int shownAt = 0;                                  // ticks into the half-bar
    std::vector<bool> tripletBeats;                   // beats written in triplets
};

// How often the hands needed help: chords wider than a tenth as the split by register
// would give them, and what made each playable.
struct HandCounts
{
    int chords = 0;  // notes of one staff struck together, after the split
    int split = 0;   // wide chords shared between the hands where the other was free
    int dropped = 0; // doublings left out
    int rolled = 0;  // chords that still span more than a tenth, rolled
};

struct Sheet
{
    int fifths = 0; // key signature
    Spelling tonic; // of the major key
    bool minor = false;
    int microsPerQuarter = 500000;
    SheetMeter meter;
    int halfBarTicks = 2 * BEAT; // a walk step's ticks on the page
    std::vector<WrittenHalfBar> halfBars;
    std::vector<WrittenNote> notes; // by onset, then pitch
    std::vector<DynamicMark> dynamics;
    std::vector<PerformanceMark> performance;
    HandCounts hands;
    int endTicks() const { return static_cast<int>(halfBars.size()) * halfBarTicks; }
};

Sheet writeSheet(const RunGrid& grid);

// Marks on `sheet` what `performance` (of the run the sheet writes, at `quarterTicks` ticks a
// quarter note) does, as a player reads it: the pedal pressed, changed and released (on the
// nearest eighth note: pressed just after a change of harmony reads as pressed at it), a
// hairpin swelling to each phrase's peak (on the beat) and one settling to its end, "rit."
// where the final ritardando begins, and a fermata on the last chord. The performance's
// hairpins replace the sheet's own; its loudness levels stay. The tempo marked is the
// performance's own, the median of its beats before the final ritardando.
void markPerformance(Sheet& sheet, const Performance& performance, int quarterTicks);

// The loudness mark for a mean velocity: pp, p, mp, mf, f, ff.
std::string dynamicFor(double meanVelocity);

// The key as a musician names it: "A major", "F♯ minor", "B♭ major".
std::string keyName(const Sheet& sheet);

// What a musician reads under the title: "seed 7, 100 bars, A major".
std::string subtitleOf(const Sheet& sheet, std::uint32_t seed);
