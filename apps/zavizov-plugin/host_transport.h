#pragma once

#include <cstdint>
#include <optional>

// What the host said about its transport at the start of one block.
struct HostPosition
{
    bool playing = false;
    std::optional<double> quarters; // position in quarter notes since bar 1
    std::optional<double> bpm;      // quarter notes per minute
};

// The plugin's own transport. Some hosts report the position only when it changes (LV2
// through JUCE's wrapper, when the host sends one), so between reports the transport runs
// on by each block's length at the last tempo; every report resets it. Positions are
// reckoned from an anchor, not summed block by block, so no rounding builds up.
struct OwnTransport
{
    bool playing = false;
    double anchorQuarters = 0.0;         // position at the anchor
    double bpm = 120.0;                  // quarter notes per minute, > 0
    std::int64_t samplesSinceAnchor = 0; // at the start of the current block
};

// What a block must do before it plays.
enum class TransportChange
{
    None,    // playing on from where the last block ended (or still stopped)
    Started, // starts playing here: play from the position
    Jumped,  // was playing, now somewhere else: end the sounding notes, play from here
    Stopped, // was playing, now stopped: end the sounding notes
};

// A position differing from the expected one by more than this many samples is a jump.
constexpr double JUMP_TOLERANCE_SAMPLES = 2.0;

// Applies the host's report (if any) at the start of a block; `fallbackBpm` serves while
// no host has given a tempo. Returns what changed.
TransportChange followHost(OwnTransport& transport, const std::optional<HostPosition>& host,
                           double sampleRate, double fallbackBpm);

// The position in quarter notes at `samples` past the current block's start.
double quartersAt(const OwnTransport& transport, double samples, double sampleRate);

// The sample offset from the current block's start of the moment `quarters` (fractional;
// may be negative for a moment already passed).
double samplesUntil(const OwnTransport& transport, double quarters, double sampleRate);

// Ends a block of `samples` samples: a playing transport moves on by its length.
void advanceBlock(OwnTransport& transport, int samples);
