/*
 * Draws label walks over a chain of label pairs so that chosen positions hold labels from chosen
 * sets. walkChain builds the chain from a piece's label numbers. backwardWeights weighs each state
 * at each position by how well the rest of the walk can meet the constraints. constraintsMeetable
 * and drawConstrainedWalk both read those weights; the draw takes each step in proportion to its
 * probability times its weight. Constraints only narrow: require intersects, and pin requires a
 * single label. The loop and avoidance rules only zero candidates after weighing, so no
 * zero-weight candidate is ever drawn.
 */
#include "constrained_walk.h"

#include <algorithm>
#include <map>
#include <utility>

bool PositionConstraints::permits(int position, int label) const
{
    // Positions never required, and negative ones, take any label.
    if (position < 0 || static_cast<size_t>(position) >= allowed.size())
        return true;
    const std::vector<bool>& set = allowed[static_cast<size_t>(position)];
    return set.empty() || set[static_cast<size_t>(label)];
}

void PositionConstraints::require(int position, const std::vector<bool>& member)
{
    // Growing leaves the new positions empty, so they still take any label.
    if (allowed.size() <= static_cast<size_t>(position))
        allowed.resize(static_cast<size_t>(position) + 1);
    std::vector<bool>& set = allowed[static_cast<size_t>(position)];
    // The first requirement is copied as it is; later ones intersect with it, so requiring
    // disjoint sets leaves the position with no label.
    if (set.empty())
        set = member;
    else
        for (size_t label = 0; label < set.size(); ++label)
            set[label] = set[label] && member[label];
}

void PositionConstraints::pin(int position, int label, int labelCount)
{
    // Through require, pinning two different labels at one position leaves it no label at all,
    // which no walk can then meet.
    std::vector<bool> only(static_cast<size_t>(labelCount), false);
    only[static_cast<size_t>(label)] = true;
    require(position, only);
}

