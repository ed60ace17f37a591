#pragma once

#include "generate/event_stream.h"
#include "midi/midi_vocabulary.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What decides a piece: the same settings give the same events, as `zavizov out.mid bars
// seed` writes them when the key is the seed's own and the timing humanised.
struct PieceSettings
{
    std::uint32_t seed = 0;
    std::int32_t bars = 100; // 0: endless; else 1..MAX_NBEATS
    std::optional<int> key;  // transposition in semitones, -4..+7; none: the seed's draw
    bool humanised = true;   // false: each note starts on the nearest sixteenth
    // A finite piece only (an endless one has no end to shape, and plays plain): the piece
    // with form, as `zavizov-play --form` plays it; and the piece performed, its dynamics,
    // sustain pedal and micro-timing as `zavizov-play --perform` plays them, on the piece's
    // own quarter grid (the host keeps the tempo: no tempo map, so no rubato).
    bool form = false;
    bool performed = false;

    bool operator==(const PieceSettings&) const = default;
};

// The grid notes snap to when the timing is not humanised: a sixteenth note, in ticks.
constexpr std::int64_t STRAIGHT_GRID_TICKS = TICKS_PER_QUARTER / 4;

struct PieceIndex;

// A piece being played from some position on: its events handed out in order, by tick,
// generated only as far as they are asked for.
//
// Every piece owns its generator (inside its stream), so pieces in one process (two plugin
// instances in one host) never see each other's draws and share nothing that changes. Once
// started and indexed, taking its events and seeking allocate nothing and build nothing.
struct PieceTimeline
{
    PieceSettings settings;
    EventStream stream; // the walk, with the piece's own generator
    // Final, not handed out, in tick order: from pendingFront to the end. The list keeps its
    // room; the handed-out front is dropped only when it is needed.
    std::vector<StreamEvent> pending;
    std::size_t pendingFront = 0;
    std::int64_t pulledThrough = -1; // tick of the last event taken from the stream
    bool streamEnded = false;
    std::int64_t handedOutBefore = 0; // every event before this tick was handed out or skipped
    // Per channel and note: how far the sounding note's start moved (within half a sixteenth).
    std::vector<std::int8_t> straightShift;
    std::shared_ptr<const PieceIndex> index; // none: seeks walk from the start or on
    // A piece made whole ahead (madeWhole): all its events in order, handed out from
    // `wholeNext`, and its label number per half-bar; the stream then has ended and only
    // says the piece's tempo and transposition. A seek is a binary search.
    std::shared_ptr<const std::vector<StreamEvent>> whole;
    std::shared_ptr<const std::vector<std::int16_t>> wholeLabels;
    std::size_t wholeNext = 0;
};

// Whether a piece of `settings` is made whole when it starts: form and performance shape
// the piece as a whole, so a finite piece with either is made at once, away from the audio
// thread; an endless one plays plain.
inline bool madeWhole(const PieceSettings& settings)
{
    return settings.bars > 0 && (settings.form || settings.performed);
}

// Everything a piece changes as it goes, saved where every event before `handedOutBefore`
// was handed out or skipped.
struct TimelineCheckpoint
{
    StreamCheckpoint stream;
    std::vector<StreamEvent> pending;
    std::int64_t pulledThrough = -1;
    bool streamEnded = false;
    std::int64_t handedOutBefore = 0;
    std::vector<std::int8_t> straightShift; // empty for a humanised piece
};

// Checkpoints of a piece at ticks 0, ticksApart, 2 x ticksApart, ..., as many as fit in a bounded
// number: a whole finite piece, and the first ENDLESS_INDEX_BARS bars of an endless one. A seek
// restores the last checkpoint at or before its tick and walks on from there.
struct PieceIndex
{
    std::int64_t ticksApart = 0;
    std::vector<TimelineCheckpoint> checkpoints;
};

// The most checkpoints an index keeps, and the fewest half-bars between two: a longer piece
// spaces them further apart.
constexpr std::size_t MAX_PIECE_CHECKPOINTS = 4096;
constexpr std::int64_t MIN_HALF_BARS_APART = 32;

// How far an endless piece is indexed; a seek beyond walks on from the last checkpoint.
constexpr std::int64_t ENDLESS_INDEX_BARS = 65536;

struct Corpus;

// The built-in corpus, read on the first call; nothing when it cannot be played.
const Corpus* playableBuiltInCorpus();

// Starts a piece at its beginning, making every draw in the order `zavizov` makes it.
// Returns nothing when the corpus cannot be played (never for the built-in one).
std::optional<PieceTimeline> startPiece(const PieceSettings& settings);

// Builds the index of a piece of `settings` by walking a piece of its own from the start: the
// work of every later seek, done ahead, away from any thread that must not wait. Returns
// nothing where startPiece does, and when `cancel` is set before it is done.
std::shared_ptr<const PieceIndex> indexPiece(const PieceSettings& settings,
                                             const std::atomic<bool>* cancel = nullptr);

// Gives a piece at its start its index, and the room every later seek restores into, so that
// no seek allocates.
void attachIndex(PieceTimeline& piece, std::shared_ptr<const PieceIndex> index);

// Moves on so that the next events handed out are those at `tick` or later (ticks, >= 0).
// With an index, from its last checkpoint at or before `tick` (or from where the piece stands,
// when that is nearer); without one, going back replays the walk from the start, since each
// step depends on all before it.
void seekPiece(PieceTimeline& piece, std::int64_t tick);

// Whether `event` strikes a note, whether it ends one (either form of note-off), and the
// note it concerns as channel * 128 + note number.
inline bool isNoteOn(const StreamEvent& event)
{
    return (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] > 0;
}

inline bool isNoteOff(const StreamEvent& event)
{
    return (event.bytes[0] & 0xF0) == 0x80 ||
           ((event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] == 0);
}

inline std::size_t noteKey(const StreamEvent& event)
{
    return static_cast<std::size_t>((event.bytes[0] & 0x0F) * 128 + (event.bytes[1] & 0x7F));
}

// Appends to `out`, in order, every event not yet handed out whose tick lies before
// `endTick`. Events may be asked for in any slices; each is handed out once.
void takeEventsBefore(PieceTimeline& piece, double endTick, std::vector<StreamEvent>& out);

// The piece's own tempo in microseconds per quarter note (the seed's tempo draw).
int pieceTempo(const PieceTimeline& piece);
