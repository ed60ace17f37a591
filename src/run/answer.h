#pragma once

#include "follow.h"
#include "harmony/streaming_labels.h"
#include "piece/piece_input.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// Answering a player: the player plays a phrase, and at a rest the answer is a phrase of the
// same length made from the player's own half-bars, chained as a remix of what was just
// played. As with the follower, times are ticks of the player's clock (PIECE_PPQ a quarter
// note, tick 0 the player's first note), and nothing here reads or writes a device: the
// answerer is a value told what the player did and asked what to play up to a time.

// No key down and no strike for this long ends a phrase: a half-bar at the player's tempo.
constexpr std::int64_t PHRASE_REST_TICKS = SEGMENT_TICKS;

// What an answer to a phrase plays, from its first half-bar's start.
struct PhraseAnswer
{
    QList<FollowNote> notes;    // by tick, note-offs first at equal ticks
    std::uint32_t nextSeed = 0; // where the run's draws stood after it
};

// The answer to `phrase` (its notes, tick 0 its first half-bar's start, every note ended),
// labelled `labels`, one per half-bar: a remix of it as long as it is, at its own key and
// with the remix's transition table and join choice over its half-bars, every choice drawn
// from a run seeded with `seed`. A phrase shorter than the walk needs is heard over again
// until it is long enough. Nothing when the phrase holds no note or too many.
std::optional<PhraseAnswer> answerPhrase(const QList<PieceNote>& phrase, const QStringList& labels,
                                         int microsecondsPerQuarter, std::uint32_t seed);

// An answer begun.
struct StartedAnswer
{
    std::int64_t start = 0;       // tick of its first half-bar, a half-bar boundary
    std::int64_t phraseStart = 0; // tick of the answered phrase's first half-bar
    std::int64_t halfBars = 0;    // its length, the phrase's
    QStringList labels;           // the phrase's, one per half-bar
};

struct Answerer
{
    std::uint32_t seed = 0; // the next answer's: each answer's draws go on from the one before
    int microsecondsPerQuarter = DEFAULT_MICROSECONDS_PER_QUARTER;
    StreamingLabeller labeller;
    QStringList heardLabels;                    // one per half-bar from tick 0, as heard
    QList<PieceNote> phrase;                    // the phrase being played; open notes end never
    std::optional<std::int64_t> phraseStart;    // its first half-bar
    std::int64_t lastTouch = 0;                 // its last strike or release
    Piece learnt;                               // every phrase answered, back to back
    QStringList learntLabels;                   // one per half-bar of `learnt`
    std::int64_t now = 0;                       // everything before has been played
    std::vector<Follower::Scheduled> scheduled; // the answer's notes not yet ended, by start
};

// What the answerer played over a stretch of time.
struct AnswerStep
{
    QList<FollowNote> notes; // by tick, note-offs first at equal ticks
    QList<StartedAnswer> answers;
};

// An answerer for a player at `microsecondsPerQuarter`, its draws from `seed`.
Answerer startAnswering(std::uint32_t seed, int microsecondsPerQuarter);

// The player strikes or releases a key at `tick`, no earlier than the last answerUpTo. A
// strike while an answer plays ends it there: the player has the word again.
void answerStrike(Answerer& answerer, std::int64_t tick, int pitch, int velocity);
void answerRelease(Answerer& answerer, std::int64_t tick, int pitch);

// Everything to play before `tick`.
AnswerStep answerUpTo(Answerer& answerer, std::int64_t tick);

// What the answerer has learnt, to remix later: a Standard MIDI File of its phrases back
// to back at the player's tempo, and its label text, one label a line. Empty before the
// first phrase is answered.
QByteArray learntMidiFile(const Answerer& answerer);
QByteArray learntLabelText(const Answerer& answerer);
