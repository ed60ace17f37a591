#pragma once

#include "run/own_piece.h"
#include "run/run.h"

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// One half-bar the walk chose: where it starts, its label and which of the label's
// variants was played (-1 where the label has none and the half-bar is silent).
struct GridSegment
{
    std::int32_t start = 0; // ticks, a multiple of SEGMENT_TICKS
    QString label;
    int variant = 0; // index into the label's variants, in piece order; -1 for a form's
                     // held last chord
};

// One note as the walk placed it before its timing was loosened: the variant's note at
// the segment's start, transposed by the run's transposition, as loud as the run plays it.
struct GridNote
{
    double onset = 0;    // ticks from the piece's start
    int pitch = 0;       // note number as written to the file, 0..127
    double duration = 0; // ticks
    int velocity = 0;    // 1..127
    int segment = 0;     // index into RunGrid::segments
};

// What a run of the generator chose, and the file it wrote.
struct RunGrid
{
    int transposition = 0;                // semitones
    int microsPerQuarter = 0;             // the run's tempo
    int quarterTicks = TICKS_PER_QUARTER; // ticks of a quarter note in the run's file
    int meterNumerator = 4;               // the file's time signature (4/4 where it has none)
    int meterDenominator = 4;             //
    std::pair<int, bool> sourceKey;       // the key of the piece the segments come from
    bool remix = false;                   // a remix's key signature is the file's own
    std::vector<GridSegment> segments;    // in time order, one per walk step
    std::vector<GridNote> notes;          // by segment, then in the variant's order
    juce::MidiMessageSequence performed;  // the run's own sequence, jitter and all
};

// How a remix's run differs from zavizov's: its own choices of half-bar and loudness
// unless plain, and the tempo it writes.
struct RemixWalk
{
    bool plain = false;
    std::optional<int> microsPerQuarter; // --tempo; else the piece's own (the seed's if plain)
};

// Runs the generator's draws exactly as the program that writes the piece makes them:
// `zavizov OUT Nbeats seed` when `own` is null, `zavizov-remix PIECE OUT Nbeats seed`
// (with `remix` as its options) over the prepared piece otherwise. Resets the run-wide
// tables first, so it may be called again in one process. `choices` may set the key (a
// transposition) and the tempo in place of the seed's. Returns nothing when the built-in
// corpus fails its check (never for a shipped build). Nbeats is not limited here: callers
// refuse lengths the generator refuses.
std::optional<RunGrid> walkRun(std::int32_t Nbeats, std::uint32_t seed, const OwnPiece* own,
                               const RunChoices& choices = {}, const RemixWalk& remix = {});

// The built-in corpus, for a key's transposition; nothing when it fails its check.
std::optional<Corpus> builtInCorpus();

// The key signature (sharps above 0, flats below) of the major key of `own`, or of the
// relative major of its minor key, as the harmony analysis finds it.
int pieceKeyFifths(const OwnPiece& own);
