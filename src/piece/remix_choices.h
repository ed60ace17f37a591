#pragma once

#include "corpus/segment_table.h"
#include "generate/progression_walk.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <optional>

// How a remix of a user's piece chooses where the built-in piece's walk draws blindly:
// which of a label's half-bars follows the one just played (the one that joins it best,
// drawn among the best few), how loud it plays (moved toward the loudness it follows), and
// whether the walk may take one more silent half-bar. Every choice still comes from the
// run's one generator, so a seed gives the same piece each time.

// Up to this many of a label's half-bars that join best share the draw, so that a piece
// does not repeat one variant wherever its label comes back.
constexpr int JOIN_DRAW_POOL = 3;

// The largest change of mean velocity let through at a seam; a half-bar further from the
// one before is scaled toward it, and the scale drifts back by half at each later seam.
constexpr double LOUDNESS_STEP_LIMIT = 10.0;

// How well `next` would follow `previous` when `next` starts SEGMENT_TICKS after `previous`
// (both as NoteRecords of one segment): 0 for a seam a listener does not notice, more for
// each of a top leap over 7 semitones, a bass leap of an octave or more and a harsh
// interval (minor second, tritone, major seventh, and their octaves) that the two sound
// together for 30 ticks or more, and a little for the size of the leaps, the change of
// register and of loudness. An empty side costs 0.
double joinCost(const Variant& previous, const Variant& next);

// What a remix knows of its piece for its choices.
struct RemixChoiceSource
{
    QSet<QString> silentLabels; // labels under which no half-bar of the piece sounds
    int longestSilentRun = 0;   // the most half-bars in a row the remix may leave silent
    QHash<QString, QStringList> successors; // each label's followers in the piece, in order
};

// The walk's choices for a remix of `source`. The object returned holds the state the
// choices carry from one step to the next (the half-bar last played, its loudness, the
// silent half-bars in a row, the seams costed so far) and serves one walk. The variant
// lists handed to its render must stay where they are, unchanged, while it serves: the
// tables' lists do, and a seam is known by where its two sides lie.
std::unique_ptr<WalkChoices> makeRemixChoices(const RemixChoiceSource& source);
