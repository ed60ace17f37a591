#pragma once

#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "random/random.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Told of each segment a walk step renders, after it is rendered: its start in ticks, its
// label, and the variant played (`index` into that label's variants in the segment table).
// For programs that write the run's piece another way; it must neither draw nor touch the
// tables.
using SegmentObserver = std::function<void(std::int32_t segmentStart, const QString& label,
                                           int index, const Variant& variant)>;

// Everything a run draws from and with. A run owns one and hands it down the walk and the
// renderer by reference, so runs in one process (in turn or in parallel threads) never see
// each other's draws or tables. The walk keeps pointers into the tables: once a walk has
// started, the generator stays where it is and its tables lose no entry.
struct Generator
{
    RandomSource random;
    QStringList labels; // one per half-bar of the corpus
    QString fallbackLabel = QString::fromLatin1(DEFAULT_FALLBACK_LABEL); // the walk's last resort
    SegmentTable segments;
    TransitionTable transitions;
    int transposition = 0;           // semitones, added to every rendered note's number
    SegmentObserver segmentObserver; // none: nobody is told
};

// The draws the stages make, each written once here so that every program that makes them
// makes them alike. They are defined here because the walk makes several per note.

// A note's jitter: 0..JITTER_CHOICES-1 ticks.
constexpr int JITTER_CHOICES = 50;

// Sets the transposition with the run's first draw: one draw modulo 12, giving -4..+7.
void drawTransposition(Generator& generator);

// The tempo draw (one draw modulo TEMPO_CHOICES, turned by tempoForChoice), in microseconds per
// quarter note.
int drawTempo(Generator& generator);

// One of `count` (>= 1) things chosen by one draw modulo `count`: a label of the label
// list, a follower, a variant.
inline int drawIndex(Generator& generator, int count)
{
    return generator.random.drawModulo(count);
}

// A note's jitter: one draw modulo JITTER_CHOICES.
inline int drawJitter(Generator& generator)
{
    return generator.random.drawModulo(JITTER_CHOICES);
}
