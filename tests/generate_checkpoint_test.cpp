// A stream saved at some point and restored into another stream of the same run goes on
// exactly as the saved one did: at any point of a finite run, and deep into an endless one,
// where the walk has long been adding keys to its tables and drawing when it does.

#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace
{
constexpr std::size_t FOLLOWING_EVENTS = 400;

Corpus builtIn()
{
    Corpus corpus;
    EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    return corpus;
}

struct Event
{
    std::int64_t tick;
    std::array<std::uint8_t, 3> bytes;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << "{" << e.tick << " " << int{e.bytes[0]} << " " << int{e.bytes[1]} << " "
               << int{e.bytes[2]} << "}";
}

// Up to `count` events of `stream`, fewer where it ends.
std::vector<Event> take(EventStream& stream, std::size_t count)
{
    std::vector<Event> events;
    while (events.size() < count)
    {
        const std::optional<StreamEvent> event = nextStreamEvent(stream);
        if (!event)
            break;
        events.push_back({event->tick, event->bytes});
    }
    return events;
}

struct Saved
{
    std::int64_t bar;
    StreamCheckpoint checkpoint;
    std::vector<Event> following; // what the saved stream handed out next
};

// Walks a stream of the run from its start, saving it as it passes each of `bars` (in
// ascending order) and keeping what it hands out next.
std::vector<Saved> saveAlong(const Corpus& corpus, std::uint32_t seed, std::int64_t steps,
                             const std::vector<std::int64_t>& bars)
{
    std::optional<EventStream> stream = runToStream(corpus, seed, steps);
    EXPECT_TRUE(stream.has_value());
    std::vector<Saved> saved;
    for (const std::int64_t bar : bars)
    {
        while (true)
        {
            const std::optional<StreamEvent> event = nextStreamEvent(*stream);
            if (!event || event->tick >= (bar - 1) * BAR_TICKS)
                break;
        }
        Saved& at = saved.emplace_back();
        at.bar = bar;
        saveStream(*stream, at.checkpoint);
        at.following = take(*stream, FOLLOWING_EVENTS);
    }
    return saved;
}
} // namespace

TEST(StreamCheckpoints, ARestoredStreamGoesOnAsTheSavedOneDid)
{
    const Corpus corpus = builtIn();
    const struct
    {
        const char* name;
        std::uint32_t seed;
        std::int64_t steps;
        std::vector<std::int64_t> bars;
    } cases[] = {
        {"a finite run, to its end", 7, 2 * 1500, {1, 30, 640, 1499}},
        {"an endless run", 2147483647, ENDLESS_STEPS, {3, 9001, 20001, 40001, 43999, 44500}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Saved> saved = saveAlong(corpus, c.seed, c.steps, c.bars);
        // One stream restored again and again, the latest point first: nothing it did at a
        // later point may leak into an earlier one.
        std::optional<EventStream> stream = runToStream(corpus, c.seed, c.steps);
        ASSERT_TRUE(stream.has_value());
        for (auto at = saved.rbegin(); at != saved.rend(); ++at)
        {
            SCOPED_TRACE(testing::Message() << "bar " << at->bar);
            ASSERT_FALSE(at->following.empty());
            restoreStream(*stream, at->checkpoint);
            EXPECT_EQ(take(*stream, FOLLOWING_EVENTS), at->following);
        }
        // Deep in the endless run the walk has added keys the corpus lacks.
        if (c.steps == ENDLESS_STEPS)
        {
            const AddedKeys& added = saved.back().checkpoint.walk.added;
            EXPECT_TRUE(std::any_of(added.pairs.words.begin(), added.pairs.words.end(),
                                    [](std::uint64_t word) { return word != 0; }));
        }
    }
}
