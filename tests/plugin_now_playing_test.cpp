// What the plugin tells its editor it plays: the label of the half-bar that sounds, taken
// from the walk as the audio thread sees it between blocks, without allocating.
#include "../apps/zavizov-plugin/allocation_count.h"
#include "../apps/zavizov-plugin/now_playing.h"
#include "../apps/zavizov-plugin/piece_timeline.h"
#include "sheet_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace
{
constexpr std::int64_t HALF_BAR = SEGMENT_TICKS;
// A block of 256 frames at 120 quarter notes per minute and 44.1 kHz, in ticks.
constexpr double BLOCK_TICKS = 256.0 / 44100.0 * 2.0 * TICKS_PER_QUARTER;

PieceSettings settingsOf(std::uint32_t seed, std::int32_t bars)
{
    PieceSettings settings;
    settings.seed = seed;
    settings.bars = bars;
    return settings;
}

// Plays `piece` block by block from `from` to `to` (ticks) as the audio thread does, noting
// the walk's labels before each block; returns, per block, the label text the history gives
// for the half-bar the block starts in ("?" where it has none), and counts the allocations
// the history's calls make.
std::vector<QString> play(PieceTimeline& piece, LabelHistory& history, std::int64_t from,
                          std::int64_t to, long& allocations)
{
    std::vector<QString> shown;
    std::vector<StreamEvent> events;
    events.reserve(4096);
    seekPiece(piece, from);
    for (double at = static_cast<double>(from); at < static_cast<double>(to); at += BLOCK_TICKS)
    {
        startCountingAllocations();
        noteWalkLabels(history, piece);
        const NowPlaying now = nowPlayingAt(history, piece, at / TICKS_PER_QUARTER, true);
        allocations += stopCountingAllocations();
        shown.push_back(now.label < 0 ? QStringLiteral("?")
                                      : piece.stream.walk.keys.texts.value(now.label));
        events.clear();
        takeEventsBefore(piece, at + BLOCK_TICKS, events);
    }
    return shown;
}
} // namespace

TEST(PluginNowPlaying, EveryHalfBarShowsTheRunsLabelAndALocateNeverAWrongOne)
{
    const PieceSettings settings = settingsOf(7, 12);
    const std::optional<RunGrid> run = walkRun(12, 7, nullptr);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->segments.size(), 24u);
    std::optional<PieceTimeline> piece = startPiece(settings);
    ASSERT_TRUE(piece);
    LabelHistory history = emptyLabelHistory();
    long allocations = 0;
    const auto labelAt = [&](double tick)
    { return run->segments.at(static_cast<std::size_t>(tick / HALF_BAR)).label; };

    // From the start to the end: every block knows its half-bar's label.
    const std::vector<QString> whole = play(*piece, history, 0, 24 * HALF_BAR, allocations);
    for (std::size_t block = 0; block < whole.size(); ++block)
        ASSERT_EQ(whole[block], labelAt(static_cast<double>(block) * BLOCK_TICKS))
            << "block " << block;

    // A locate back into the middle of bar 4, and one forward to bar 10: the half-bar
    // located into may be unknown, never wrong; the next one is known.
    for (const std::int64_t from : {7 * HALF_BAR + 500, 19 * HALF_BAR + 100})
    {
        SCOPED_TRACE(testing::Message() << "from tick " << from);
        const std::vector<QString> located =
            play(*piece, history, from, from + 2 * HALF_BAR, allocations);
        for (std::size_t block = 0; block < located.size(); ++block)
        {
            const double tick =
                static_cast<double>(from) + static_cast<double>(block) * BLOCK_TICKS;
            const bool firstHalfBar = static_cast<std::int64_t>(tick) / HALF_BAR == from / HALF_BAR;
            if (!(firstHalfBar && located[block] == QStringLiteral("?")))
            {
                ASSERT_EQ(located[block], labelAt(tick)) << "block " << block;
            }
        }
    }

    // Past the end of the piece no half-bar has a label.
    const std::vector<QString> after =
        play(*piece, history, 24 * HALF_BAR, 26 * HALF_BAR, allocations);
    for (const QString& label : after)
        EXPECT_EQ(label, QStringLiteral("?"));

    // Another seed's piece forgets the first one's labels.
    std::optional<PieceTimeline> other = startPiece(settingsOf(8, 12));
    ASSERT_TRUE(other);
    noteWalkLabels(history, *other);
    EXPECT_EQ(history.settings, other->settings);
    EXPECT_EQ(labelOfHalfBar(history, 23), -1);
    if (allocationsCountable())
    {
        EXPECT_EQ(allocations, 0);
    }
}
