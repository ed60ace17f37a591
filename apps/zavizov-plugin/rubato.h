#pragma once

#include "generate/event_stream.h"
#include "perform/performance.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// A performance's rubato on the host's timeline. The host's tempo is the performance's base:
// the performance's tempo map is scaled so that its mean tempo over the piece before the final
// ritardando equals the host's, and each event is played at the host quarter where that scaled
// performance has it. In quarters this does not depend on the host's tempo at all: an event at
// score tick t plays at host tick
//
//     H(t) = P(t) / r,    P(t) = the performed time of tick t under the tempo map,
//                         r    = P(R) / R, R the tick where the final ritardando begins
//
// (a piece too short to have a body before its ritardando takes r from its first tempo). So the
// rubato only lends and pays back time until R, which falls on the host's own beat, and the
// ritardando and the fermata then take longer than their written bars. H is fixed once the
// piece is made, so a locate, a loop or any tempo map of the host meets the same events at the
// same host quarters.
struct RubatoClock
{
    std::vector<PerformedTempo> map; // the performance's, the first at tick 0
    std::vector<double> before;      // performed microseconds before each tempo of the map
    int quarterTicks = 960;
    double microsecondsPerTick = 0; // r: the host's tick in the performance's time
};

RubatoClock rubatoClock(const Performance& performance, int quarterTicks);

// H(t) for a score tick, and its inverse (the score tick playing at a host tick).
double hostTickOf(const RubatoClock& clock, double scoreTick);
double scoreTickOf(const RubatoClock& clock, double hostTick);

// The channel messages of a performed sequence (times in score ticks), each at the host tick
// H puts it on, rounded to the nearest; the sequence's order is kept.
std::vector<StreamEvent> rubatoEvents(const juce::MidiMessageSequence& performed,
                                      const RubatoClock& clock);

// The label of each host half-bar of `segmentTicks`, through `lastHostTick`: that of the score
// half-bar playing at its start (the last score half-bar's beyond the score's end).
std::vector<std::int16_t> rubatoLabels(const std::vector<std::int16_t>& scoreLabels,
                                       const RubatoClock& clock, std::int64_t segmentTicks,
                                       std::int64_t lastHostTick);
