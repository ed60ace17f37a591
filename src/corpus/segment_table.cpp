#include "segment_table.h"

#include <limits>

SegmentTable segmentTable;

namespace
{
using VariantCursor = KeyedTable<int>;

// Past this start, moving on by one more segment would overflow the signed tick count.
constexpr std::int32_t LAST_SEGMENT_START =
    std::numeric_limits<std::int32_t>::max() - 2 * SEGMENT_TICKS;

// The label of the segment starting at `segmentStart`, or nullptr when the label list
// names no such segment.
const QString* segmentLabel(const QStringList& labels, std::int32_t segmentStart)
{
    const qsizetype index = segmentStart / SEGMENT_TICKS;
    return index < labels.size() ? &labels[index] : nullptr;
}

// The cursor only moves on once the segment has filed a note, so that a label's variants
// stay one per segment, in segment order.
void leaveSegment(const QString& label, VariantCursor& variantCursor)
{
    int& cursor = keyedLookup(variantCursor, label);
    const QList<Variant>& variants = keyedLookup(segmentTable, label);
    if (cursor < variants.size() && !variants[cursor].isEmpty())
        ++cursor;
}

void fileNote(const QString& label, const NoteRecord& note, VariantCursor& variantCursor)
{
    const int cursor = keyedLookup(variantCursor, label);
    QList<Variant>& variants = keyedLookup(segmentTable, label);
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

void buildSegmentTable(const juce::MidiMessageSequence& referenceSequence,
                       const QStringList& labels)
{
    VariantCursor variantCursor;
    std::int32_t segmentStart = 0;
    for (int i = 0; i < referenceSequence.getNumEvents(); ++i)
    {
        const auto& event = *referenceSequence.getEventPointer(i);
        if (!event.message.isNoteOn())
            continue;

        const double time = event.message.getTimeStamp();
        while (time >= segmentStart + SEGMENT_TICKS)
        {
            // Times never decrease, so once the label list runs out no later note-on can
            // have a label either.
            const QString* label = segmentLabel(labels, segmentStart);
            if (label == nullptr || segmentStart > LAST_SEGMENT_START)
                return;
            leaveSegment(*label, variantCursor);
            segmentStart += SEGMENT_TICKS;
        }

        const QString* label = segmentLabel(labels, segmentStart);
        if (label == nullptr)
            return;
        fileNote(*label, captureNote(event, segmentStart), variantCursor);
    }
}
