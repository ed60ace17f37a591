#include "event_stream.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int NOTE_NUMBERS = 128;
constexpr std::uint8_t NOTE_OFF = 0x80;
constexpr std::uint8_t NOTE_ON = 0x90;

// Where `message` goes among the rendered messages: after every one of a time not later
// than its own, as a sequence that keeps equal times in insertion order places it. New
// messages nearly always belong at or near the end, so the search starts there.
void addRendered(EventStream& stream, const RenderedMessage& message)
{
    auto at = stream.rendered.end();
    while (at != stream.rendered.begin() && (at - 1)->time > message.time)
        --at;
    stream.rendered.insert(at, message);
}

// Hands one final message over, pairing as the file does: a note-on of a note that is
// still sounding gets a note-off of its own tick in front of it. A note-on of velocity 0
// ends its note.
void release(EventStream& stream, const RenderedMessage& message)
{
    const auto tick = stream.baseTick + static_cast<std::int64_t>(std::nearbyint(message.time));
    const std::uint8_t status = message.bytes[0];
    const int type = status & 0xF0;
    if (type == NOTE_ON || type == NOTE_OFF)
    {
        const bool noteOn = type == NOTE_ON && message.bytes[2] != 0;
        const auto key =
            static_cast<std::size_t>((status & 0x0F) * NOTE_NUMBERS + (message.bytes[1] & 0x7F));
        if (noteOn && stream.sounding[key])
            stream.ready.push_back(
                {tick,
                 {static_cast<std::uint8_t>(NOTE_OFF | (status & 0x0F)), message.bytes[1], 0}});
        stream.sounding[key] = noteOn;
    }
    stream.ready.push_back({tick, message.bytes});
}

// Every message up to `limit` (relative ticks) is final: later steps add nothing before it,
// and what they add at the same time goes after it.
void releaseUpTo(EventStream& stream, double limit)
{
    auto end = stream.rendered.begin();
    while (end != stream.rendered.end() && end->time <= limit)
        release(stream, *end++);
    stream.rendered.erase(stream.rendered.begin(), end);
}

// An endless walk would carry its segment start past the 32-bit tick range; before that,
// every held time and the segment start move down together, which keeps their order and,
// all being whole ticks, their sums.
void rebase(EventStream& stream)
{
    const std::int32_t shift = stream.walk.segmentStart;
    for (RenderedMessage& message : stream.rendered)
        message.time -= static_cast<double>(shift);
    stream.walk.segmentStart = 0;
    stream.baseTick += shift;
}

// A program's own rendering (WalkChoices::render) appends to the held messages, and each
// appended one then moves back to where addRendered would have put it, in the order they
// were made: the same list, without a copy through a list of its own or a shift of the
// tail per message.
void renderChosen(EventStream& stream, std::int32_t segmentStart, const QList<Variant>& variants)
{
    const std::size_t first = stream.rendered.size();
    stream.walk.choices->render(stream.walk.generator(), segmentStart, variants, stream.rendered);
    // Through plain pointers: a store of the messages' bytes could alias the vector's own,
    // which would make the compiler load them again at every step.
    RenderedMessage* const held = stream.rendered.data();
    RenderedMessage* const end = held + stream.rendered.size();
    for (RenderedMessage* next = held + first; next != end; ++next)
    {
        const RenderedMessage message = *next;
        if (next == held)
            continue;
        // The messages before `next` are in time order: one that goes before the first goes
        // before all, and otherwise the first stops the walk back without a bound check.
        if (held->time > message.time)
        {
            std::copy_backward(held, next, next + 1);
            *held = message;
            continue;
        }
        RenderedMessage* at = next;
        for (; (at - 1)->time > message.time; --at)
            *at = *(at - 1);
        *at = message;
    }
}

