// The plugin's piece on a timeline: taken in slices, after a seek, beside another piece
// in the same process, and straightened; and the plugin's own transport between the
// host's reports.

#include "../apps/zavizov-plugin/allocation_count.h"
#include "../apps/zavizov-plugin/host_transport.h"
#include "../apps/zavizov-plugin/piece_timeline.h"

#include "tick_event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using Event = fixture::TickEvent;

PieceSettings settingsOf(std::uint32_t seed, std::int32_t bars, bool humanised = true)
{
    PieceSettings settings;
    settings.seed = seed;
    settings.bars = bars;
    settings.humanised = humanised;
    return settings;
}

// Takes the piece's events up to `endTick` in slices of `slice` ticks.
std::vector<Event> take(PieceTimeline& piece, std::int64_t from, std::int64_t endTick, double slice)
{
    std::vector<StreamEvent> raw;
    for (double end = static_cast<double>(from) + slice;; end += slice)
    {
        takeEventsBefore(piece, std::min(end, static_cast<double>(endTick)), raw);
        if (end >= static_cast<double>(endTick))
            break;
    }
    std::vector<Event> events;
    for (const StreamEvent& e : raw)
        events.push_back({e.tick, e.bytes[0], e.bytes[1], e.bytes[2]});
    return events;
}

std::vector<Event> wholePiece(const PieceSettings& settings, std::int64_t endTick)
{
    std::optional<PieceTimeline> piece = startPiece(settings);
    EXPECT_TRUE(piece.has_value());
    return piece ? take(*piece, 0, endTick, 1e12) : std::vector<Event>{};
}

} // namespace

TEST(PluginTimeline, SlicesSeeksAndANeighbourChangeNothing)
{
    const PieceSettings settings = settingsOf(42, 12);
    const std::int64_t end = 13 * BAR_TICKS;
    const std::vector<Event> whole = wholePiece(settings, end);
    ASSERT_GT(whole.size(), 50u);

    // Odd slices, with another piece generating between every two.
    std::optional<PieceTimeline> piece = startPiece(settings);
    std::optional<PieceTimeline> neighbour = startPiece(settingsOf(8, 12));
    ASSERT_TRUE(piece && neighbour);
    std::vector<StreamEvent> raw, ignored;
    for (double at = 0.0; at < static_cast<double>(end); at += 123.4)
    {
        takeEventsBefore(*piece, at, raw);
        takeEventsBefore(*neighbour, at + 61.7, ignored);
    }
    takeEventsBefore(*piece, static_cast<double>(end), raw);
    std::vector<Event> sliced;
    for (const StreamEvent& e : raw)
        sliced.push_back({e.tick, e.bytes[0], e.bytes[1], e.bytes[2]});
    EXPECT_EQ(sliced, whole);

    // A seek forward, then back to before the start of the first: each hands out exactly
    // the events from its tick on.
    for (const std::int64_t to :
         {std::int64_t{8} * BAR_TICKS, std::int64_t{2} * BAR_TICKS + 17, std::int64_t{0}})
    {
        SCOPED_TRACE(testing::Message() << "seek to " << to);
        seekPiece(*piece, to);
        std::vector<Event> expected;
        for (const Event& e : whole)
            if (e.tick >= to)
                expected.push_back(e);
        EXPECT_EQ(take(*piece, to, end, 500.0), expected);
    }
}

