/*
 * Keeps a small ring of half-bar labels that the walk knows ahead of playback, so the editor can
 * later ask what sounds at a playhead position. noteWalkLabels feeds the ring from a piece
 * timeline between blocks. labelOfHalfBar searches it slot by slot. nowPlayingAt and nextLabelsAt
 * turn a position in quarters into a half-bar and read labels around it. A change of settings
 * clears the ring, so one piece's labels never answer for another's.
 */
#include "now_playing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
void record(LabelHistory& history, std::int64_t halfBar, int label)
{
    // Skips labels below zero or beyond int16, and half-bars already held, so a half-bar seen
    // twice keeps one slot. Otherwise it overwrites the oldest of the eight slots as the ring
    // wraps.
    if (label < 0 || label > std::numeric_limits<std::int16_t>::max() ||
        labelOfHalfBar(history, halfBar) >= 0)
        return;
    history.halfBars[history.next] = halfBar;
    history.labels[history.next] = static_cast<std::int16_t>(label);
    history.next = (history.next + 1) % LabelHistory::SIZE;
}
} // namespace

LabelHistory emptyLabelHistory()
{
    LabelHistory history;
    history.halfBars.fill(-1);
    history.labels.fill(-1);
    return history;
}

void noteWalkLabels(LabelHistory& history, const PieceTimeline& piece)
{
    if (!(history.settings == piece.settings))
    {
        history = emptyLabelHistory();
        history.settings = piece.settings;
    }
    if (piece.wholeLabels)
    {
        // A piece made whole knows every label: those of the half-bar it hands out next and
        // the one after.
        const std::vector<std::int16_t>& labels = *piece.wholeLabels;
        // The half-bar holding the next tick to be handed out.
        const std::int64_t next = piece.handedOutBefore / SEGMENT_TICKS;
        for (std::int64_t h = next; h < next + 2; ++h)
            if (h >= 0 && h < static_cast<std::int64_t>(labels.size()))
                record(history, h, labels[static_cast<std::size_t>(h)]);
        return;
    }
    const EventStream& stream = piece.stream;
    // A walk with no step left renders neither label it holds; with one, only the first.
    if (stream.stepsLeft == 0)
        return;
    // segmentStart is counted from the stream's baseTick, so the sum is an absolute tick and gives
    // the half-bar the older label names.
    const std::int64_t next = (stream.baseTick + stream.walk.segmentStart) / SEGMENT_TICKS;
    record(history, next, stream.walk.older);
    if (stream.stepsLeft != 1)
        record(history, next + 1, stream.walk.newer);
}

int labelOfHalfBar(const LabelHistory& history, std::int64_t halfBar)
{
    for (std::size_t i = 0; i < LabelHistory::SIZE; ++i)
        if (history.halfBars[i] == halfBar)
            return history.labels[i];
    return -1;
}

NowPlaying nowPlayingAt(const LabelHistory& history, const PieceTimeline& piece, double quarters,
                        bool playing)
{
    NowPlaying now;
    // Negative positions clamp to 0, and 3.7 quarters becomes quarter 3.
    const double whole = std::floor(std::max(0.0, quarters));
    now.quarter = static_cast<std::int32_t>(
        std::min(whole, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    now.label = static_cast<std::int16_t>(labelOfHalfBar(
        history, static_cast<std::int64_t>(whole) * TICKS_PER_QUARTER / SEGMENT_TICKS));
    // Without a generator the transposition stays 0.
    if (piece.stream.generator)
        now.transposition = static_cast<std::int8_t>(piece.stream.generator->transposition);
    now.playing = playing;
    return now;
}

NextLabels nextLabelsAt(const LabelHistory& history, double quarters)
{
    NextLabels next;
    const double whole = std::floor(std::max(0.0, quarters));
    const auto halfBar = static_cast<std::int64_t>(whole) * TICKS_PER_QUARTER / SEGMENT_TICKS;
    // Past int32 range it returns halfBar -1 with both labels -1.
    if (halfBar > std::numeric_limits<std::int32_t>::max())
        return next;
    next.halfBar = static_cast<std::int32_t>(halfBar);
    for (std::size_t i = 0; i < next.labels.size(); ++i)
        next.labels[i] = static_cast<std::int16_t>(
            labelOfHalfBar(history, halfBar + 1 + static_cast<std::int64_t>(i)));
    return next;
}
