#include "piece_timeline.h"

#include "form/form_walk.h"
#include "perform/performed_sequence.h"
#include "run/run.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace
{
constexpr std::size_t NOTE_KEYS = 16 * 128;

// Ticks the stream is read ahead of what is asked for, so that a straightened note that
// moves earlier is in place before the events it moves past are handed out.
constexpr std::int64_t STRAIGHT_LOOKAHEAD_TICKS = STRAIGHT_GRID_TICKS / 2 + 1;

// How far a skip reads the stream at a time: skipped events are dropped as it goes, so the
// pending list never holds more than a few half-bars.
constexpr std::int64_t SKIP_SLICE_TICKS = 4 * SEGMENT_TICKS;

// Room kept in the stream's lists and the pending list: far more than a few half-bars hold.
constexpr std::size_t HELD_EVENTS = 4096;

static_assert(STRAIGHT_GRID_TICKS / 2 <= 127, "a straightened note's shift fits in a byte");

// The embedded corpus, read once per process (reading it draws nothing) and only read after.
struct BuiltInCorpus
{
    bool playable = false;
    Corpus material;
};

const BuiltInCorpus& builtInCorpus()
{
    static const BuiltInCorpus builtIn = []
    {
        BuiltInCorpus loaded;
        loaded.playable = !loadEmbeddedCorpus(loaded.material).has_value();
        return loaded;
    }();
    return builtIn;
}

// A note-on moves to the nearest sixteenth (halves round up), its note-off by as much.
StreamEvent straightened(PieceTimeline& piece, StreamEvent event)
{
    if (isNoteOn(event))
    {
        const std::int64_t snapped =
            (event.tick + STRAIGHT_GRID_TICKS / 2) / STRAIGHT_GRID_TICKS * STRAIGHT_GRID_TICKS;
        piece.straightShift[noteKey(event)] = static_cast<std::int8_t>(snapped - event.tick);
        event.tick = snapped;
    }
    else if (isNoteOff(event))
        event.tick = std::max<std::int64_t>(0, event.tick + piece.straightShift[noteKey(event)]);
    return event;
}

// Makes room at the end of the pending list by dropping its handed-out front, when full.
void roomForOne(PieceTimeline& piece)
{
    if (piece.pending.size() < piece.pending.capacity() || piece.pendingFront == 0)
        return;
    piece.pending.erase(piece.pending.begin(),
                        piece.pending.begin() + static_cast<std::ptrdiff_t>(piece.pendingFront));
    piece.pendingFront = 0;
}

std::vector<StreamEvent>::iterator pendingBegin(PieceTimeline& piece)
{
    return piece.pending.begin() + static_cast<std::ptrdiff_t>(piece.pendingFront);
}

bool nonePending(const PieceTimeline& piece)
{
    return piece.pendingFront == piece.pending.size();
}

void popPending(PieceTimeline& piece)
{
    if (++piece.pendingFront == piece.pending.size())
    {
        piece.pending.clear();
        piece.pendingFront = 0;
    }
}

// After the pending events of its own tick, so equal ticks keep the stream's order.
void insertPending(PieceTimeline& piece, const StreamEvent& event)
{
    roomForOne(piece);
    const auto at =
        std::upper_bound(pendingBegin(piece), piece.pending.end(), event.tick,
                         [](std::int64_t t, const StreamEvent& e) { return t < e.tick; });
    piece.pending.insert(at, event);
}

// A note struck again ends where the new strike starts: moved by its own shift, its end
// could fall after the new strike, which would then be the note ended.
void pullBackEnd(PieceTimeline& piece, const StreamEvent& strike)
{
    for (auto it = piece.pending.end(); it != pendingBegin(piece);)
    {
        --it;
        if (isNoteOff(*it) && noteKey(*it) == noteKey(strike) && it->tick > strike.tick)
        {
            StreamEvent end = *it;
            end.tick = strike.tick;
            piece.pending.erase(it);
            insertPending(piece, end);
            return;
        }
    }
}

// Reads the stream until every event before `tick` (after straightening) is pending.
void readAhead(PieceTimeline& piece, std::int64_t tick)
{
    const std::int64_t through = piece.settings.humanised ? tick : tick + STRAIGHT_LOOKAHEAD_TICKS;
    if (piece.streamEnded || piece.pulledThrough >= through)
        return;
    while (piece.pulledThrough < through)
    {
        const std::optional<StreamEvent> next = nextStreamEvent(piece.stream);
        if (!next)
        {
            piece.streamEnded = true;
            return;
        }
        piece.pulledThrough = next->tick;
        if (piece.settings.humanised)
        {
            roomForOne(piece);
            piece.pending.push_back(*next);
        }
        else
        {
            const StreamEvent event = straightened(piece, *next);
            if (isNoteOn(event))
                pullBackEnd(piece, event);
            insertPending(piece, event);
        }
    }
}

void dropBefore(PieceTimeline& piece, std::int64_t tick)
{
    while (!nonePending(piece) && piece.pending[piece.pendingFront].tick < tick)
        popPending(piece);
}

void saveTimeline(const PieceTimeline& piece, TimelineCheckpoint& checkpoint)
{
    saveStream(piece.stream, checkpoint.stream);
    checkpoint.pending.assign(piece.pending.begin() +
                                  static_cast<std::ptrdiff_t>(piece.pendingFront),
                              piece.pending.end());
    checkpoint.pulledThrough = piece.pulledThrough;
    checkpoint.streamEnded = piece.streamEnded;
    checkpoint.handedOutBefore = piece.handedOutBefore;
    if (!piece.settings.humanised)
        checkpoint.straightShift = piece.straightShift;
}

void restoreTimeline(PieceTimeline& piece, const TimelineCheckpoint& checkpoint)
{
    restoreStream(piece.stream, checkpoint.stream);
    piece.pending.assign(checkpoint.pending.begin(), checkpoint.pending.end());
    piece.pendingFront = 0;
    piece.pulledThrough = checkpoint.pulledThrough;
    piece.streamEnded = checkpoint.streamEnded;
    piece.handedOutBefore = checkpoint.handedOutBefore;
    if (!checkpoint.straightShift.empty())
        std::copy(checkpoint.straightShift.begin(), checkpoint.straightShift.end(),
                  piece.straightShift.begin());
}

// Walks on from where the piece stands to `tick`, dropping what it passes.
void walkOn(PieceTimeline& piece, std::int64_t tick)
{
    for (std::int64_t reached = piece.handedOutBefore; reached < tick;)
    {
        reached = std::min(tick, reached + SKIP_SLICE_TICKS);
        readAhead(piece, reached);
        dropBefore(piece, reached);
        if (piece.streamEnded && nonePending(piece))
            break;
    }
    piece.handedOutBefore = std::max(piece.handedOutBefore, tick);
}
// Every event of a started plain piece, in order, and the label number of each half-bar as
// the walk renders it.
std::vector<StreamEvent> takeWholePiece(PieceTimeline& piece, std::vector<std::int16_t>& labels)
{
    std::vector<StreamEvent> events;
    const std::int64_t halfBars = 2 * std::int64_t{piece.settings.bars};
    labels.assign(static_cast<std::size_t>(halfBars), -1);
    const auto note = [&](std::int64_t halfBar, int label)
    {
        if (halfBar >= 0 && halfBar < halfBars && label >= 0 &&
            label <= std::numeric_limits<std::int16_t>::max())
            labels[static_cast<std::size_t>(halfBar)] = static_cast<std::int16_t>(label);
    };
    for (std::int64_t end = 0; !(piece.streamEnded && nonePending(piece));)
    {
        const EventStream& stream = piece.stream;
        if (stream.stepsLeft > 0)
        {
            const std::int64_t next = (stream.baseTick + stream.walk.segmentStart) / SEGMENT_TICKS;
            note(next, stream.walk.older);
            if (stream.stepsLeft != 1)
                note(next + 1, stream.walk.newer);
        }
        end += SEGMENT_TICKS;
        takeEventsBefore(piece, static_cast<double>(end), events);
    }
    return events;
}

// The piece's events performed: dynamics, pedal and micro-timing, at the ticks of the
// piece's own quarter grid (the tempo map is left out; the player keeps one tempo).
std::vector<StreamEvent> performedEvents(const std::vector<StreamEvent>& events,
                                         const PieceSettings& settings, int tempo,
                                         const FormedRun* form)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent(tempo), 0.0);
    for (const StreamEvent& event : events)
        sequence.addEvent(juce::MidiMessage(event.bytes[0], event.bytes[1], event.bytes[2],
                                            static_cast<double>(event.tick)));
    sequence.updateMatchedPairs();
    PerformSettings perform;
    perform.seed = settings.seed;
    perform.barTicks = BAR_TICKS;
    if (form != nullptr)
        perform.phraseEnds = form->plan.phraseEnds;
    const juce::MidiMessageSequence performed = performRun(sequence, perform);
    std::vector<StreamEvent> out;
    out.reserve(static_cast<std::size_t>(performed.getNumEvents()));
    for (const auto* holder : performed)
    {
        const juce::MidiMessage& message = holder->message;
        if (message.getRawDataSize() != 3 || message.isMetaEvent() || message.isSysEx())
            continue;
        const juce::uint8* bytes = message.getRawData();
        out.push_back({std::max<std::int64_t>(0, std::llround(message.getTimeStamp())),
                       {bytes[0], bytes[1], bytes[2]}});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const StreamEvent& a, const StreamEvent& b) { return a.tick < b.tick; });
    return out;
}

