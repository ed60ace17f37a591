#pragma once

#include "generate/event_stream.h"
#include "midi/midi_vocabulary.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A note by channel (0..15) and note number, as the outputs release them.
using SoundingNote = ChannelNote;

// An output back-end, as the player drives it. Every time is in ticks of the piece; the
// output's own clock decides when an event sounds.
struct PlayOutput
{
    // Where the notes go, for the user: port, connection, driver.
    std::string description;
    // Ticks of the piece played so far by the output's clock; below 0 before tick 0.
    std::function<double()> playedTicks;
    // Sets the clock going once the first events are handed over, so that a slow start
    // cannot make them late.
    std::function<void()> start;
    // Hands one event to the output to sound at its tick; false when there is no room yet.
    std::function<bool(const StreamEvent&)> schedule;
    // Drops what is scheduled and not yet played, ends every note in `sounding` (the
    // player's view; an output that knows better uses its own) and sends All Notes Off.
    std::function<void(const std::vector<SoundingNote>& sounding)> silence;
    // Why the output can no longer play (its server went away), or nothing.
    std::function<std::optional<std::string>()> failure;
};

// Set from a signal handler to stop playing.
extern std::atomic<bool> stopRequested;

// Bars per progress line.
constexpr std::int64_t PROGRESS_BARS = 8;

// Plays `stream` of `bars` bars (0: endless) on `output`, keeping the output about a second
// ahead of its clock, until the stream ends or stopRequested; then silences the output.
// Unless `quiet`, prints "bar N of T played, M:SS.S" every PROGRESS_BARS bars and at the
// last bar ("bar N played" when endless), and "stopped at bar N, M:SS.S" when stopped.
// Returns the exit status: 0, or 1 (after one line on standard error) when the output
// failed.
int playStream(EventStream& stream, const PlayOutput& output, bool quiet, std::int64_t bars);
