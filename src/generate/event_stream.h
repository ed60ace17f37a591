#pragma once

#include "corpus/segment_table.h"
#include "midi/midi_vocabulary.h"
#include "progression_walk.h"
#include "segment_renderer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The last segment start an unbroken walk reaches: past it the next segment would not fit
// the signed 32-bit ticks of the walk.
constexpr std::int32_t LAST_SEGMENT_START =
    std::numeric_limits<std::int32_t>::max() - SEGMENT_TICKS;

// One channel message of the live stream at its tick.
struct StreamEvent
{
    std::int64_t tick;                 // ticks from the start of the piece, >= 0
    std::array<std::uint8_t, 3> bytes; // status, note number, velocity

    bool isNoteOn() const { return isNoteOnMessage(bytes[0], bytes[2]); }
    bool isNoteOff() const { return isNoteOffMessage(bytes[0], bytes[2]); }
    bool isSustain() const { return isSustainMessage(bytes[0], bytes[1]); }
};

// The walk taken step by step for a player: the events that `zavizov` would write into its
// file, handed out in file order (the second-strike note-offs included) while the walk goes
// on, with only a window of rendered events held ahead of the one handed out last. Both
// lists keep their room from one half-bar to the next: once they have grown to the widest
// half-bar, a step allocates nothing.
struct EventStream
{
    // The generator the walk draws from, when the stream owns it (a run's stream does); a
    // stream started on a generator its caller keeps leaves this empty.
    std::unique_ptr<Generator> generator;
    WalkState walk;
    std::int64_t stepsLeft = 0; // walk steps still to take; < 0: endless
    int tempo = 0;              // microseconds per quarter note
    // Not yet final, in time order, those of equal time in the order they were rendered;
    // times relative to baseTick.
    std::vector<RenderedMessage> rendered;
    std::int64_t baseTick = 0;                     // piece tick of time 0 in `rendered`
    std::vector<StreamEvent> ready;                // final and paired, in file order
    std::size_t readyNext = 0;                     // the first of `ready` not handed out
    std::bitset<16 * 128> sounding;                // per channel and note: struck, not released
    std::int32_t rebaseAbove = LAST_SEGMENT_START; // segment start past which times move down
};

// Everything a stream changes as it goes: its walk's checkpoint, and the events it holds
// rendered and made final but not yet handed out. Restored into a stream of the same run, the
// stream hands out from there exactly the events the saved one handed out after saving.
struct StreamCheckpoint
{
    WalkCheckpoint walk;
    std::int64_t stepsLeft = 0;
    std::vector<RenderedMessage> rendered;
    std::int64_t baseTick = 0;
    std::vector<StreamEvent> ready; // final, not yet handed out
    std::bitset<16 * 128> sounding;
};

// Saves where `stream` stands into `checkpoint`.
void saveStream(const EventStream& stream, StreamCheckpoint& checkpoint);

// Puts `stream` back where `checkpoint` was saved. `stream` must be a stream of the same run
// (corpus, seed and choices). It allocates nothing where the stream's lists have room for
// the checkpoint's (reserveStream) and the checkpoint was saved from a stream of that run.
void restoreStream(EventStream& stream, const StreamCheckpoint& checkpoint);

// Gives the stream's lists room for `messages` held messages each, so that neither a step
// nor a restore needs to grow them.
void reserveStream(EventStream& stream, std::size_t messages);

// The walk steps an endless stream takes: as many as it is asked for.
constexpr std::int64_t ENDLESS_STEPS = -1;

// Starts the walk as a stream on a generator whose corpus tables are built: makes the
// walk's two starting draws and nothing else. `stepCount` walk steps follow, or endless
// ones for ENDLESS_STEPS. Returns nothing, drawing nothing, when the label list is empty.
// The generator must outlive the stream and stay in place.
std::optional<EventStream> startWalkStream(Generator& generator, std::int64_t stepCount);

// Starts the stream of a run whose generator has its corpus tables built and transposition
// drawn: makes the tempo draw and the walk's two starting draws, exactly where `zavizov`
// makes them. `stepCount` walk steps follow (2 x Nbeats), or endless ones for
// ENDLESS_STEPS. Returns nothing when the label list is empty. The generator must outlive
// the stream and stay in place.
std::optional<EventStream> startEventStream(Generator& generator, std::int64_t stepCount);

// The next event of the piece, taking walk steps as needed, or nothing once the walk has
// ended and every event has been handed out. Events come in the order and with the ticks
// they have in the file, where a note struck again while it sounds is first ended by a
// note-off (velocity 0) at the new strike's tick. Only channel messages are handed out: the
// tempo lives in `tempo`.
std::optional<StreamEvent> nextStreamEvent(EventStream& stream);

// nextStreamEvent for a caller that takes events by the batch: every event the walk has
// made final and not yet handed out, taking walk steps until there is one; empty once the
// walk has ended and every event has been handed out. The events are handed out by the
// call, in file order; the span lasts until the next call.
std::span<const StreamEvent> nextStreamEvents(EventStream& stream);

// Every event the stream has still to hand out, added to `sequence` at its tick in file
// order (each goes after those already at its tick): a sequence is a collected stream,
// paired as the file is. The stream must have an end.
void collectStream(EventStream& stream, juce::MidiMessageSequence& sequence);
