/*
 * Shares a chord struck at once between two hands. splitHands tries every cut point in the
 * low-to-high pitch list. It keeps the one that stretches the hands least beyond HAND_SPAN, then
 * reaches the held notes best, then lies nearest the cut at splitPitch. doublingsToDrop searches
 * subsets of octave-doubled notes, calling splitHands on each, until some split fits both hands.
 */
#include "hand_split.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace
{
// Semitones past HAND_SPAN: for 48 to 67, 19 − 16 = 3.
int spanBeyond(int low, int high)
{
    return std::max(0, high - low - HAND_SPAN);
}

// How far the notes from..to of `pitches`, with `held`, stretch beyond a tenth.
int beyond(const std::vector<int>& pitches, std::size_t from, std::size_t to,
           const std::vector<int>* held)
{
    // `pitches` runs low to high, so the ends of from..to are its lowest and highest; an empty
    // range with no held notes stretches nothing.
    if (from >= to && (held == nullptr || held->empty()))
        return 0;
    // The sentinels give way to the first real pitch, so with an empty range the span is that of
    // the held notes alone.
    int low = 999;
    int high = -999;
    if (from < to)
    {
        low = pitches[from];
        high = pitches[to - 1];
    }
    if (held != nullptr)
        for (const int pitch : *held)
        {
            low = std::min(low, pitch);
            high = std::max(high, pitch);
        }
    return spanBeyond(low, high);
}
} // namespace

HandSplit splitHands(const std::vector<int>& pitches, int splitPitch,
                     const std::array<std::vector<int>, 2>& held)
{
    const std::size_t count = pitches.size();
    const auto natural = static_cast<std::size_t>(
        std::lower_bound(pitches.begin(), pitches.end(), splitPitch) - pitches.begin());
    const auto cost = [&](std::size_t split)
    {
        const std::size_t distance = split > natural ? split - natural : natural - split;
        // Tuples compare in order: stretch of the notes alone, then stretch with what each hand
        // holds (left with held[1], right with held[0]), then distance from the natural split.
        return std::tuple{
            beyond(pitches, 0, split, nullptr) + beyond(pitches, split, count, nullptr),
            beyond(pitches, 0, split, &held[1]) + beyond(pitches, split, count, &held[0]),
            distance};
    };
    std::size_t best = natural;
    // The strict comparison keeps the natural split among equals. Example: {36, 55, 60, 64} at 60
    // splits naturally at 2, stretching the left hand by 3; split 1 stretches neither hand and
    // wins.
    for (std::size_t split = 0; split <= count; ++split)
        if (cost(split) < cost(best))
            best = split;
    // The rolled flags are judged on the notes alone, without what the hands hold.
    return {best, beyond(pitches, 0, best, nullptr) > 0, beyond(pitches, best, count, nullptr) > 0};
}

std::vector<std::size_t> doublingsToDrop(const std::vector<int>& pitches, int splitPitch,
                                         const std::array<std::vector<int>, 2>& held)
{
    const auto fits = [&](const std::vector<int>& kept)
    {
        const HandSplit split = splitHands(kept, splitPitch, held);
        return !split.leftRolled && !split.rightRolled;
    };
    if (pitches.size() < 3 || fits(pitches))
        return {};
    // Candidates: notes whose class sounds elsewhere in the chord, never the highest.
    std::vector<std::size_t> candidates;
    // The loop stops before the last index, so the highest note is never a candidate; % 12 gives 0
    // for negative multiples too.
    for (std::size_t i = 0; i + 1 < pitches.size(); ++i)
        for (std::size_t other = 0; other < pitches.size(); ++other)
            if (other != i && pitches[other] != pitches[i] &&
                (pitches[other] - pitches[i]) % 12 == 0)
            {
                candidates.push_back(i);
                break;
            }
    // Chords have few notes; a choir of doublings is cut to a dozen candidates.
    constexpr std::size_t MOST_CANDIDATES = 12;
    if (candidates.size() > MOST_CANDIDATES)
        candidates.resize(MOST_CANDIDATES);
    std::vector<std::size_t> best;
    bool bestDropsLowest = true;
    const auto full = std::size_t{1} << candidates.size();
    // Candidates are ascending, so dropped.front() is the subset's lowest index.
    for (std::size_t mask = 1; mask < full; ++mask)
    {
        std::vector<std::size_t> dropped;
        for (std::size_t bit = 0; bit < candidates.size(); ++bit)
            if ((mask >> bit) & 1U)
                dropped.push_back(candidates[bit]);
        const bool dropsLowest = dropped.front() == 0;
        // Fewest drops first, then keeping the lowest note. Example: candidates {0, 2} each
        // fitting alone: mask 1 (drops 0) is taken, then mask 2 (drops 2) replaces it.
        if (!best.empty() && (dropped.size() > best.size() ||
                              (dropped.size() == best.size() && (dropsLowest || !bestDropsLowest))))
            continue;
        // Every pitch class keeps a note.
        std::vector<int> kept;
        for (std::size_t i = 0; i < pitches.size(); ++i)
            if (std::find(dropped.begin(), dropped.end(), i) == dropped.end())
                kept.push_back(pitches[i]);
        const bool everyClass =
            std::all_of(dropped.begin(), dropped.end(),
                        [&](std::size_t i)
                        {
                            return std::any_of(kept.begin(), kept.end(),
                                               [&](int k) { return (k - pitches[i]) % 12 == 0; });
                        });
        if (everyClass && fits(kept))
        {
            best = dropped;
            bestDropsLowest = dropsLowest;
        }
    }
    // Empty when no subset both keeps every class and fits.
    return best;
}