namespace
{
// Weights of the states that stand at each state position k (labels k and k + 1): how
// likely the walk from there is to meet every constraint, each position's weights scaled
// by their largest so that long walks do not underflow. The draw only compares weights of
// one position, so the scale drops out.
using Weights = std::vector<std::vector<float>>;

bool stateMeets(const PairChain& chain, int k, int state, const PositionConstraints& constraints)
{
    const PairChain::State& s = chain.states[static_cast<size_t>(state)];
    // A state at position k covers labels k and k + 1; label k was already checked by the state
    // before it, so only position 0 checks its older label.
    return constraints.permits(k + 1, s.newer) && (k > 0 || constraints.permits(0, s.older));
}

Weights backwardWeights(const PairChain& chain, int length, const PositionConstraints& constraints)
{
    // Called only with length >= 2, which gives length - 1 state positions. The last position
    // weighs each permitted state 1. Earlier positions sum step probability times the weight of
    // the step's state one position on, so a state with no steps weighs 0 everywhere but the last
    // position. Forbidden states stay 0.
    const auto stateCount = chain.states.size();
    Weights weights(static_cast<size_t>(length - 1), std::vector<float>(stateCount, 0.0f));
    for (int k = length - 2; k >= 0; --k)
    {
        std::vector<float>& here = weights[static_cast<size_t>(k)];
        float largest = 0;
        for (size_t s = 0; s < stateCount; ++s)
        {
            if (!stateMeets(chain, k, static_cast<int>(s), constraints))
                continue;
            // The sum is taken in double and stored as float; the scaling below keeps stored
            // weights within [0, 1].
            double sum = 1.0;
            if (k < length - 2)
            {
                sum = 0;
                const std::vector<float>& after = weights[static_cast<size_t>(k) + 1];
                for (const PairChain::Step& step : chain.states[s].next)
                    sum += step.probability * after[static_cast<size_t>(step.state)];
            }
            here[s] = static_cast<float>(sum);
            largest = std::max(largest, here[s]);
        }
        // A position with no permitted state stays all 0, and so every earlier position ends up
        // all 0 too.
        if (largest > 0)
            for (float& w : here)
                w /= largest;
    }
    return weights;
}

// The chance of each first label, for a walk of one label.
std::vector<double> firstLabelChances(const PairChain& chain)
{
    std::vector<double> chances(static_cast<size_t>(chain.labelCount), 0.0);
    // Start steps that share an older label add up, whatever their second label.
    for (const PairChain::Step& step : chain.start)
        chances[static_cast<size_t>(chain.states[static_cast<size_t>(step.state)].older)] +=
            step.probability;
    return chances;
}

// The index of the candidate `fraction` lands on, in proportion to `weights`; -1 when they
// are all 0.
int pickByWeight(const std::vector<double>& weights, double fraction)
{
    double total = 0;
    for (double w : weights)
        total += w;
    // Non-positive weights are skipped, so a zero candidate is never chosen. For example, weights
    // {0, 2, 1} with fraction 0.7 give total 3 and target 2.1; running reaches 2 at index 1 and 3
    // at index 2, which is returned.
    if (total <= 0)
        return -1;
    const double target = fraction * total;
    double running = 0;
    int last = -1;
    for (size_t i = 0; i < weights.size(); ++i)
    {
        if (weights[i] <= 0)
            continue;
        running += weights[i];
        last = static_cast<int>(i);
        if (target < running)
            return last;
    }
    return last; // rounding left the target at the very end
}

// Whether `next` after `labels` makes the last six labels alternate: A B A B A B.
bool closesThirdAlternation(const std::vector<int>& labels, int next)
{
    const size_t n = labels.size();
    // Five labels before `next` are needed to make six.
    if (n < 5)
        return false;
    const int a = labels[n - 1];
    const int b = next;
    // Labels n-5 to n-1 must read a b a b a and `next` must be b; a != b keeps a label repeated
    // six times from counting.
    return a != b && labels[n - 2] == b && labels[n - 3] == a && labels[n - 4] == b &&
           labels[n - 5] == a;
}
bool anyPositive(const std::vector<double>& weights)
{
    return std::any_of(weights.begin(), weights.end(), [](double w) { return w > 0; });
}

// `candidates` (the weights of the steps `next` after `labels`, at state position k) less
// those that make a pair of labels alternate a third time, and less those after which
// every way on that can meet the constraints does; each only where some candidate is left.
std::vector<double> unlooped(const PairChain& chain, const Weights& weights, int k,
                             std::vector<int>& labels, const std::vector<PairChain::Step>& next,
                             std::vector<double> candidates)
{
    const auto newer = [&](int state) { return chain.states[static_cast<size_t>(state)].newer; };
    // First pass: drop the steps that close an alternation themselves; if none is left, the loop
    // rule gives way for this step.
    std::vector<double> direct = candidates;
    for (size_t i = 0; i < next.size(); ++i)
        if (closesThirdAlternation(labels, newer(next[i].state)))
            direct[i] = 0;
    if (!anyPositive(direct))
        return candidates;
    std::vector<double> ahead = direct;
    // Second pass, only when another position follows. A step survives if some step from its state
    // has positive weight one position on and closes no alternation. Each check runs with the
    // step's label pushed onto `labels` and popped after, so `labels` comes back unchanged.
    if (static_cast<size_t>(k) + 1 < weights.size())
        for (size_t i = 0; i < next.size(); ++i)
        {
            if (ahead[i] <= 0)
                continue;
            const PairChain::State& after = chain.states[static_cast<size_t>(next[i].state)];
            labels.push_back(after.newer);
            bool wayOut = false;
            for (const PairChain::Step& step : after.next)
                wayOut =
                    wayOut ||
                    (weights[static_cast<size_t>(k) + 1][static_cast<size_t>(step.state)] > 0 &&
                     !closesThirdAlternation(labels, newer(step.state)));
            labels.pop_back();
            if (!wayOut)
                ahead[i] = 0;
        }
    // Falls back to `direct` when looking ahead would leave nothing.
    return anyPositive(ahead) ? ahead : direct;
}
} // namespace

