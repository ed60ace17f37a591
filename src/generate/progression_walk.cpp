#include "progression_walk.h"

#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "segment_renderer.h"
#include "walk_keys.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int FIRST_ORDER_CHOICES = 10;
constexpr int LAST_SECOND_ORDER_VALUE = 6; // values 7..9 switch to first order
constexpr int JUMP_CHOICES = 20;
constexpr int LAST_NON_JUMP_VALUE = 18; // only 19 jumps

// Steps beyond this would push the segment start past the signed 32-bit tick range.
constexpr std::int32_t MAX_WALK_STEPS = std::numeric_limits<std::int32_t>::max() / SEGMENT_TICKS;

int drawLabel(const WalkKeys& keys)
{
    const auto count = static_cast<int>(keys.listNumbers.size());
    return keys.listNumbers[static_cast<size_t>(drawIndex(*keys.generator, count))];
}

// A step's key: the pair key of the step's two labels, or the single key of `label`.
struct ChosenKey
{
    bool pair;
    int label; // label number: the newer label of the pair, or the single key's label
};

// Chooses the key whose followers decide the next label. The pair key is looked up (and
// so added) even when the step then switches to first order or jumps.
ChosenKey chooseKey(WalkKeys& keys, int older, int newer)
{
    ChosenKey key{true, newer};
    if (pairFollowers(keys, older, newer).numbers.empty())
        key.pair = false;
    if (drawIndex(*keys.generator, FIRST_ORDER_CHOICES) > LAST_SECOND_ORDER_VALUE)
        key.pair = false;
    if (drawIndex(*keys.generator, JUMP_CHOICES) > LAST_NON_JUMP_VALUE)
        key = {false, drawLabel(keys)};
    return key;
}

// The followers of `key`, or those of the fallback label when it has none.
const FollowerList& followersFor(WalkKeys& keys, ChosenKey key, int older)
{
    const FollowerList& followers =
        key.pair ? pairFollowers(keys, older, key.label) : singleFollowers(keys, key.label);
    if (!followers.numbers.empty())
        return followers;
    return singleFollowers(keys, keys.fallback);
}
} // namespace

std::optional<WalkState> startProgressionWalk(Generator& generator)
{
    if (generator.labels.isEmpty())
        return std::nullopt;
    WalkState state;
    state.keys = walkKeysFor(generator);
    state.older = drawLabel(state.keys);
    state.newer = drawLabel(state.keys);
    return state;
}

const QList<Variant>* advanceWalk(WalkState& state)
{
    const std::vector<int>& followers =
        followersFor(state.keys, chooseKey(state.keys, state.older, state.newer), state.older)
            .numbers;
    // Only a corpus that failed its start-up check can leave the fallback without
    // followers; the walk ends there rather than draw over an empty list.
    if (followers.empty())
        return nullptr;
    const WalkChoices* choices = state.choices;
    const int next = choices != nullptr && choices->nextLabel
                         ? choices->nextLabel(state, followers)
                         : followers[static_cast<size_t>(
                               drawIndex(state.generator(), static_cast<int>(followers.size())))];

    const QList<Variant>& variants = labelVariants(state.keys, state.older);
    state.segmentStart += SEGMENT_TICKS;
    state.older = state.newer;
    state.newer = next;
    return &variants;
}

WalkCheckpoint walkCheckpoint(const WalkState& state)
{
    const Generator& generator = *state.keys.generator;
    return {generator.random.state,
            generator.transitions.newKeyCounter,
            generator.segments.newKeyCounter,
            state.older,
            state.newer,
            state.segmentStart,
            state.keys.added};
}

void restoreWalk(WalkState& state, const WalkCheckpoint& checkpoint)
{
    Generator& generator = *state.keys.generator;
    generator.random.state = checkpoint.random;
    generator.transitions.newKeyCounter = checkpoint.transitionCounter;
    generator.segments.newKeyCounter = checkpoint.segmentCounter;
    state.older = checkpoint.older;
    state.newer = checkpoint.newer;
    state.segmentStart = checkpoint.segmentStart;
    AddedKeys& added = state.keys.added;
    added.singles.words.assign(checkpoint.added.singles.words.begin(),
                               checkpoint.added.singles.words.end());
    added.pairs.words.assign(checkpoint.added.pairs.words.begin(),
                             checkpoint.added.pairs.words.end());
    added.segments.words.assign(checkpoint.added.segments.words.begin(),
                                checkpoint.added.segments.words.end());
}

// A product outside the signed 32-bit range takes no step: wrapped, a very negative length
// would otherwise turn into a long walk.
std::int32_t walkStepCount(std::int32_t Nbeats)
{
    const std::int64_t doubled = 2 * static_cast<std::int64_t>(Nbeats);
    if (doubled <= 0 || doubled > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(doubled, MAX_WALK_STEPS));
}
