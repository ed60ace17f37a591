#include "hand_split.h"

#include <algorithm>
#include <cstdlib>

HandSplit splitHands(const std::vector<int>& pitches)
{
    const std::size_t count = pitches.size();
    const auto middle = static_cast<std::size_t>(
        std::lower_bound(pitches.begin(), pitches.end(), MIDDLE_C) - pitches.begin());
    const auto beyond = [&](std::size_t from, std::size_t to)
    { return from < to ? std::max(0, pitches[to - 1] - pitches[from] - HAND_SPAN) : 0; };
    const auto distance = [middle](std::size_t split)
    { return split > middle ? split - middle : middle - split; };

    std::size_t best = middle;
    for (std::size_t split = 0; split <= count; ++split)
    {
        const int excess = beyond(0, split) + beyond(split, count);
        const int bestExcess = beyond(0, best) + beyond(best, count);
        if (excess < bestExcess || (excess == bestExcess && distance(split) < distance(best)))
            best = split;
    }
    return {best, beyond(0, best) > 0, beyond(best, count) > 0};
}