// A finite piece with form or performance, made whole: the walk (shaped when form is on)
// read to its end, then performed when performance is on.
std::optional<PieceTimeline> startWholePiece(const PieceSettings& settings, const Corpus& corpus)
{
    auto form = std::make_shared<FormedRun>();
    RunChoices choices;
    choices.transposition = settings.key;
    if (settings.form)
        choices.form = form.get();
    std::optional<EventStream> stream =
        runToStream(corpus, settings.seed, 2 * std::int64_t{settings.bars}, choices);
    if (!stream)
        return std::nullopt;
    PieceTimeline plain;
    plain.settings = settings;
    plain.straightShift.assign(NOTE_KEYS, 0);
    plain.stream = std::move(*stream);
    reserveStream(plain.stream, HELD_EVENTS);
    plain.pending.reserve(HELD_EVENTS);
    auto labels = std::make_shared<std::vector<std::int16_t>>();
    std::vector<StreamEvent> events = takeWholePiece(plain, *labels);
    if (settings.performed)
        events = performedEvents(events, settings, plain.stream.tempo,
                                 settings.form ? form.get() : nullptr);

    PieceTimeline piece;
    piece.settings = settings;
    piece.stream = std::move(plain.stream);
    piece.streamEnded = true;
    piece.whole = std::make_shared<const std::vector<StreamEvent>>(std::move(events));
    piece.wholeLabels = std::move(labels);
    return piece;
}
} // namespace

