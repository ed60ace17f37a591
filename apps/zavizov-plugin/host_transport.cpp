/*
 * Keeps the plugin's own transport position in quarter notes from an anchor and a sample count,
 * and converts LV2 bar and beat reports into quarter notes. followHost decides at each block's
 * start whether the host's report is a start, a stop, a jump or nothing. advanceBlock then moves
 * the count on by the block's length.
 */
#include "host_transport.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double SECONDS_PER_MINUTE = 60.0;

double quartersPerSample(double bpm, double sampleRate)
{
    // At 120 bpm and 48000 Hz: 120 / (60 × 48000) = 1/24000 quarter per sample.
    return bpm / (SECONDS_PER_MINUTE * sampleRate);
}

void reanchor(OwnTransport& transport, double quarters, double bpm)
{
    transport.anchorQuarters = quarters;
    transport.bpm = bpm;
    transport.samplesSinceAnchor = 0;
}
} // namespace

namespace
{
constexpr double QUARTER_UNIT = 4.0;

double quartersPerBeat(const MusicalTime& time)
{
    const double unit = time.beatUnit.value_or(QUARTER_UNIT);
    // Unit 8 gives 4 / 8 = 0.5 quarters a beat; a zero or negative unit counts as 1.
    return unit > 0.0 ? QUARTER_UNIT / unit : 1.0;
}
} // namespace

std::optional<double> quartersOf(const MusicalTime& time)
{
    if (time.beat)
        return *time.beat * quartersPerBeat(time);
    if (time.bar && time.barBeat && time.beatsPerBar)
        return (static_cast<double>(*time.bar) * *time.beatsPerBar + *time.barBeat) *
               quartersPerBeat(time);
    return std::nullopt;
}

std::optional<double> quarterTempo(const MusicalTime& time)
{
    // The negated test also rejects NaN.
    if (!time.beatsPerMinute || !(*time.beatsPerMinute > 0.0))
        return std::nullopt;
    return *time.beatsPerMinute * quartersPerBeat(time);
}

double quartersAt(const OwnTransport& transport, double samples, double sampleRate)
{
    return transport.anchorQuarters +
           (static_cast<double>(transport.samplesSinceAnchor) + samples) *
               quartersPerSample(transport.bpm, sampleRate);
}

double samplesUntil(const OwnTransport& transport, double quarters, double sampleRate)
{
    // Inverts quartersAt.
    return (quarters - transport.anchorQuarters) / quartersPerSample(transport.bpm, sampleRate) -
           static_cast<double>(transport.samplesSinceAnchor);
}

TransportChange followHost(OwnTransport& transport, const std::optional<HostPosition>& host,
                           double sampleRate, double fallbackBpm)
{
    if (!host)
        return TransportChange::None;
    const double bpm = host->bpm && *host->bpm > 0.0 ? *host->bpm : fallbackBpm;
    const double expected = quartersAt(transport, 0.0, sampleRate);
    // With no position reported, quarters equals expected, so off is 0 and nothing counts as a
    // jump.
    const double quarters = host->quarters.value_or(expected);
    const bool wasPlaying = transport.playing;
    transport.playing = host->playing;
    if (!host->playing)
    {
        // A stopped transport anchors at the reported position, so a later start plays from there.
        reanchor(transport, quarters, bpm);
        return wasPlaying ? TransportChange::Stopped : TransportChange::None;
    }
    // The last block, run at the old tempo where the host may have changed it within.
    const double drift =
        static_cast<double>(transport.lastBlockSamples) *
        std::abs(quartersPerSample(bpm, sampleRate) - quartersPerSample(transport.bpm, sampleRate));
    // At 120 bpm and 48000 Hz, 2 samples is 1/12000 quarter, below 1/960, so the resolution is
    // 1/960.
    const double resolution =
        std::max(JUMP_TOLERANCE_SAMPLES * quartersPerSample(transport.bpm, sampleRate),
                 JUMP_TOLERANCE_QUARTERS);
    const double off = std::abs(quarters - expected);
    const bool moved = off > resolution + drift;
    // Within the host's resolution the transport's own count is the truer: a host that gives
    // its position to 1/1920 beat at every block (Ardour) would otherwise move each block's
    // notes by as much. Past it (a tempo change the host reported a block late), the host's.
    reanchor(transport, wasPlaying && off <= resolution ? expected : quarters, bpm);
    if (!wasPlaying)
        return TransportChange::Started;
    return moved ? TransportChange::Jumped : TransportChange::None;
}

void advanceBlock(OwnTransport& transport, int samples)
{
    // Recorded even while stopped, because the next report's drift allowance uses it.
    transport.lastBlockSamples = samples;
    if (transport.playing)
        transport.samplesSinceAnchor += samples;
}
