#pragma once

#include "corpus/segment_table.h"
#include "segment_renderer.h"
#include "walk_keys.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct WalkState;

// Choices a program may make in place of the walk's plain draws, for pieces other than the
// built-in one. Either member may be empty: that choice is then the plain draw, with the
// draws zavizov makes.
struct WalkChoices
{
    // Picks the next label's number from `followers` (never empty) in place of one draw
    // modulo their count; it draws, if at all, from state.generator().
    std::function<int(const WalkState& state, const std::vector<int>& followers)> nextLabel;
    // Plays one of `variants` at `segmentStart` in place of renderVariants: appends each
    // note's note-on and then its note-off to `rendered`, as renderVariantsTo hands them,
    // drawing from `generator` and transposing by its transposition.
    std::function<void(Generator& generator, std::int32_t segmentStart,
                       const QList<Variant>& variants, std::vector<RenderedMessage>& rendered)>
        render;
};

// Where a walk stands between two steps.
struct WalkState
{
    const WalkChoices* choices = nullptr; // null: the plain draws; else must outlive the walk
    WalkKeys keys;                        // the tables as the walk sees them, by label number
    int older = 0;                        // number of the label the next step renders
    int newer = 0;                        // number of the label the step after renders
    std::int32_t segmentStart = 0;        // ticks at which the next step renders

    // The generator the walk draws from; a choice draws from it too, through drawIndex.
    Generator& generator() const { return *keys.generator; }
};

// Everything a walk changes as it goes, as a value: the generator's random state and its
// tables' new-key counters, the keys the walk has added to the tables, and where the walk
// stands. Restored into a walk of the same run (or of a run of the same corpus, seed and
// choices), it puts the walk back exactly where it stood: the draws and events that follow
// are the same. Copying one allocates only its added-key sets.
struct WalkCheckpoint
{
    std::uint32_t random = 0;
    std::uint32_t transitionCounter = 0;
    std::uint32_t segmentCounter = 0;
    int older = 0;
    int newer = 0;
    std::int32_t segmentStart = 0;
    AddedKeys added;
};

// Where `state` and its generator stand now.
WalkCheckpoint walkCheckpoint(const WalkState& state);

// Puts `state` and its generator back at `checkpoint`. Allocates nothing when `state` was
// started on the same corpus as the checkpoint's walk.
void restoreWalk(WalkState& state, const WalkCheckpoint& checkpoint);

// Draws the two starting labels from the generator's label list (two draws modulo its
// length). Returns nothing, drawing nothing, when the list is empty. The generator must
// outlive the walk and stay in place.
std::optional<WalkState> startProgressionWalk(Generator& generator);

// One walk step's labels, without its rendering: picks the next label from the transition
// table (lookups count absent keys as added, with empty lists; see WalkKeys), moves the
// segment start on by SEGMENT_TICKS and the labels along, and returns the variants of the
// label the step renders, for the caller (the event stream) to render at the old segment
// start before anything else is drawn or looked up. The caller keeps state.segmentStart
// within the signed 32-bit tick range. Returns nullptr, moving nothing, when the fallback
// has no followers (only a corpus that failed findCorpusProblem).
const QList<Variant>* advanceWalk(WalkState& state);

// The walk steps of a run of `Nbeats`: 2 x Nbeats, 0 when
// that is 0 or less or beyond the signed 32-bit range, at most INT32_MAX / 1920.
std::int32_t walkStepCount(std::int32_t Nbeats);