const Corpus* playableBuiltInCorpus()
{
    const BuiltInCorpus& builtIn = builtInCorpus();
    return builtIn.playable ? &builtIn.material : nullptr;
}

std::optional<PieceTimeline> startPiece(const PieceSettings& settings)
{
    PieceTimeline piece;
    piece.settings = settings;
    piece.straightShift.assign(NOTE_KEYS, 0);
    const BuiltInCorpus& builtIn = builtInCorpus();
    if (!builtIn.playable)
        return std::nullopt;
    if (madeWhole(settings))
        return startWholePiece(settings, builtIn.material);

    RunChoices choices;
    choices.transposition = settings.key;
    std::optional<EventStream> stream =
        runToStream(builtIn.material, settings.seed,
                    settings.bars == 0 ? ENDLESS_STEPS : 2 * std::int64_t{settings.bars}, choices);
    if (!stream)
        return std::nullopt;

    piece.stream = std::move(*stream);
    reserveStream(piece.stream, HELD_EVENTS);
    piece.pending.reserve(HELD_EVENTS);
    return piece;
}

std::shared_ptr<const PieceIndex> indexPiece(const PieceSettings& settings,
                                             const std::atomic<bool>* cancel)
{
    // A piece made whole seeks by binary search: it needs no checkpoints.
    if (madeWhole(settings))
        return std::make_shared<const PieceIndex>();
    std::optional<PieceTimeline> walker = startPiece(settings);
    if (!walker)
        return nullptr;
    const std::int64_t halfBars = 2 * (settings.bars == 0 ? ENDLESS_INDEX_BARS : settings.bars);
    const auto most = static_cast<std::int64_t>(MAX_PIECE_CHECKPOINTS);
    auto index = std::make_shared<PieceIndex>();
    index->ticksApart = std::max(MIN_HALF_BARS_APART, (halfBars + most - 1) / most) * SEGMENT_TICKS;
    for (std::int64_t tick = 0; tick <= halfBars * SEGMENT_TICKS; tick += index->ticksApart)
    {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return nullptr;
        walkOn(*walker, tick);
        saveTimeline(*walker, index->checkpoints.emplace_back());
        if (walker->streamEnded && nonePending(*walker))
            break;
    }
    return index;
}

