#pragma once

#include "midi/midi_vocabulary.h"
#include "score/piece_figures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the half-bars of a piece join: at every seam (tick 1920 k, between half-bar k-1 and
// half-bar k) the leap of the top and of the bass voice, the change of loudness and the
// harsh intervals that the old and the new notes sound together. A listener hears a seam
// over one of the limits below as patched together.

// The window before a seam in which the old half-bar's last top and bass notes are taken,
// and the wider one used when nothing sounds in it, in ticks.
constexpr int64_t SEAM_END_WINDOW_TICKS = 240;
constexpr int64_t SEAM_END_WIDER_WINDOW_TICKS = 480;
// The window after a seam in which the new half-bar's first top and bass notes are taken:
// it starts late enough that the program's jitter (0..49 ticks) has struck every note of
// the seam.
constexpr int64_t SEAM_START_FROM_TICKS = 50;
constexpr int64_t SEAM_START_TO_TICKS = 240;

// The limits: a top leap of more than 7 semitones, a bass leap of an octave or more, a
// change of mean velocity of more than 15, a harsh interval sounding 30 ticks or more.
constexpr int TOP_LEAP_LIMIT = 7;
constexpr int BASS_LEAP_LIMIT = 12;
constexpr double VELOCITY_JUMP_LIMIT = 15.0;
constexpr int64_t CLASH_MIN_TICKS = 30;

// One note as it sounds: key down from onTick to offTick (no pedal).
struct SoundingNote
{
    int64_t onTick = 0;
    int64_t offTick = 0;
    int pitch = 0;
    int velocity = 0;
};

// The notes of one half-bar of a piece and the half-bar of the reference piece they come
// from (-1 when none matches).
struct HalfBar
{
    std::vector<SoundingNote> notes;
    int source = -1;
};

struct SeamFigures
{
    std::optional<int> topLeap;  // semitones; nothing when either side has no note to take
    std::optional<int> bassLeap; // semitones; likewise
    double velocityJump = 0;     // difference of the mean note-on velocities; 0 if either is empty
    bool clash = false;          // a minor second, major seventh, minor ninth or tritone

    bool topOver() const { return topLeap && *topLeap > TOP_LEAP_LIMIT; }
    bool bassOver() const { return bassLeap && *bassLeap >= BASS_LEAP_LIMIT; }
    bool velocityOver() const { return velocityJump > VELOCITY_JUMP_LIMIT; }
    bool patched() const { return topOver() || bassOver() || velocityOver() || clash; }
};

// The seam at `boundaryTick` between the half-bar `before` and the half-bar `after`.
SeamFigures measureSeam(const HalfBar& before, const HalfBar& after, int64_t boundaryTick);

// Seams over each limit, out of `seams`.
struct SeamShares
{
    int seams = 0;
    int velocity = 0, top = 0, bass = 0, clash = 0, patched = 0;
};

void countSeam(const SeamFigures& seam, SeamShares& shares);

// Paired notes as they sound; a note without a note-off sounds DEFAULT_SOUNDING_TICKS.
constexpr int64_t DEFAULT_SOUNDING_TICKS = TICKS_PER_QUARTER;
std::vector<SoundingNote> soundingNotes(const std::vector<PairedNote>& notes);

// The half-bars of the reference piece: half-bar k holds the note-ons of ticks 1920 k up to
// 1920 (k+1), and is its own source. Half-bars run from 0 to that of the last note-on.
std::vector<HalfBar> referenceHalfBars(const std::vector<SoundingNote>& notes);

// The run's transposition of a piece the program made from `reference`, -4..7 semitones:
// the one under which most of its half-bars play a reference half-bar (see below).
int runTransposition(const std::vector<SoundingNote>& notes, const std::vector<HalfBar>& reference,
                     bool sameVelocity = true);

// The half-bars of a piece the program made from `reference`: cut like the reference, then
// each matched to the reference half-bar it plays, that is one with as many notes, each
// transposed by the run's one transposition (found as the one that matches most half-bars),
// of the same velocity (unless `sameVelocity` is false: a remix moves loudness), and struck
// 0..49 ticks after its place. The cut is right for pieces whose notes all start at least
// 50 ticks before the end of their half-bar.
std::vector<HalfBar> generatedHalfBars(const std::vector<SoundingNote>& notes,
                                       const std::vector<HalfBar>& reference,
                                       bool sameVelocity = true);

// How a remix walks its piece: the most times one half-bar of the piece plays running, the
// times a pair alternates beyond twice (x y x y x y, counted at each further half-bar), and
// which of the piece's half-bars it plays.
struct WalkFigures
{
    int longestRepeat = 0;
    int alternations = 0;
    std::vector<bool> played; // by the reference half-bar's index
};

// Adds the walk of `halfBars` (matched to their sources) to `figures`, whose `played` has
// one entry per reference half-bar.
void measureWalk(const std::vector<HalfBar>& halfBars, WalkFigures& figures);

// The top notes of `reference`: each note that no higher note sounds over as it is struck,
// counted by half-bar.
std::vector<int> topNotesByHalfBar(const std::vector<HalfBar>& reference);

// Measures every seam of `halfBars` into `shares`; when `listing` is given, appends one
// line for each patched seam, starting with `name`, naming the two source half-bars by
// their labels.
void measureSeams(const std::vector<HalfBar>& halfBars, const std::vector<std::string>& labels,
                  const std::string& name, SeamShares& shares, std::string* listing);

// How much of what sounds with the sustain pedal the keys hold by themselves, 0..1: the
// summed key durations of a track's notes over their summed durations when a note released
// while the pedal is down sounds on until the pedal comes up. 1 for a track without notes.
double keyShareOfPedalSound(const std::vector<RawEvent>& events);

// The table of shares, with a column for the generated pieces when `generated` counts any
// seam.
std::string formatSeamTable(const SeamShares& reference, const SeamShares& generated,
                            int generatedPieces);
