#pragma once

#include "piece/piece_input.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

// Finding the harmony of a piece beat by beat and naming each half-bar with a label that
// the generator's label text takes.

// One beat: a quarter note at PIECE_PPQ. A half-bar holds two.
constexpr std::int64_t BEAT_TICKS = PIECE_PPQ;

// The label of a half-bar in which no note sounds.
inline const QString REST_LABEL = QStringLiteral("rest");

// Chord qualities, in the order in which equal-scoring candidates are preferred.
enum class Quality
{
    Major,
    Minor,
    Dominant7,
    Major7,
    Minor7,
    Diminished,
    HalfDiminished,
    Diminished7,
    Augmented,
    Sus4,
};

struct BeatChord
{
    int root = -1; // pitch class 0..11 (C = 0), or -1 when nothing sounds
    Quality quality = Quality::Major;

    bool sounds() const { return root >= 0; }
    bool operator==(const BeatChord&) const = default;
};

// Bit n set for pitch class n: the tones of `chord` (0 when it does not sound).
std::uint16_t pitchClassesOf(BeatChord chord);

struct PieceKey
{
    int tonic = 0; // pitch class
    bool minor = false;
};

// The key whose major or minor profile best matches the piece's pitch classes, each
// weighted by how long it sounds. Ties go to major, then to the lower tonic.
PieceKey estimateKey(const QList<PieceNote>& notes);

// The chord whose template best fits `weights`: the tones it has count for it, the tones
// it lacks against it; every tone of it costs a little, one that hardly sounds costs more;
// a chord on `bass` or equal to `previous` gains, an augmented, suspended or diminished one
// loses. Equal scores go to the chord on `bass`, then to `previous`, then to the earlier
// quality and lower root. `sureness` receives 0..1: how far the best lies ahead of the best
// chord of other tones. A beat without weight gives a chord that does not sound.
BeatChord bestChord(const std::array<double, 12>& weights, int bass, BeatChord previous,
                    double& sureness);

// `chord` named with its root spelt for `key`: "C", "Dm", "G7", "Fmaj7", "Bm7b5", "F#dim7",
// "Ebaug", "Csus4". A minor key's leading tone takes a sharp; the other tones of the key
// follow its signature (sharps in C major and A minor); a root outside the key takes a
// sharp under a diminished chord and a flat under any other ("G#dim7" but "Ab" in C major).
QString chordName(BeatChord chord, PieceKey key);

// The key's name, as "C major" or "F# minor".
QString keyName(PieceKey key);

// The analysis of one half-bar.
struct LabelledHalfBar
{
    QString label;                  // chord name, "XtoY" when its beats differ, or REST_LABEL
    std::array<BeatChord, 2> beats; // the chord of each beat
    double sureness;                // the lower of its beats' sureness, 0..1
};

// Labels every half-bar of `piece` from tick 0. A beat's triad becomes its seventh chord
// when the seventh is struck in the beat by a leap, as broken chords and Alberti figures
// spread it, even where it sounds too briefly for bestChord to count it. A beat with no
// sound takes the other beat's chord; a half-bar with none is a rest.
QList<LabelledHalfBar> labelHalfBars(const Piece& piece, PieceKey key);

// Where labelling stands between half-bars: the notes that may still sound (indices into the
// notes labelled), the first note not yet struck, and the last chord found.
struct HalfBarCursor
{
    std::vector<qsizetype> sounding;
    qsizetype next = 0;
    BeatChord previous;
};

// How many notes struck before one the labeller looks at to tell a step from a leap.
constexpr qsizetype LABEL_NOTES_LOOKED_BACK = 32;

// One step of labelHalfBars: half-bar `h` of `notes`, from `cursor`, which moves past it.
// With `beats` 1, only the first beat's chord as heard without the second (no label, and
// the cursor left partway: pass a copy).
LabelledHalfBar labelHalfBar(const QList<PieceNote>& notes, std::int64_t h, PieceKey key,
                             HalfBarCursor& cursor, int beats = 2);

// The label the generator falls back on when a label has no followers: the key's tonic
// chord when it stands among the labels that have followers (index <= n-3), otherwise the
// most frequent of those, rests last, the earliest among equals. Needs at least 3 labels.
QString chooseFallbackLabel(const QStringList& labels, PieceKey key);
