/*
 * Builds a clock that carries score ticks onto the host's timeline through a performance's tempo
 * map, then uses it to place performed MIDI messages and half-bar labels there. rubatoClock must
 * run before the other functions: it gives the map a tempo at tick 0, sums the performed
 * microseconds before each tempo into `before`, and derives the host tick's length. hostTickOf
 * divides performed time by that length, and scoreTickOf inverts it by searching `before`.
 * rubatoEvents uses the forward direction and rubatoLabels the inverse.
 */
#include "rubato.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The map's last tempo at or before `tick` (the first where none is).
std::size_t tempoAt(const RubatoClock& clock, double tick)
{
    // upper_bound needs the map sorted by tick; it finds the first tempo after `tick`, so the one
    // before it is the tempo in force.
    const auto it = std::upper_bound(clock.map.begin(), clock.map.end(), tick,
                                     [](double t, const PerformedTempo& tempo)
                                     { return t < static_cast<double>(tempo.tick); });
    return it == clock.map.begin() ? 0
                                   : static_cast<std::size_t>(std::prev(it) - clock.map.begin());
}

double performedMicroseconds(const RubatoClock& clock, double tick)
{
    const std::size_t i = tempoAt(clock, tick);
    // Time grows linearly within one tempo's span: 480 ticks past a 500000-microsecond quarter at
    // 960 ticks a quarter add 250000 microseconds.
    return clock.before[i] + (tick - static_cast<double>(clock.map[i].tick)) *
                                 clock.map[i].microsecondsPerQuarter / clock.quarterTicks;
}
} // namespace

RubatoClock rubatoClock(const Performance& performance, int quarterTicks)
{
    RubatoClock clock;
    clock.quarterTicks = quarterTicks;
    clock.map = performance.tempos;
    // A default-constructed tempo is put at tick 0 so that every tick from 0 on has a tempo to
    // start from.
    if (clock.map.empty() || clock.map.front().tick != 0)
        clock.map.insert(clock.map.begin(), PerformedTempo{});
    double microseconds = 0;
    for (std::size_t i = 0; i < clock.map.size(); ++i)
    {
        // Each span is timed at the tempo that opens it: tempos at ticks 0 (500000) and 1920 give
        // before[1] = 1920 × 500000 / 960 = 1000000.
        if (i > 0)
            microseconds += static_cast<double>(clock.map[i].tick - clock.map[i - 1].tick) *
                            clock.map[i - 1].microsecondsPerQuarter / quarterTicks;
        clock.before.push_back(microseconds);
    }
    const auto body = static_cast<double>(performance.ritardandoStart);
    // A ritardandoStart of zero or less would divide by nothing, so the first tempo sets the host
    // tick instead.
    clock.microsecondsPerTick =
        body > 0 ? performedMicroseconds(clock, body) / body
                 : static_cast<double>(clock.map.front().microsecondsPerQuarter) / quarterTicks;
    return clock;
}

double hostTickOf(const RubatoClock& clock, double scoreTick)
{
    return performedMicroseconds(clock, scoreTick) / clock.microsecondsPerTick;
}

double scoreTickOf(const RubatoClock& clock, double hostTick)
{
    const double microseconds = hostTick * clock.microsecondsPerTick;
    // The last tempo whose start time is at or before these microseconds is the one playing then.
    const auto it = std::upper_bound(clock.before.begin(), clock.before.end(), microseconds);
    const auto i = it == clock.before.begin()
                       ? std::size_t{0}
                       : static_cast<std::size_t>(std::prev(it) - clock.before.begin());
    return static_cast<double>(clock.map[i].tick) + (microseconds - clock.before[i]) *
                                                        clock.quarterTicks /
                                                        clock.map[i].microsecondsPerQuarter;
}

std::vector<StreamEvent> rubatoEvents(const juce::MidiMessageSequence& performed,
                                      const RubatoClock& clock)
{
    std::vector<StreamEvent> events;
    events.reserve(static_cast<std::size_t>(performed.getNumEvents()));
    for (const auto* holder : performed)
    {
        const juce::MidiMessage& message = holder->message;
        // Only three-byte channel messages are kept; meta and SysEx events are left out.
        if (message.getRawDataSize() != 3 || message.isMetaEvent() || message.isSysEx())
            continue;
        const juce::uint8* bytes = message.getRawData();
        // Negative host ticks are clamped to 0, so no event lands before the start.
        const double tick = std::max(0.0, hostTickOf(clock, message.getTimeStamp()));
        events.push_back({std::llround(tick), {bytes[0], bytes[1], bytes[2]}});
    }
    // H never goes back, so rounding can only bring events to one tick, never reorder them.
    return events;
}

std::vector<std::int16_t> rubatoLabels(const std::vector<std::int16_t>& scoreLabels,
                                       const RubatoClock& clock, std::int64_t segmentTicks,
                                       std::int64_t lastHostTick)
{
    std::vector<std::int16_t> labels;
    if (scoreLabels.empty())
        return labels;
    // The half-bar starting exactly at lastHostTick is included: a segmentTicks of 1920 and a
    // lastHostTick of 3840 give three labels.
    for (std::int64_t h = 0; h * segmentTicks <= lastHostTick; ++h)
    {
        const double score = scoreTickOf(clock, static_cast<double>(h * segmentTicks));
        // Score positions before the first half-bar take label 0, and those past the last take the
        // last label.
        const auto half = static_cast<std::size_t>(
            std::clamp<double>(std::floor(score / static_cast<double>(segmentTicks)), 0.0,
                               static_cast<double>(scoreLabels.size() - 1)));
        labels.push_back(scoreLabels[half]);
    }
    return labels;
}
