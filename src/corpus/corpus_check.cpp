#include "corpus_check.h"

#include "segment_table.h"
#include "transition_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Transpositions run from -4 to +7 semitones.
constexpr int LOWEST_REFERENCE_NOTE = 4;
constexpr int HIGHEST_REFERENCE_NOTE = 120;

// The latest a note can end after its segment's start: its offset and duration plus the
// largest jitter.
constexpr double MAX_JITTER_TICKS = 49.0;

QString quoted(const QString& label)
{
    return QLatin1Char('"') + label + QLatin1Char('"');
}

QString tick(double time)
{
    return QString::number(time, 'f', 0);
}

// Segments are numbered from 0; segment k covers ticks 1920 k to 1920 (k + 1) - 1.
QString segmentPlace(qsizetype segment, const QStringList& labels)
{
    return QStringLiteral("segment %1 (label %2, ticks %3 to %4)")
        .arg(segment)
        .arg(quoted(labels[segment]))
        .arg(static_cast<qint64>(segment) * SEGMENT_TICKS)
        .arg((static_cast<qint64>(segment) + 1) * SEGMENT_TICKS - 1);
}

// Walks the note-ons once: each must lie in a labelled segment, and each must lie in the
// segment of the note-on before it or the next one, so no segment before the last note-on
// is left empty.
std::optional<QString> findNoteProblem(const juce::MidiMessageSequence& referenceSequence,
                                       const QStringList& labels)
{
    const double labelledTicks = static_cast<double>(labels.size()) * SEGMENT_TICKS;
    qsizetype expectedSegment = 0; // the segment that must hold a note-on next
    bool anyNoteOn = false;
    for (int i = 0; i < referenceSequence.getNumEvents(); ++i)
    {
        const juce::MidiMessage& message = referenceSequence.getEventPointer(i)->message;
        if (!message.isNoteOn())
            continue;
        anyNoteOn = true;
        const double time = message.getTimeStamp();
        if (!(time >= 0.0) || time >= labelledTicks)
            return QStringLiteral("Error: the reference piece has a note-on at tick %1, outside "
                                  "the labelled segments 0 to %2 (ticks 0 to %3).")
                .arg(tick(time))
                .arg(labels.size() - 1)
                .arg(tick(labelledTicks - 1));
        const int note = message.getNoteNumber();
        if (note < LOWEST_REFERENCE_NOTE || note > HIGHEST_REFERENCE_NOTE)
            return QStringLiteral("Error: the reference piece has note number %1 at tick %2; "
                                  "note numbers must lie between %3 and %4 so that every "
                                  "transposition stays within 0 to 127.")
                .arg(note)
                .arg(tick(time))
                .arg(LOWEST_REFERENCE_NOTE)
                .arg(HIGHEST_REFERENCE_NOTE);
        if (referenceSequence.getEventPointer(i)->noteOffObject == nullptr)
            return QStringLiteral("Error: the reference piece has a note-on of note %1 at tick "
                                  "%2 that is never released (no note-off and no new strike "
                                  "of that note follows it).")
                .arg(note)
                .arg(tick(time));
        const auto segment = static_cast<qsizetype>(std::floor(time / SEGMENT_TICKS));
        if (segment > expectedSegment)
            return QStringLiteral("Error: the reference piece has no note-on in %1, though a "
                                  "later segment has one at tick %2.")
                .arg(segmentPlace(expectedSegment, labels))
                .arg(tick(time));
        expectedSegment = segment + 1;
    }
    if (!anyNoteOn)
        return QStringLiteral("Error: the reference piece holds no note-on.");
    return std::nullopt;
}

// The walk falls back to fallbackLabel's first-order followers, which exist only if the
// label stands at an index of n-3 or less.
std::optional<QString> findFallbackProblem(const QStringList& labels)
{
    const QString fallbackLabel = QString::fromLatin1(DEFAULT_FALLBACK_LABEL);
    const qsizetype lastFollowedIndex = labels.size() - 3;
    const qsizetype found = labels.indexOf(fallbackLabel);
    if (found >= 0 && found <= lastFollowedIndex)
        return std::nullopt;
    if (lastFollowedIndex < 0)
        return QStringLiteral("Error: the label text names %1 segments; at least 3 are needed "
                              "so that the fallback label %2 has followers.")
            .arg(labels.size())
            .arg(quoted(fallbackLabel));
    return QStringLiteral("Error: the fallback label %1 has no followers: it must stand among "
                          "the first %2 of the %3 labels.")
        .arg(quoted(fallbackLabel))
        .arg(lastFollowedIndex + 1)
        .arg(labels.size());
}
} // namespace

std::optional<QString> findCorpusProblem(int referenceEventCount,
                                         const juce::MidiMessageSequence& referenceSequence,
                                         const QStringList& labels)
{
    if (referenceEventCount < 0)
        return QStringLiteral("Error: the reference piece holds no readable track.");
    if (auto problem = findNoteProblem(referenceSequence, labels))
        return problem;
    return findFallbackProblem(labels);
}

std::int32_t longestRunFor(const juce::MidiMessageSequence& referenceSequence)
{
    double reach = 0.0;
    for (int i = 0; i < referenceSequence.getNumEvents(); ++i)
    {
        const auto& event = *referenceSequence.getEventPointer(i);
        if (!event.message.isNoteOn())
            continue;
        const double time = event.message.getTimeStamp();
        const double end = event.noteOffObject != nullptr
                               ? event.noteOffObject->message.getTimeStamp()
                               : time + DEFAULT_NOTE_TICKS;
        reach = std::max(reach, end - std::floor(time / SEGMENT_TICKS) * SEGMENT_TICKS);
    }
    // A walk of s steps starts its last segment at 1920 (s - 1); that start plus the reach
    // must stay a signed 32-bit tick, and s is 2 x Nbeats.
    constexpr double LAST_TICK = std::numeric_limits<std::int32_t>::max();
    const double lastSegment = std::floor((LAST_TICK - reach - MAX_JITTER_TICKS) / SEGMENT_TICKS);
    return static_cast<std::int32_t>(std::floor((lastSegment + 1) / 2));
}
