#include "segment_table.h"

#include <limits>

namespace
{
using VariantCursor = KeyedTable<int>;

// The last segment of the reference piece whose end, and the next segment's, are still
// signed tick counts: the cutting loop stops there rather than overflow. (The walk's own
// bound, one segment later, is the event stream's LAST_SEGMENT_START.)
constexpr std::int32_t LAST_CUT_SEGMENT_START =
    std::numeric_limits<std::int32_t>::max() - 2 * SEGMENT_TICKS;

// The label of the segment starting at `segmentStart`, or nullptr when the label list
// names no such segment.
const QString* segmentLabel(const QStringList& labels, std::int32_t segmentStart)
{
    const qsizetype index = segmentStart / SEGMENT_TICKS;
    return index < labels.size() ? &labels[index] : nullptr;
}

// The entries of the current segment's label: looked up (and so added, and counted) once
// per segment, the cursor first, at the segment's first note-on or at its end when it has
// none. Later lookups of a present key change nothing, so this keeps every count and draw
// of the keyed tables where a lookup for each note would put them.
struct SegmentEntries
{
    int* cursor = nullptr;
    QList<Variant>* variants = nullptr;
};

// The table being built, the cursor table beside it and the source their new keys draw from.
struct Filing
{
    SegmentTable& table;
    VariantCursor variantCursor;
    RandomSource& random;
};

void lookUpEntries(SegmentEntries& entries, const QString& label, Filing& filing)
{
    if (entries.cursor != nullptr)
        return;
    entries.cursor = &keyedLookup(filing.variantCursor, label, filing.random);
    entries.variants = &keyedLookup(filing.table, label, filing.random);
}

// The cursor only moves on once the segment has filed a note, so that a label's variants
// stay one per segment, in segment order.
void leaveSegment(const SegmentEntries& entries)
{
    int& cursor = *entries.cursor;
    const QList<Variant>& variants = *entries.variants;
    if (cursor < variants.size() && !variants[cursor].isEmpty())
        ++cursor;
}

void fileNote(const SegmentEntries& entries, const NoteRecord& note)
{
    const int cursor = *entries.cursor;
    QList<Variant>& variants = *entries.variants;
    while (variants.size() <= cursor)
        variants.append(Variant{});
    variants[cursor].append(note);
}

NoteRecord captureNote(const juce::MidiMessageSequence::MidiEventHolder& noteOn,
                       std::int32_t segmentStart)
{
    const double time = noteOn.message.getTimeStamp();
    const double duration = noteOn.noteOffObject != nullptr
                                ? noteOn.noteOffObject->message.getTimeStamp() - time
                                : DEFAULT_NOTE_TICKS;
    return {time - segmentStart, noteOn.message.getNoteNumber(), noteOn.message.getVelocity(),
            duration};
}
} // namespace

void buildSegmentTable(SegmentTable& table, RandomSource& random,
                       const juce::MidiMessageSequence& referenceSequence,
                       const QStringList& labels)
{
    Filing filing{table, {}, random};
    SegmentEntries entries;
    std::int32_t segmentStart = 0;
    for (const auto* event : referenceSequence)
    {
        if (!event->message.isNoteOn())
            continue;

        const double time = event->message.getTimeStamp();
        while (time >= segmentStart + SEGMENT_TICKS)
        {
            // Times never decrease, so once the label list runs out no later note-on can
            // have a label either.
            const QString* label = segmentLabel(labels, segmentStart);
            if (label == nullptr || segmentStart > LAST_CUT_SEGMENT_START)
                return;
            lookUpEntries(entries, *label, filing);
            leaveSegment(entries);
            entries = {};
            segmentStart += SEGMENT_TICKS;
        }

        const QString* label = segmentLabel(labels, segmentStart);
        if (label == nullptr)
            return;
        lookUpEntries(entries, *label, filing);
        fileNote(entries, captureNote(*event, segmentStart));
    }
}
