#pragma once

#include "generate/generator.h"
#include "harmony/streaming_labels.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Following a player: the player's notes are labelled as they come, and the corpus plays the
// segment that bears the chord the player holds, from the beat on which it was struck. All
// times are in ticks of the player's clock, a beat BEAT_TICKS; the caller turns its own clock
// into them. Nothing here reads or writes a device: the follower is a value that is told
// what the player did and asked what to play up to a time.

// A strike waits this long for the rest of its chord before the chord is taken: a hand's
// keys of one chord land a few milliseconds apart. Counted in time, not in beats, so that
// the answer's delay (this and one period of the device) stays within 10 ms at any tempo.
constexpr int CHORD_GATHER_MICROSECONDS = 4200;

// The gathering time in whole ticks at `microsecondsPerQuarter`, never longer than
// CHORD_GATHER_MICROSECONDS unless one tick is: 8 ticks at 120 quarter notes a minute, 4 at
// 60, 26 at 400, 1 (3.1 ms) at 20.
std::int64_t chordGatherTicks(int microsecondsPerQuarter);

// A count-in's two strikes at least this far apart are two beats; nearer, one strike's keys.
constexpr int COUNT_IN_LEAST_MICROSECONDS = 100'000;

// The tempo of a count-in whose two beats are `microsecondsApart` apart, in microseconds per
// quarter note, when it lies within 20..400 quarter notes a minute (as --tempo takes it).
std::optional<int> tempoOfCountIn(std::int64_t microsecondsApart);

// The follower's gathering time where no tempo is given: 120 quarter notes a minute.
constexpr std::int64_t CHORD_GATHER_TICKS = 8;

// A chord taken no later than this after a beat starts is played from that beat, its
// segment's first notes sounding at once; one taken later waits for the next beat.
constexpr std::int64_t ON_BEAT_TICKS = BEAT_TICKS / 8;

// One note event to play; velocity 0 ends the note.
struct FollowNote
{
    std::int64_t tick;
    int pitch;
    int velocity;
};

// A segment the follower started.
struct FollowSegment
{
    BeatChord chord;       // the player's chord it plays
    QString label;         // the corpus label it is filed under
    int transposition = 0; // semitones added to its notes
    int variant = 0;       // index into the label's variants
    std::int64_t start = 0;
};

// A corpus label whose half-bar holds one chord, as the follower looks it up.
struct FollowLabel
{
    QString label;
    BeatChord chord; // its chord as a triad: root and Major, Minor, Diminished or Sus4
    int at = 0;      // its first half-bar in the corpus's label list
};

struct Follower
{
    Generator* generator = nullptr; // the run's: its segment table and its draws
    QStringList corpusLabels;       // one per half-bar, for what comes after a segment
    QList<FollowLabel> labels;      // corpus order, each once
    StreamingLabeller labeller;
    std::int64_t now = 0;                          // everything before has been played
    std::int64_t gatherTicks = CHORD_GATHER_TICKS; // a strike's wait for the rest of its chord
    std::int64_t decideAt = -1;      // when the chord of the last strike is taken, or -1
    std::optional<BeatChord> wanted; // taken mid-beat: played from the next beat
    std::optional<FollowSegment> playing;
    Variant playingNotes; // its notes, transposed
    struct Scheduled
    {
        std::int64_t on;
        std::int64_t off;
        int pitch;
        int velocity;
    };
    std::vector<Scheduled> scheduled; // notes not yet ended, by start
};

// What the follower played over a stretch of time.
struct FollowStep
{
    QList<FollowNote> notes;       // by tick, note-offs first at equal ticks
    QList<FollowSegment> segments; // started, in order
};

// A follower over the corpus installed in `generator` (openRun with transposition 0), whose
// labels are `corpusLabels`; the player's chords are named in `key`. `generator` must outlive
// it and stay in place.
Follower startFollowing(Generator& generator, const QStringList& corpusLabels, PieceKey key);

// The player strikes or releases a key at `tick`, no earlier than the last followUpTo.
void followStrike(Follower& follower, std::int64_t tick, int pitch, int velocity);
void followRelease(Follower& follower, std::int64_t tick, int pitch);

// Everything to play before `tick`.
FollowStep followUpTo(Follower& follower, std::int64_t tick);

// See what comes: the chord playing now and the next two the corpus has after its segment,
// transposed as it is; the names in the follower's key. Empty while nothing plays.
QStringList chordsInMind(const Follower& follower);

// The same chords as chordsInMind, unnamed.
QList<BeatChord> chordsInMindUnnamed(const Follower& follower);

// The chord of a label as the follower compares it with the player's (its place in the bar
// aside): nothing for a rest, a label whose beats differ, or a text that names no chord.
std::optional<BeatChord> followedChordOf(const QString& label);

// A chord as the follower compares it: its triad.
BeatChord triadOf(BeatChord chord);