bool takeStep(EventStream& stream)
{
    const std::int32_t segmentStart = stream.walk.segmentStart;
    const int label = stream.walk.older; // the label this step plays, before the walk moves on
    const QList<Variant>* variants = stream.stepsLeft == 0 ? nullptr : advanceWalk(stream.walk);
    if (variants == nullptr)
    {
        stream.stepsLeft = 0;
        releaseUpTo(stream, std::numeric_limits<double>::infinity());
        return false;
    }
    if (stream.walk.choices != nullptr && stream.walk.choices->render)
        renderChosen(stream, segmentStart, *variants);
    else
    {
        Generator& generator = stream.walk.generator();
        const int index = renderVariantsTo(generator, segmentStart, *variants,
                                           [&stream](const RenderedMessage& message)
                                           { addRendered(stream, message); });
        if (index >= 0 && generator.segmentObserver)
            generator.segmentObserver(segmentStart, stream.walk.keys.texts[label], index,
                                      (*variants)[index]);
    }
    if (stream.stepsLeft > 0)
        --stream.stepsLeft;
    releaseUpTo(stream, stream.walk.segmentStart);
    if (stream.walk.segmentStart > stream.rebaseAbove)
        rebase(stream);
    return true;
}

// Once every ready event is handed out, takes walk steps until one more is ready; false
// when the walk has ended with none.
bool refill(EventStream& stream)
{
    if (stream.readyNext < stream.ready.size())
        return true;
    stream.ready.clear();
    stream.readyNext = 0;
    while (stream.ready.empty())
        if (!takeStep(stream) && stream.ready.empty())
            return false;
    return true;
}
} // namespace

std::optional<EventStream> startWalkStream(Generator& generator, std::int64_t stepCount)
{
    std::optional<WalkState> walk = startProgressionWalk(generator);
    if (!walk)
        return std::nullopt;
    EventStream stream;
    stream.walk = std::move(*walk);
    stream.stepsLeft = stepCount;
    return stream;
}

std::optional<EventStream> startEventStream(Generator& generator, std::int64_t stepCount)
{
    const int tempo = drawTempo(generator);
    std::optional<EventStream> stream = startWalkStream(generator, stepCount);
    if (stream)
        stream->tempo = tempo;
    return stream;
}

std::optional<StreamEvent> nextStreamEvent(EventStream& stream)
{
    if (!refill(stream))
        return std::nullopt;
    return stream.ready[stream.readyNext++];
}

std::span<const StreamEvent> nextStreamEvents(EventStream& stream)
{
    if (!refill(stream))
        return {};
    const std::span<const StreamEvent> batch(stream.ready.data() + stream.readyNext,
                                             stream.ready.size() - stream.readyNext);
    stream.readyNext = stream.ready.size();
    return batch;
}

void saveStream(const EventStream& stream, StreamCheckpoint& checkpoint)
{
    checkpoint.walk = walkCheckpoint(stream.walk);
    checkpoint.stepsLeft = stream.stepsLeft;
    checkpoint.rendered = stream.rendered;
    checkpoint.baseTick = stream.baseTick;
    checkpoint.ready.assign(stream.ready.begin() + static_cast<std::ptrdiff_t>(stream.readyNext),
                            stream.ready.end());
    checkpoint.sounding = stream.sounding;
}

void restoreStream(EventStream& stream, const StreamCheckpoint& checkpoint)
{
    restoreWalk(stream.walk, checkpoint.walk);
    stream.stepsLeft = checkpoint.stepsLeft;
    stream.rendered.assign(checkpoint.rendered.begin(), checkpoint.rendered.end());
    stream.baseTick = checkpoint.baseTick;
    stream.ready.assign(checkpoint.ready.begin(), checkpoint.ready.end());
    stream.readyNext = 0;
    stream.sounding = checkpoint.sounding;
}

void reserveStream(EventStream& stream, std::size_t messages)
{
    stream.rendered.reserve(messages);
    stream.ready.reserve(messages);
}

void collectStream(EventStream& stream, juce::MidiMessageSequence& sequence)
{
    for (std::span<const StreamEvent> batch = nextStreamEvents(stream); !batch.empty();
         batch = nextStreamEvents(stream))
        for (const StreamEvent& event : batch)
            sequence.addEvent(juce::MidiMessage(event.bytes[0], event.bytes[1], event.bytes[2],
                                                static_cast<double>(event.tick)));
}