TEST(PluginTimeline, StraightTimingStartsNotesOnSixteenthsAndKeepsTheirLengths)
{
    const std::int64_t end = 9 * BAR_TICKS;
    const std::vector<Event> humanised = wholePiece(settingsOf(5, 8), end);
    const std::vector<Event> straight = wholePiece(settingsOf(5, 8, false), end);
    ASSERT_EQ(straight.size(), humanised.size());

    // Each key's notes in order: length, and whether a new strike of the key ended it.
    struct Note
    {
        std::int64_t length;
        bool restruck;
    };
    const auto notes = [](const std::vector<Event>& events)
    {
        std::map<int, std::int64_t> struck;
        std::map<int, std::vector<Note>> out;
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            const Event& e = events[i];
            const int key = (e.status & 0x0F) * 128 + e.note;
            if ((e.status & 0xF0) == 0x90 && e.velocity > 0)
            {
                EXPECT_FALSE(struck.count(key)) << "struck while sounding: " << e;
                struck[key] = e.tick;
            }
            else if (struck.count(key))
            {
                const bool restruck = i + 1 < events.size() && events[i + 1].tick == e.tick &&
                                      events[i + 1].note == e.note && events[i + 1].velocity > 0;
                out[key].push_back({e.tick - struck[key], restruck});
                struck.erase(key);
            }
        }
        return out;
    };
    const auto straightNotes = notes(straight);
    const auto humanisedNotes = notes(humanised);
    ASSERT_EQ(straightNotes.size(), humanisedNotes.size());
    for (const auto& [key, list] : humanisedNotes)
    {
        ASSERT_EQ(straightNotes.at(key).size(), list.size()) << "key " << key;
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            if (!list[i].restruck && !straightNotes.at(key)[i].restruck)
            {
                EXPECT_EQ(straightNotes.at(key)[i].length, list[i].length)
                    << "key " << key << " note " << i;
            }
        }
    }
    for (const Event& e : straight)
    {
        if ((e.status & 0xF0) == 0x90 && e.velocity > 0)
        {
            EXPECT_EQ(e.tick % STRAIGHT_GRID_TICKS, 0) << e;
        }
    }
    for (std::size_t i = 1; i < straight.size(); ++i)
        ASSERT_LE(straight[i - 1].tick, straight[i].tick) << "event " << i;
}

TEST(PluginTimeline, IndexedLocatesPlayAsAWalkFromTheStartAndAllocateNothing)
{
    // Locates across an endless piece, in no order, each followed by two bars in blocks of
    // 256 frames at 120 bpm; the index is made beforehand, as the plugin makes it.
    // The probe itself sees what it is there to see.
    if (allocationsCountable())
    {
        std::mutex mutex;
        startCountingAllocations();
        auto allocated = std::make_unique<int>(1);
        // Kept, so that the compiler cannot drop the allocation.
        asm volatile("" : : "g"(allocated.get()) : "memory");
        mutex.lock();
        mutex.unlock();
        EXPECT_EQ(stopCountingAllocations(), 1);
        EXPECT_EQ(countedLocks(), 1);
    }
    const std::int64_t bars[] = {44000, 1, 20001, 43999, 2, 36000, 44001};
    constexpr double block = 256.0 / 44100.0 * 2.0 * TICKS_PER_QUARTER;
    for (const bool humanised : {true, false})
    {
        SCOPED_TRACE(humanised ? "humanised" : "straight");
        const PieceSettings settings = settingsOf(99, 0, humanised);
        std::optional<PieceTimeline> indexed = startPiece(settings);
        ASSERT_TRUE(indexed.has_value());
        indexed->index = indexPiece(settings);
        ASSERT_NE(indexed->index, nullptr);
        std::vector<StreamEvent> raw;
        raw.reserve(4096);
        for (const std::int64_t bar : bars)
        {
            SCOPED_TRACE(testing::Message() << "bar " << bar);
            const std::int64_t from = (bar - 1) * BAR_TICKS + 17;
            const std::int64_t to = from + 2 * BAR_TICKS;
            raw.clear();
            startCountingAllocations();
            seekPiece(*indexed, from);
            for (double end = static_cast<double>(from) + block; end < static_cast<double>(to);
                 end += block)
                takeEventsBefore(*indexed, end, raw);
            takeEventsBefore(*indexed, static_cast<double>(to), raw);
            const long allocations = stopCountingAllocations();
            if (allocationsCountable())
            {
                EXPECT_EQ(allocations, 0);
                EXPECT_EQ(countedLocks(), 0);
            }

            // The same bars from a piece that walks there from its start.
            std::optional<PieceTimeline> walked = startPiece(settings);
            ASSERT_TRUE(walked.has_value());
            seekPiece(*walked, from);
            std::vector<Event> played;
            for (const StreamEvent& e : raw)
                played.push_back({e.tick, e.bytes[0], e.bytes[1], e.bytes[2]});
            ASSERT_GT(played.size(), 10u);
            EXPECT_EQ(played, take(*walked, from, to, 1e12));
        }
    }
}

