#pragma once

#include "generate/event_stream.h"
#include "midi/midi_vocabulary.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A note by channel (0..15) and note number, as the outputs release them.
using SoundingNote = ChannelNote;

// An output back-end, as the player drives it: one class for each (ALSA, JACK, FluidSynth,
// the dry run). Every time is in ticks of the piece; the output's own clock decides when an
// event sounds. An output releases what it holds when it goes.
class PlayOutput
{
  public:
    virtual ~PlayOutput() = default;
    // Where the notes go, for the user: port, connection, driver.
    virtual std::string description() const = 0;
    // Ticks of the piece played so far by the output's clock; below 0 before tick 0.
    virtual double playedTicks() = 0;
    // Sets the clock going once the first events are handed over, so that a slow start
    // cannot make them late.
    virtual void start() = 0;
    // Hands `events` (in tick order) to the output to sound at their ticks; returns how many
    // of the first it took, fewer than all when there is no room yet for the rest.
    virtual std::size_t schedule(std::span<const StreamEvent> events) = 0;
    // Drops what is scheduled and not yet played, ends every note in `sounding` (the
    // player's view; an output that knows better uses its own) and sends All Notes Off.
    virtual void silence(const std::vector<SoundingNote>& sounding) = 0;
    // Whether silence() uses the player's view; when not, the player keeps none, which
    // spares it a step per event.
    virtual bool usesPlayersSounding() const { return true; }
    // Makes the output ready to take events again after silence(), for a play that goes on
    // after a suspension. Its clock has run on meanwhile.
    virtual void resume() {}
    // Why the output can no longer play (its server went away), or nothing.
    virtual std::optional<std::string> failure() { return std::nullopt; }
};

// Set from a signal handler to stop playing.
extern std::atomic<bool> stopRequested;
// Set from a signal handler (SIGTSTP) to suspend the play: every sounding note ends before
// the process stops, and the piece goes on from where it was once the process continues.
extern std::atomic<bool> suspendRequested;

// Bars per progress line.
constexpr std::int64_t PROGRESS_BARS = 8;

// Plays `stream` of `bars` bars (0: endless) on `output`, keeping the output about a second
// ahead of its clock, until the stream ends or stopRequested; then silences the output.
// Unless `quiet`, prints "bar N of T played, M:SS.S" every PROGRESS_BARS bars and at the
// last bar ("bar N played" when endless), and "stopped at bar N, M:SS.S" when stopped.
// Returns the exit status: 0, or 1 (after one line on standard error) when the output
// failed. On suspendRequested it silences the output, calls `stopProcess` (which returns
// once the process continues), resumes the output and hands over again what had not played,
// every later event moved by the time the suspension lasted. Nothing handed over is dropped
// while the output has no room: the player waits for it, so an event goes out late rather
// than never.
// `barEnds`, when given, says where each bar ends in the stream's ticks (a performed
// stream's bars, whose tempo map is folded into its ticks); otherwise a bar is BAR_TICKS.
int playStream(EventStream& stream, PlayOutput& output, bool quiet, std::int64_t bars,
               const std::function<void()>& stopProcess = {},
               const std::vector<std::int64_t>& barEnds = {});
