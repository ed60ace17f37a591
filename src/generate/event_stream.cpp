#include "event_stream.h"

#include "output/midi_output.h"

#include <cmath>

namespace
{
constexpr int NOTE_NUMBERS = 128;

std::size_t noteKey(const juce::MidiMessage& message)
{
    return static_cast<std::size_t>((message.getChannel() - 1) * NOTE_NUMBERS +
                                    message.getNoteNumber());
}

StreamEvent streamEvent(std::int64_t tick, const juce::MidiMessage& message)
{
    const juce::uint8* data = message.getRawData();
    return {tick, {data[0], data[1], data[2]}};
}

// Hands one final event over, pairing as the file does: a note-on of a note that is still
// sounding gets a note-off of its own tick in front of it.
void release(EventStream& stream, const juce::MidiMessage& message)
{
    if (message.getRawDataSize() != 3 || message.isMetaEvent() || message.isSysEx())
        return;
    const auto tick =
        stream.baseTick + static_cast<std::int64_t>(std::nearbyint(message.getTimeStamp()));
    const bool noteOn = message.isNoteOn();
    if (noteOn || message.isNoteOff())
    {
        const std::size_t key = noteKey(message);
        if (noteOn && stream.sounding[key])
            stream.ready.push_back(streamEvent(
                tick, juce::MidiMessage::noteOff(message.getChannel(), message.getNoteNumber())));
        stream.sounding[key] = noteOn;
    }
    stream.ready.push_back(streamEvent(tick, message));
}

// Every event up to `limit` (relative ticks) is final: later steps add nothing before it,
// and what they add at the same time goes after it.
void releaseUpTo(EventStream& stream, double limit)
{
    int count = 0;
    while (count < stream.rendered.getNumEvents() &&
           stream.rendered.getEventPointer(count)->message.getTimeStamp() <= limit)
        release(stream, stream.rendered.getEventPointer(count++)->message);
    for (int i = count; --i >= 0;)
        stream.rendered.deleteEvent(i, false);
}

// An endless walk would carry its segment start past the 32-bit tick range; before that,
// every held time and the segment start move down together, which keeps their order and,
// all being whole ticks, their sums.
void rebase(EventStream& stream)
{
    const std::int32_t shift = stream.walk.segmentStart;
    stream.rendered.addTimeToMessages(-static_cast<double>(shift));
    stream.walk.segmentStart = 0;
    stream.baseTick += shift;
}

bool takeStep(EventStream& stream)
{
    if (stream.stepsLeft == 0 || !takeWalkStep(stream.walk, stream.rendered))
    {
        stream.stepsLeft = 0;
        releaseUpTo(stream, std::numeric_limits<double>::infinity());
        return false;
    }
    if (stream.stepsLeft > 0)
        --stream.stepsLeft;
    releaseUpTo(stream, stream.walk.segmentStart);
    if (stream.walk.segmentStart > stream.rebaseAbove)
        rebase(stream);
    return true;
}
} // namespace

std::optional<EventStream> startEventStream(std::int64_t stepCount)
{
    EventStream stream;
    stream.rendered = createOutputSequence();
    stream.tempo = static_cast<int>(std::lround(
        stream.rendered.getEventPointer(0)->message.getTempoSecondsPerQuarterNote() * 1e6));
    std::optional<WalkState> walk = startProgressionWalk();
    if (!walk)
        return std::nullopt;
    stream.walk = std::move(*walk);
    stream.stepsLeft = stepCount;
    return stream;
}

std::optional<StreamEvent> nextStreamEvent(EventStream& stream)
{
    while (stream.ready.empty())
        if (!takeStep(stream) && stream.ready.empty())
            return std::nullopt;
    const StreamEvent event = stream.ready.front();
    stream.ready.pop_front();
    return event;
}