TEST(PluginTransport, FollowsTheHostAndRunsOnBetweenItsReports)
{
    constexpr double rate = 48000.0;
    struct Step
    {
        const char* what;
        std::optional<HostPosition> host;
        int block;
        TransportChange change;
        double quartersAfter; // at the end of the block
    };
    constexpr double twoTicks = 2.0 / 960;
    // 120 quarter notes per minute: 24000 samples a quarter note.
    const Step steps[] = {
        {"stopped, nothing said", std::nullopt, 24000, TransportChange::None, 0.0},
        {"starts at quarter 4", HostPosition{true, 4.0, 120.0}, 24000, TransportChange::Started,
         5.0},
        {"silence: runs on", std::nullopt, 12000, TransportChange::None, 5.5},
        {"the expected place", HostPosition{true, 5.5, 120.0}, 12000, TransportChange::None, 6.0},
        {"a sample off is no jump: the own count holds",
         HostPosition{true, 6.0 + 1.0 / 24000, 120.0}, 0, TransportChange::None, 6.0},
        {"loops back", HostPosition{true, 2.0, 120.0}, 24000, TransportChange::Jumped, 3.0},
        {"half a tick off is no jump: the own count holds",
         HostPosition{true, 3.0 - 0.5 / 960, 120.0}, 24000, TransportChange::None, 4.0},
        {"two ticks off is a jump", HostPosition{true, 4.0 - twoTicks, 120.0}, 24000,
         TransportChange::Jumped, 5.0 - twoTicks},
        // The host's tempo went to 60 halfway through the last block: it is half a block's
        // drift behind, which is no jump.
        {"a tempo change within the last block", HostPosition{true, 4.75 - twoTicks, 60.0}, 24000,
         TransportChange::None, 5.25 - twoTicks},
        {"doubles the tempo", HostPosition{true, 5.25 - twoTicks, 240.0}, 0, TransportChange::None,
         5.25 - twoTicks},
        {"jumps back", HostPosition{true, 3.0, 240.0}, 24000, TransportChange::Jumped, 5.0},
        {"a position from the time alone", HostPosition{true, std::nullopt, 240.0}, 12000,
         TransportChange::None, 6.0},
        {"stops", HostPosition{false, 6.0, 240.0}, 24000, TransportChange::Stopped, 6.0},
        {"stays stopped", std::nullopt, 24000, TransportChange::None, 6.0},
    };
    OwnTransport transport;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(followHost(transport, step.host, rate, 120.0), step.change);
        advanceBlock(transport, step.block);
        EXPECT_NEAR(quartersAt(transport, 0.0, rate), step.quartersAfter, 1e-9);
    }
}

// An LV2 host's time:Position in quarter notes: from the running beat where it is given (in the
// host's beat unit), else from the bar and the beat in the bar.
TEST(PluginTransport, ReadsTheHostsBarsAndBeatsAsQuarterNotes)
{
    struct Case
    {
        const char* what;
        MusicalTime time;
        std::optional<double> quarters;
        std::optional<double> bpm;
    };
    const Case cases[] = {
        {"bar and beat in 4/4", {std::nullopt, 43999, 1.5, 4.0, 4.0, 97.0}, 175997.5, 97.0},
        {"the running beat first", {10.0, 7, 0.0, 4.0, 4.0, 120.0}, 10.0, 120.0},
        {"eighths in 6/8", {std::nullopt, 2, 3.0, 6.0, 8.0, 120.0}, 7.5, 60.0},
        {"no beat unit: quarters", {std::nullopt, 1, 2.0, 3.0, std::nullopt, 90.0}, 5.0, 90.0},
        {"a bar without its beat",
         {std::nullopt, 3, std::nullopt, 4.0, 4.0, 0.0},
         std::nullopt,
         std::nullopt},
        {"nothing said", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quartersOf(c.time), c.quarters);
        EXPECT_EQ(quarterTempo(c.time), c.bpm);
    }
}