bool constraintsMeetable(const PairChain& chain, int length, const PositionConstraints& constraints)
{
    if (length <= 0)
        return false;
    // A walk of one label has no state positions, so the start chances by first label stand in for
    // the weights.
    if (length == 1)
    {
        const std::vector<double> chances = firstLabelChances(chain);
        for (int label = 0; label < chain.labelCount; ++label)
            if (chances[static_cast<size_t>(label)] > 0 && constraints.permits(0, label))
                return true;
        return false;
    }
    const Weights weights = backwardWeights(chain, length, constraints);
    for (const PairChain::Step& step : chain.start)
        if (step.probability > 0 && weights[0][static_cast<size_t>(step.state)] > 0)
            return true;
    return false;
}

std::optional<std::vector<int>> drawConstrainedWalk(const PairChain& chain, int length,
                                                    const PositionConstraints& constraints,
                                                    const std::function<double()>& fraction,
                                                    bool breakLoops, const WalkAvoidance& avoid)
{
    // Nothing is drawn in these cases, so `fraction` is not called.
    if (length <= 0)
        return std::nullopt;
    if (length == 1)
    {
        std::vector<double> chances = firstLabelChances(chain);
        for (int label = 0; label < chain.labelCount; ++label)
            if (!constraints.permits(0, label))
                chances[static_cast<size_t>(label)] = 0;
        if (std::none_of(chances.begin(), chances.end(), [](double c) { return c > 0; }))
            return std::nullopt;
        return std::vector<int>{pickByWeight(chances, fraction())};
    }
    const Weights weights = backwardWeights(chain, length, constraints);
    std::vector<double> candidates;
    for (const PairChain::Step& step : chain.start)
        candidates.push_back(step.probability * weights[0][static_cast<size_t>(step.state)]);
    if (!anyPositive(candidates))
        return std::nullopt;
    // Some candidate is positive, so `first` indexes `start` validly.
    const int first = pickByWeight(candidates, fraction());
    int state = chain.start[static_cast<size_t>(first)].state;
    std::vector<int> labels{chain.states[static_cast<size_t>(state)].older,
                            chain.states[static_cast<size_t>(state)].newer};
    // The start gives two labels and each pass adds one, so length - 2 passes give length labels
    // and length - 1 calls of `fraction` in all.
    for (int k = 1; k < length - 1; ++k)
    {
        const std::vector<PairChain::Step>& next = chain.states[static_cast<size_t>(state)].next;
        candidates.assign(next.size(), 0.0);
        for (size_t i = 0; i < next.size(); ++i)
            candidates[i] = next[i].probability *
                            weights[static_cast<size_t>(k)][static_cast<size_t>(next[i].state)];
        // The loop rule runs before `avoid`, and `avoid` gives way for a step where it would clear
        // every candidate the loop rule left. Neither rule can raise a zero candidate, so the
        // constraints stay met.
        if (breakLoops)
            candidates = unlooped(chain, weights, k, labels, next, std::move(candidates));
        if (avoid)
        {
            std::vector<double> kept = candidates;
            for (size_t i = 0; i < next.size(); ++i)
                if (avoid(labels, chain.states[static_cast<size_t>(next[i].state)].newer))
                    kept[i] = 0;
            if (anyPositive(kept))
                candidates = std::move(kept);
        }
        const int chosen = pickByWeight(candidates, fraction());
        // The weights promise a way on from every state the draw reaches.
        state = next[static_cast<size_t>(chosen)].state;
        labels.push_back(chain.states[static_cast<size_t>(state)].newer);
    }
    return labels;
}

