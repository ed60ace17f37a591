// zavizov_plugin_jump_bench [--no-index] [BARS...]: what the plugin's locates cost. For each length
// (0, endless, by default), the time to start and index the piece, then for locates across it
// (forward and back, endless ones up to bar 44,000) the worst and mean time of a locate block
// (the seek and one 256-frame block's events at 120 bpm) and the allocations of the first
// block after the start and of every later block, locates included. --no-index leaves the
// piece without its index, so that every locate back replays the walk from the start.
#include "allocation_count.h"
#include "corpus/embedded_corpus.h"
#include "piece_timeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// 256 frames at 44.1 kHz and 120 bpm, in ticks.
constexpr double BLOCK_TICKS = 256.0 / 44100.0 * 2.0 * TICKS_PER_QUARTER;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calling thread's CPU time, which other programs on a busy machine do not lengthen.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::int32_t> lengths;
    bool indexed = true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--no-index")
            indexed = false;
        else
            lengths.push_back(static_cast<std::int32_t>(std::atol(argv[i])));
    if (lengths.empty())
        lengths.push_back(0);
    for (const std::int32_t bars : lengths)
    {
        PieceSettings settings;
        settings.seed = 42;
        settings.bars = bars;
        const auto start = Clock::now();
        std::optional<PieceTimeline> piece = startPiece(settings);
        if (!piece)
            return 1;
        if (indexed)
            piece->index = indexPiece(settings);
        const double setup = secondsSince(start);
        std::vector<StreamEvent> events;
        events.reserve(4096);

        startCountingAllocations();
        takeEventsBefore(*piece, BLOCK_TICKS, events);
        const long firstBlock = stopCountingAllocations();

        const std::int64_t lastBar = bars == 0 ? 44000 : bars;
        std::vector<std::int64_t> targets{lastBar, 1, lastBar / 2 + 1, lastBar - 1, 2};
        for (std::int64_t bar = 1; bar <= lastBar; bar += std::max<std::int64_t>(1, lastBar / 97))
            targets.push_back(bar);
        double worst = 0.0, total = 0.0, worstCpu = 0.0;
        long allocations = 0;
        std::int64_t worstBar = 0;
        for (const std::int64_t bar : targets)
        {
            const std::int64_t tick = (bar - 1) * BAR_TICKS;
            events.clear();
            startCountingAllocations();
            const auto locate = Clock::now();
            const double cpuBefore = threadSeconds();
            seekPiece(*piece, tick);
            takeEventsBefore(*piece, static_cast<double>(tick) + BLOCK_TICKS, events);
            const double took = secondsSince(locate);
            worstCpu = std::max(worstCpu, threadSeconds() - cpuBefore);
            allocations += stopCountingAllocations();
            total += took;
            if (took > worst)
            {
                worst = took;
                worstBar = bar;
            }
            // A few ordinary blocks after each locate.
            startCountingAllocations();
            for (int block = 1; block <= 8; ++block)
                takeEventsBefore(*piece, static_cast<double>(tick) + (block + 1) * BLOCK_TICKS,
                                 events);
            allocations += stopCountingAllocations();
        }
        std::printf(
            "%d bars: start and index %.3f s; first block %ld allocations; %zu locates: "
            "worst %.3f ms (bar %lld), mean %.3f ms, worst CPU time %.3f ms; %ld allocations "
            "in the later blocks%s\n",
            bars, setup, firstBlock, targets.size(), worst * 1e3, static_cast<long long>(worstBar),
            total * 1e3 / static_cast<double>(targets.size()), worstCpu * 1e3, allocations,
            allocationsCountable() ? "" : " (not counted in this build)");
    }
    return 0;
}
