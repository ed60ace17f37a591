// zavizov_plugin_jump_bench [BARS...]: what a jump back costs the plugin. For each length
// (the longest run by default), the wall time of starting the piece and seeking to its last
// bar, which is what a jump back to there replays.
#include "corpus/embedded_corpus.h"
#include "piece_timeline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::int32_t> lengths;
    for (int i = 1; i < argc; ++i)
        lengths.push_back(static_cast<std::int32_t>(std::atol(argv[i])));
    if (lengths.empty())
        lengths.push_back(MAX_NBEATS);
    for (const std::int32_t bars : lengths)
    {
        PieceSettings settings;
        settings.seed = 42;
        settings.bars = bars;
        const auto start = std::chrono::steady_clock::now();
        std::optional<PieceTimeline> piece = startPiece(settings);
        if (!piece)
            return 1;
        seekPiece(*piece, std::int64_t{bars - 1} * BAR_TICKS);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%d bars: a jump to bar %d replays the walk in %.3f s\n", bars, bars,
                    took.count());
    }
    return 0;
}
