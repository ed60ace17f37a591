/*
 * Finds how many notes start in the busiest half-bar of a reference sequence, then checks that
 * count, and the count times a run's length in half-bars, against the two ceilings, giving one
 * line of refusal when either is passed.
 */
#include "run_bounds.h"

#include "corpus/segment_table.h"

#include <algorithm>
#include <cmath>
#include <map>

int densestHalfBarNotes(const juce::MidiMessageSequence& referenceSequence)
{
    std::map<std::int64_t, int> notesPerHalfBar;
    int densest = 0;
    for (int i = 0; i < referenceSequence.getNumEvents(); ++i)
    {
        const juce::MidiMessage& message = referenceSequence.getEventPointer(i)->message;
        if (!message.isNoteOn())
            continue;
        // The floor sends a negative timestamp into a negative half-bar instead of merging it into
        // half-bar 0 with the notes just after it.
        const auto halfBar =
            static_cast<std::int64_t>(std::floor(message.getTimeStamp() / SEGMENT_TICKS));
        densest = std::max(densest, ++notesPerHalfBar[halfBar]);
    }
    return densest;
}

std::optional<QString> findRunBoundProblem(int densest, std::int64_t steps)
{
    if (densest > MAX_NOTES_PER_HALF_BAR)
        return QStringLiteral("a half-bar holds %1 notes; a run takes pieces of at most %2 "
                              "notes per half-bar")
            .arg(densest)
            .arg(MAX_NOTES_PER_HALF_BAR);
    // Dividing the ceiling instead of multiplying steps by densest cannot overflow, and steps 0
    // always passes; with densest 1024, 2^24 / 1024 allows 16384 steps, reported as Nbeats 8192,
    // since a beat is two half-bars.
    if (densest > 0 && steps > MAX_RUN_NOTES / densest)
        return QStringLiteral("Nbeats %1 could write %2 notes (%3 in this piece's densest "
                              "half-bar), more than the %4 a run may write; Nbeats %5 is the "
                              "most")
            .arg(steps / 2)
            .arg(steps * densest)
            .arg(densest)
            .arg(MAX_RUN_NOTES)
            .arg(MAX_RUN_NOTES / densest / 2);
    return std::nullopt;
}
