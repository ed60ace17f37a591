// The player's loop against an output of its own: a clock that runs as the player looks at
// it, room for a few events at a time, a server that can go away. Every event of the piece
// reaches the output once, in order, never more than the lead ahead of the clock, and the
// notes left sounding at a stop are the ones the output is told to end.

#include "corpus_fixtures.h"

#include "player.h"
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

using namespace fixture;

namespace
{
// A clock that moves `ticksPerLook` each time it is read once started, and room for `room`
// events not yet played.
class FakeOutput final : public PlayOutput
{
  public:
    double ticksPerLook = 200;
    std::size_t room = 3;
    bool tracking = true;
    std::size_t failAfter = std::numeric_limits<std::size_t>::max(); // events taken, then gone
    std::size_t stopAfter = std::numeric_limits<std::size_t>::max(); // events taken, then stop

    std::vector<StreamEvent> taken;
    std::vector<double> clockWhenTaken;
    std::vector<SoundingNote> silenced;
    bool silenceCalled = false;

    std::string description() const override { return "fake"; }
    double playedTicks() override
    {
        if (started)
            clock += ticksPerLook;
        return clock;
    }
    void start() override { started = true; }
    std::size_t schedule(std::span<const StreamEvent> events) override
    {
        const auto waiting = static_cast<std::size_t>(std::count_if(
            taken.begin(), taken.end(),
            [&](const StreamEvent& e) { return static_cast<double>(e.tick) > clock; }));
        const std::size_t count = std::min(events.size(), room - std::min(room, waiting));
        for (const StreamEvent& event : events.first(count))
        {
            taken.push_back(event);
            clockWhenTaken.push_back(clock);
        }
        if (taken.size() >= stopAfter)
            stopRequested.store(true);
        return count;
    }
    void silence(const std::vector<SoundingNote>& sounding) override
    {
        silenceCalled = true;
        silenced = sounding;
    }
    std::optional<std::string> failure() override
    {
        if (taken.size() >= failAfter)
            return "the fake server stopped";
        return std::nullopt;
    }
    bool usesPlayersSounding() const override { return tracking; }

    double clock = -1;

  private:
    bool started = false;
};

class Player : public CorpusTest
{
  protected:
    void TearDown() override
    {
        stopRequested.store(false);
        CorpusTest::TearDown();
    }

    static Corpus builtIn()
    {
        Corpus corpus;
        EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
        return corpus;
    }

    static std::vector<StreamEvent> piece(std::int64_t bars, std::uint32_t seed)
    {
        std::optional<EventStream> stream = runToStream(builtIn(), seed, 2 * bars);
        std::vector<StreamEvent> events;
        while (const std::optional<StreamEvent> event = nextStreamEvent(*stream))
            events.push_back(*event);
        return events;
    }

    static int play(FakeOutput& output, std::int64_t bars, std::uint32_t seed, int* tempo = nullptr)
    {
        std::optional<EventStream> stream = runToStream(builtIn(), seed, 2 * bars);
        if (tempo != nullptr)
            *tempo = stream->tempo;
        return playStream(*stream, output, true, bars);
    }
};

std::vector<int> keys(const std::vector<SoundingNote>& notes)
{
    std::vector<int> out;
    for (const SoundingNote& note : notes)
        out.push_back(note.channel * 128 + note.note);
    return out;
}

bool same(const std::vector<StreamEvent>& a, const std::vector<StreamEvent>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const StreamEvent& x, const StreamEvent& y)
                      { return x.tick == y.tick && x.bytes == y.bytes; });
}

TEST_F(Player, HandsEveryEventOverOnceInOrderWithinTheLead)
{
    // Room for a few events splits every walk step's batch; a fast clock and a roomy
    // output take whole batches.
    const struct
    {
        double ticksPerLook;
        std::size_t room;
    } cases[] = {{300, 3}, {5000, 100000}, {100, 1}};
    const std::vector<StreamEvent> expected = piece(8, 17);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.ticksPerLook << " ticks a look, room " << c.room);
        FakeOutput output;
        output.ticksPerLook = c.ticksPerLook;
        output.room = c.room;
        int tempo = 0;
        EXPECT_EQ(play(output, 8, 17, &tempo), 0);
        EXPECT_TRUE(same(output.taken, expected));
        const double lead = 1.0 / (tempo / 1e6 / TICKS_PER_QUARTER);
        for (std::size_t k = 0; k < output.taken.size(); ++k)
            ASSERT_LE(static_cast<double>(output.taken[k].tick), output.clockWhenTaken[k] + lead)
                << "event " << k;
        // The piece ends with every note released.
        EXPECT_TRUE(output.silenceCalled);
        EXPECT_TRUE(output.silenced.empty());
        EXPECT_GE(output.clock, static_cast<double>(expected.back().tick));
    }
}

TEST_F(Player, StopEndsTheNotesThePlayedEventsLeftSounding)
{
    for (const bool tracking : {true, false})
    {
        SCOPED_TRACE(tracking);
        stopRequested.store(false);
        FakeOutput output;
        output.tracking = tracking;
        output.stopAfter = 500;
        EXPECT_EQ(play(output, 40, 3), 0);
        ASSERT_GE(output.taken.size(), 500U);
        ASSERT_LT(output.taken.size(), piece(40, 3).size());
        SoundingNotes sounding;
        for (const StreamEvent& event : output.taken)
            if (static_cast<double>(event.tick) <= output.clock)
                sounding.apply(event.bytes.data());
        EXPECT_TRUE(output.silenceCalled);
        if (tracking)
        {
            EXPECT_FALSE(sounding.list().empty()) << "the stop fell where nothing sounds";
            EXPECT_EQ(keys(output.silenced), keys(sounding.list()));
        }
        else
            EXPECT_TRUE(output.silenced.empty());
    }
}

TEST_F(Player, OutputThatFailsEndsThePlayWithStatusOne)
{
    FakeOutput output;
    output.failAfter = 100;
    EXPECT_EQ(play(output, 40, 3), 1);
    EXPECT_LT(output.taken.size(), 200U);
    EXPECT_FALSE(output.silenceCalled);
}
} // namespace