void attachIndex(PieceTimeline& piece, std::shared_ptr<const PieceIndex> index)
{
    piece.index = std::move(index);
    if (!piece.index || piece.index->checkpoints.empty())
        return;
    // The lists a restore fills take their room the first time; the last checkpoint's are
    // the longest. The first checkpoint is the piece's start.
    restoreTimeline(piece, piece.index->checkpoints.back());
    restoreTimeline(piece, piece.index->checkpoints.front());
}

void seekPiece(PieceTimeline& piece, std::int64_t tick)
{
    if (piece.whole)
    {
        const std::vector<StreamEvent>& events = *piece.whole;
        piece.wholeNext = static_cast<std::size_t>(
            std::lower_bound(events.begin(), events.end(), tick,
                             [](const StreamEvent& e, std::int64_t t) { return e.tick < t; }) -
            events.begin());
        piece.handedOutBefore = tick;
        return;
    }
    const PieceIndex* index = piece.index.get();
    if (index != nullptr && !index->checkpoints.empty())
    {
        const auto last = static_cast<std::int64_t>(index->checkpoints.size()) - 1;
        const TimelineCheckpoint& nearest =
            index->checkpoints[static_cast<std::size_t>(std::min(last, tick / index->ticksApart))];
        if (tick < piece.handedOutBefore || nearest.handedOutBefore > piece.handedOutBefore)
            restoreTimeline(piece, nearest);
    }
    else if (tick < piece.handedOutBefore)
    {
        std::optional<PieceTimeline> restarted = startPiece(piece.settings);
        if (!restarted)
            return;
        piece = std::move(*restarted);
    }
    walkOn(piece, tick);
}

void takeEventsBefore(PieceTimeline& piece, double endTick, std::vector<StreamEvent>& out)
{
    if (endTick <= static_cast<double>(piece.handedOutBefore))
        return;
    // The whole ticks before endTick: up to and including ceil(endTick) - 1.
    const auto end = static_cast<std::int64_t>(std::ceil(endTick));
    if (piece.whole)
    {
        const std::vector<StreamEvent>& events = *piece.whole;
        for (; piece.wholeNext < events.size() && events[piece.wholeNext].tick < end;
             ++piece.wholeNext)
            out.push_back(events[piece.wholeNext]);
        piece.handedOutBefore = end;
        return;
    }
    readAhead(piece, end);
    while (!nonePending(piece) && piece.pending[piece.pendingFront].tick < end)
    {
        out.push_back(piece.pending[piece.pendingFront]);
        popPending(piece);
    }
    piece.handedOutBefore = end;
}

int pieceTempo(const PieceTimeline& piece)
{
    return piece.stream.tempo;
}
