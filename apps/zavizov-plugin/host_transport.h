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
    int lastBlockSamples = 0;            // the length of the block before
};

// What a block must do before it plays.
enum class TransportChange
{
    None,    // playing on from where the last block ended (or still stopped)
    Started, // starts playing here: play from the position
    Jumped,  // was playing, now somewhere else: end the sounding notes, play from here
    Stopped, // was playing, now stopped: end the sounding notes
};

// A position differing from the expected one by more than this many samples, and by more
// than a tick (hosts that count in bars and beats give the beat to 1/1920, half a tick), is a
// jump; within both, the transport keeps its own count. A report that also changes the tempo may
// differ by as much as the last block drifted at the old tempo: a host reports a tempo change only
// at the start of a block.
constexpr double JUMP_TOLERANCE_SAMPLES = 2.0;
constexpr double JUMP_TOLERANCE_QUARTERS = 1.0 / 960.0;

// What an LV2 host's time:Position says, as far as it says it: the beat counts are in the
// host's beat unit (a quarter when it is 4).
struct MusicalTime
{
    std::optional<double> beat;           // beats since bar 1 (time:beat)
    std::optional<std::int64_t> bar;      // bars since bar 1 (time:bar)
    std::optional<double> barBeat;        // beats since the bar's start (time:barBeat)
    std::optional<double> beatsPerBar;    // time:beatsPerBar
    std::optional<double> beatUnit;       // time:beatUnit: 4 a quarter, 8 an eighth
    std::optional<double> beatsPerMinute; // time:beatsPerMinute
};

// The position in quarter notes since bar 1: the running beat where the host gives it, else
// its bar and beat in the bar (the bars before taken to be of the present length).
std::optional<double> quartersOf(const MusicalTime& time);

// The tempo in quarter notes per minute.
std::optional<double> quarterTempo(const MusicalTime& time);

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
