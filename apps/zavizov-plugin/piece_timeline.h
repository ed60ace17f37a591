#pragma once

#include "generate/event_stream.h"
#include "midi/midi_vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <deque>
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
};

// The grid notes snap to when the timing is not humanised: a sixteenth note, in ticks.
constexpr std::int64_t STRAIGHT_GRID_TICKS = TICKS_PER_QUARTER / 4;

// A piece being played from some position on: its events handed out in order, by tick,
// generated only as far as they are asked for.
//
// Every piece owns its generator (inside its stream), so pieces in one process (two plugin
// instances in one host) never see each other's draws and share nothing that changes.
struct PieceTimeline
{
    PieceSettings settings;
    EventStream stream;              // the walk, with the piece's own generator
    std::deque<StreamEvent> pending; // final, not handed out, in tick order
    std::int64_t pulledThrough = -1; // tick of the last event taken from the stream
    bool streamEnded = false;
    std::int64_t handedOutBefore = 0; // every event before this tick was handed out or skipped
    std::vector<std::int64_t> straightShift; // per channel and note: the shift of the sounding note
};

// Starts a piece at its beginning, making every draw in the order `zavizov` makes it.
// Returns nothing when the corpus cannot be played (never for the built-in one).
std::optional<PieceTimeline> startPiece(const PieceSettings& settings);

// Moves on so that the next events handed out are those at `tick` or later (ticks, >= 0).
// Going back replays the walk from the start, since each step depends on all before it.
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
