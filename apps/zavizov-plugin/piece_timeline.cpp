#include "piece_timeline.h"

#include "run/run.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr std::size_t NOTE_KEYS = 16 * 128;

// Ticks the stream is read ahead of what is asked for, so that a straightened note that
// moves earlier is in place before the events it moves past are handed out.
constexpr std::int64_t STRAIGHT_LOOKAHEAD_TICKS = STRAIGHT_GRID_TICKS / 2 + 1;

// How far a skip reads the stream at a time: skipped events are dropped as it goes.
constexpr std::int64_t SKIP_SLICE_TICKS = 1 << 20;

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
        piece.straightShift[noteKey(event)] = snapped - event.tick;
        event.tick = snapped;
    }
    else if (isNoteOff(event))
        event.tick = std::max<std::int64_t>(0, event.tick + piece.straightShift[noteKey(event)]);
    return event;
}

// After the pending events of its own tick, so equal ticks keep the stream's order.
void insertPending(PieceTimeline& piece, const StreamEvent& event)
{
    const auto at =
        std::upper_bound(piece.pending.begin(), piece.pending.end(), event.tick,
                         [](std::int64_t t, const StreamEvent& e) { return t < e.tick; });
    piece.pending.insert(at, event);
}

// A note struck again ends where the new strike starts: moved by its own shift, its end
// could fall after the new strike, which would then be the note ended.
void pullBackEnd(PieceTimeline& piece, const StreamEvent& strike)
{
    for (auto it = piece.pending.rbegin(); it != piece.pending.rend(); ++it)
        if (isNoteOff(*it) && noteKey(*it) == noteKey(strike) && it->tick > strike.tick)
        {
            StreamEvent end = *it;
            end.tick = strike.tick;
            piece.pending.erase(std::next(it).base());
            insertPending(piece, end);
            return;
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
            piece.pending.push_back(*next);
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
    while (!piece.pending.empty() && piece.pending.front().tick < tick)
        piece.pending.pop_front();
}
} // namespace

std::optional<PieceTimeline> startPiece(const PieceSettings& settings)
{
    PieceTimeline piece;
    piece.settings = settings;
    piece.straightShift.assign(NOTE_KEYS, 0);
    const BuiltInCorpus& builtIn = builtInCorpus();
    if (!builtIn.playable)
        return std::nullopt;

    RunChoices choices;
    choices.transposition = settings.key;
    std::optional<EventStream> stream =
        runToStream(builtIn.material, settings.seed,
                    settings.bars == 0 ? ENDLESS_STEPS : 2 * std::int64_t{settings.bars}, choices);
    if (!stream)
        return std::nullopt;

    piece.stream = std::move(*stream);
    return piece;
}

void seekPiece(PieceTimeline& piece, std::int64_t tick)
{
    if (tick < piece.handedOutBefore)
    {
        std::optional<PieceTimeline> restarted = startPiece(piece.settings);
        if (!restarted)
            return;
        piece = std::move(*restarted);
    }
    for (std::int64_t reached = piece.handedOutBefore; reached < tick;)
    {
        reached = std::min(tick, reached + SKIP_SLICE_TICKS);
        readAhead(piece, reached);
        dropBefore(piece, reached);
        if (piece.streamEnded && piece.pending.empty())
            break;
    }
    piece.handedOutBefore = std::max(piece.handedOutBefore, tick);
}

void takeEventsBefore(PieceTimeline& piece, double endTick, std::vector<StreamEvent>& out)
{
    if (endTick <= static_cast<double>(piece.handedOutBefore))
        return;
    // The whole ticks before endTick: up to and including ceil(endTick) - 1.
    const auto end = static_cast<std::int64_t>(std::ceil(endTick));
    readAhead(piece, end);
    while (!piece.pending.empty() && piece.pending.front().tick < end)
    {
        out.push_back(piece.pending.front());
        piece.pending.pop_front();
    }
    piece.handedOutBefore = end;
}

int pieceTempo(const PieceTimeline& piece)
{
    return piece.stream.tempo;
}
