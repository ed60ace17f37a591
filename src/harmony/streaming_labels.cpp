/*
 * Labels a piece's harmony live, beat by beat, by passing a growing note list ordered by start to
 * labelHalfBar. strike and release add and close notes, never before the first unheard tick.
 * hearUpTo labels each beat once its end has passed. forgetPast trims old notes while shifting the
 * cursor's indices. chordSoFar previews the current beat without moving anything.
 */
#include "streaming_labels.h"

#include "corpus/segment_table.h"

#include <algorithm>
#include <limits>

namespace
{
// Marks a note still held; forgetPast never drops one.
constexpr std::int64_t OPEN = std::numeric_limits<std::int64_t>::max();

// The first unlabelled tick: the half-bar's start, or its second beat once the first is heard.
std::int64_t heardUntil(const StreamingLabeller& labeller)
{
    return labeller.halfBar * SEGMENT_TICKS + (labeller.firstBeatHeard ? BEAT_TICKS : 0);
}

// Drops the notes no later beat can look at: ended, and further back than a step or the
// labeller's look-back reaches.
void forgetPast(StreamingLabeller& labeller)
{
    HalfBarCursor& cursor = labeller.cursor;
    const std::int64_t from = labeller.halfBar * SEGMENT_TICKS;
    qsizetype cut = std::max<qsizetype>(0, cursor.next - LABEL_NOTES_LOOKED_BACK);
    for (const qsizetype i : cursor.sounding)
        cut = std::min(cut, i);
    // Only a prefix can be removed, so the first note started within a beat before this half-bar,
    // or still held, ends the cut.
    for (qsizetype i = 0; i < cut; ++i)
        if (labeller.notes[i].start >= from - BEAT_TICKS || labeller.notes[i].soundEnd == OPEN)
        {
            cut = i;
            break;
        }
    if (cut == 0)
        return;
    labeller.notes.remove(0, cut);
    // Indices shift down by the cut so they still name the same notes.
    cursor.next -= cut;
    for (qsizetype& i : cursor.sounding)
        i -= cut;
}
} // namespace

StreamingLabeller startLabelling(PieceKey key)
{
    StreamingLabeller labeller;
    labeller.key = key;
    return labeller;
}

void strike(StreamingLabeller& labeller, std::int64_t tick, int pitch, int velocity)
{
    // A late strike moves to the first unheard tick, so labels already given never change.
    const std::int64_t start = std::max(tick, heardUntil(labeller));
    const auto at =
        std::upper_bound(labeller.notes.begin(), labeller.notes.end(), start,
                         [](std::int64_t t, const PieceNote& note) { return t < note.start; });
    labeller.notes.insert(at, PieceNote{start, OPEN, OPEN, pitch, std::clamp(velocity, 1, 127)});
}

void release(StreamingLabeller& labeller, std::int64_t tick, int pitch)
{
    // The earliest held note of this pitch ends, at least one tick long.
    for (PieceNote& note : labeller.notes)
        if (note.pitch == pitch && note.soundEnd == OPEN)
        {
            note.soundEnd = std::max({tick, heardUntil(labeller), note.start + 1});
            note.keyEnd = note.soundEnd;
            return;
        }
}

QList<HeardBeat> hearUpTo(StreamingLabeller& labeller, std::int64_t tick)
{
    QList<HeardBeat> heard;
    while (heardUntil(labeller) + BEAT_TICKS <= tick)
    {
        const std::int64_t h = labeller.halfBar;
        if (!labeller.firstBeatHeard)
        {
            // The cursor itself moves only when the whole half-bar is labelled.
            HalfBarCursor partway = labeller.cursor;
            const LabelledHalfBar first = labelHalfBar(labeller.notes, h, labeller.key, partway, 1);
            heard.append({2 * h, first.beats[0], std::nullopt});
            labeller.firstBeatHeard = true;
            continue;
        }
        const LabelledHalfBar halfBar =
            labelHalfBar(labeller.notes, h, labeller.key, labeller.cursor);
        heard.append({2 * h + 1, halfBar.beats[1], halfBar});
        labeller.halfBar = h + 1;
        labeller.firstBeatHeard = false;
        forgetPast(labeller);
    }
    return heard;
}

BeatChord chordSoFar(const StreamingLabeller& labeller)
{
    HalfBarCursor partway = labeller.cursor;
    if (!labeller.firstBeatHeard)
        return labelHalfBar(labeller.notes, labeller.halfBar, labeller.key, partway, 1).beats[0];
    // The half-bar fills a silent beat from the other: this one's own sound alone counts.
    const LabelledHalfBar halfBar =
        labelHalfBar(labeller.notes, labeller.halfBar, labeller.key, partway, 2);
    const std::int64_t from = labeller.halfBar * SEGMENT_TICKS + BEAT_TICKS;
    // The second beat reports the half-bar's chord only if a note sounds within it.
    for (const PieceNote& note : labeller.notes)
        if (note.start < from + BEAT_TICKS && note.soundEnd > from)
            return halfBar.beats[1];
    return {};
}
