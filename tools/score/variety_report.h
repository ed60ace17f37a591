#pragma once

#include "score/seam_report.h"

#include <cstdint>
#include <string>
#include <vector>

// How much a piece lives: how its loudness and register move from half-bar to half-bar,
// whether its top line goes somewhere, and whether its keys leave the seams silent. Half-bar
// k holds the notes struck in [1920 k, 1920 (k+1)); register figures take the pitches as
// given, so a caller undoes a run's transposition first.

// A top-line cluster: note-ons within this many ticks of the cluster's first note.
constexpr int64_t TOP_CLUSTER_TICKS = 50;
// Half-bars in one window of the bass drift.
constexpr int BASS_DRIFT_HALF_BARS = 16;
// C6: a half-bar "reaches high" when its highest note is this or above.
constexpr int HIGH_REGISTER_PITCH = 84;
// A hole: this many ticks or more with no key down, overlapping [seam - before, seam + after].
constexpr int64_t HOLE_MIN_TICKS = 40;
constexpr int64_t HOLE_BEFORE_SEAM_TICKS = 150;
constexpr int64_t HOLE_AFTER_SEAM_TICKS = 100;
// A velocity jump at a seam counts when the mean velocities differ by more than this.
constexpr double VARIETY_JUMP_LIMIT = 20.0;

// The figures of one piece. Shares of seams are kept as counts so that several pieces pool.
struct PieceVariety
{
    double velocitySd = 0;  // population sd of the non-empty half-bars' mean velocities
    int velocitySeams = 0;  // pairs of consecutive non-empty half-bars
    int velocityJumps = 0;  // of them, those whose means differ by more than 20
    double bassDrift = 0;   // semitones; 0 for a piece of fewer than 16 half-bars
    double highShare = 0;   // of the non-empty half-bars, those reaching C6, 0..1
    double returnShare = 0; // of the half-bars with a top line, those ending on its first
                            // pitch (two notes or more), 0..1
    double topAutocorr = 0; // lag-1 autocorrelation of the half-bars' mean top pitch; 0
                            // when the top line never changes register
    int holeSeams = 0;      // seams, 1920 k for k = 1 up to the last half-bar
    int holes = 0;          // of them, those with a hole
};

// The half-bars' top-line notes, in order of their note-ons: of each cluster its highest
// note, unless a higher note of an earlier cluster is still held 50 ticks after the
// cluster begins.
std::vector<SoundingNote> topLine(const std::vector<SoundingNote>& notes);

// Every figure of the piece made of `notes` (key down from onTick to offTick).
PieceVariety measureVariety(const std::vector<SoundingNote>& notes);

// Figures of several pieces: the per-piece figures summed (to be divided by `pieces`), the
// seam counts pooled.
struct VarietySums
{
    int pieces = 0;
    PieceVariety sum;
};

void addVariety(const PieceVariety& piece, VarietySums& sums);

// One row of the variety table: its value for the summed pieces and its goal.
struct VarietyRow
{
    const char* what;
    double value; // in the row's unit (a share in per cent)
    double goal;
    bool atLeast; // the goal is a floor, else a ceiling
    bool percent;

    bool met() const { return atLeast ? value >= goal : value <= goal; }
};

// The rows for `sums` (means over its pieces, pooled seam shares): velocity sd, velocity
// jumps over 20, bass drift, half-bars reaching C6, top lines ending where they began, top
// register autocorrelation, holes at seams. Empty for no pieces.
std::vector<VarietyRow> varietyRows(const VarietySums& sums);

// The table of rows against their goals, with a column for the generated pieces when
// `generated` holds any.
std::string formatVarietyTable(const VarietySums& reference, const VarietySums& generated);
