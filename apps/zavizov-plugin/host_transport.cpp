#include "host_transport.h"

#include <cmath>

namespace
{
constexpr double SECONDS_PER_MINUTE = 60.0;

double quartersPerSample(double bpm, double sampleRate)
{
    return bpm / (SECONDS_PER_MINUTE * sampleRate);
}

void reanchor(OwnTransport& transport, double quarters, double bpm)
{
    transport.anchorQuarters = quarters;
    transport.bpm = bpm;
    transport.samplesSinceAnchor = 0;
}
} // namespace

double quartersAt(const OwnTransport& transport, double samples, double sampleRate)
{
    return transport.anchorQuarters +
           (static_cast<double>(transport.samplesSinceAnchor) + samples) *
               quartersPerSample(transport.bpm, sampleRate);
}

double samplesUntil(const OwnTransport& transport, double quarters, double sampleRate)
{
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
    const double quarters = host->quarters.value_or(expected);
    const bool wasPlaying = transport.playing;
    transport.playing = host->playing;
    if (!host->playing)
    {
        reanchor(transport, quarters, bpm);
        return wasPlaying ? TransportChange::Stopped : TransportChange::None;
    }
    const double tolerance = JUMP_TOLERANCE_SAMPLES * quartersPerSample(transport.bpm, sampleRate);
    const bool moved = std::abs(quarters - expected) > tolerance;
    reanchor(transport, quarters, bpm);
    if (!wasPlaying)
        return TransportChange::Started;
    return moved ? TransportChange::Jumped : TransportChange::None;
}

void advanceBlock(OwnTransport& transport, int samples)
{
    if (transport.playing)
        transport.samplesSinceAnchor += samples;
}