PairChain walkChain(const std::vector<int>& labels, int labelCount)
{
    constexpr double PAIR_SHARE = 0.7; // the walk keeps its pair key in 7 steps of 10
    PairChain chain;
    chain.labelCount = labelCount;
    // Followers with repeats, as the run's tables hold them.
    std::map<std::pair<int, int>, std::map<int, int>> pairFollowers;
    std::vector<std::map<int, int>> singleFollowers(static_cast<size_t>(labelCount));
    std::map<std::pair<int, int>, int> stateIndex;
    // Only windows of three count, so the last adjacent pair gets no follower, matching
    // buildTransitionTable.
    for (size_t i = 0; i + 2 < labels.size(); ++i)
    {
        ++pairFollowers[{labels[i], labels[i + 1]}][labels[i + 2]];
        ++singleFollowers[static_cast<size_t>(labels[i])][labels[i + 1]];
    }
    // Every adjacent pair is a state, the piece's last one included: a pair's follower may
    // lead there.
    for (size_t i = 0; i + 1 < labels.size(); ++i)
        if (stateIndex.emplace(std::pair{labels[i], labels[i + 1]}, 0).second)
            chain.states.push_back({labels[i], labels[i + 1], {}});
    // States were pushed in piece order. Numbering the map in key order and sorting the states by
    // the same pair makes stateIndex give each pair its place in `states`.
    int index = 0;
    for (auto& [pair, number] : stateIndex)
        number = index++;
    std::sort(chain.states.begin(), chain.states.end(),
              [](const PairChain::State& a, const PairChain::State& b)
              { return std::pair(a.older, a.newer) < std::pair(b.older, b.newer); });

    const auto totalOf = [](const std::map<int, int>& counts)
    {
        int total = 0;
        for (const auto& [label, count] : counts)
            total += count;
        return total;
    };
    for (PairChain::State& state : chain.states)
    {
        const std::map<int, int>& singles = singleFollowers[static_cast<size_t>(state.newer)];
        // A state whose newer label has no single followers keeps no steps, ending the chain
        // there.
        if (singles.empty())
            continue;
        std::map<int, double> chances;
        const auto pair = pairFollowers.find({state.older, state.newer});
        // Example: pair (A, B) is followed by C twice and D once, and B alone by C and E once
        // each. Then C gets 0.7·2/3 + 0.3·1/2 ≈ 0.617, D ≈ 0.233 and E = 0.15, which sum to 1.
        const double singleShare = pair == pairFollowers.end() ? 1.0 : 1.0 - PAIR_SHARE;
        if (pair != pairFollowers.end())
        {
            const int total = totalOf(pair->second);
            for (const auto& [label, count] : pair->second)
                chances[label] += PAIR_SHARE * count / total;
        }
        const int total = totalOf(singles);
        for (const auto& [label, count] : singles)
            chances[label] += singleShare * count / total;
        for (const auto& [label, chance] : chances)
            state.next.push_back({stateIndex.at({state.newer, label}), chance});
    }

    std::vector<int> occurrences(static_cast<size_t>(labelCount), 0);
    int startCount = 0;
    // Only occurrences of labels that have single followers count, so every start state has a
    // follower. With fewer than three labels nothing counts: `start` stays empty, there is no
    // division by zero, and no walk can be drawn.
    for (int label : labels)
        if (!singleFollowers[static_cast<size_t>(label)].empty())
        {
            ++occurrences[static_cast<size_t>(label)];
            ++startCount;
        }
    for (int first = 0; first < labelCount; ++first)
    {
        const std::map<int, int>& singles = singleFollowers[static_cast<size_t>(first)];
        if (singles.empty())
            continue;
        // Example: labels A B A C give single followers to A and B only; A counts twice and B
        // once, so start holds (A, B) at 2/3 and (B, A) at 1/3.
        const double firstChance =
            static_cast<double>(occurrences[static_cast<size_t>(first)]) / startCount;
        const int total = totalOf(singles);
        for (const auto& [second, count] : singles)
            chain.start.push_back({stateIndex.at({first, second}), firstChance * count / total});
    }
    return chain;
}
