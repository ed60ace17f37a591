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
#include <functional>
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
    // Events taken, then a suspension is asked for; and schedule calls, from the first, that
    // find no room at all.
    std::size_t suspendAfter = std::numeric_limits<std::size_t>::max();
    std::size_t refusedCalls = 0;
    int resumed = 0;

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
        if (refusedCalls > 0)
        {
            --refusedCalls;
            return 0;
        }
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
        if (taken.size() >= suspendAfter)
        {
            suspendAfter = std::numeric_limits<std::size_t>::max();
            suspendRequested.store(true);
        }
        return count;
    }
    void resume() override { ++resumed; }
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
        suspendRequested.store(false);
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

    static int play(FakeOutput& output, std::int64_t bars, std::uint32_t seed, int* tempo = nullptr,
                    const std::function<void()>& stopProcess = {})
    {
        std::optional<EventStream> stream = runToStream(builtIn(), seed, 2 * bars);
        if (tempo != nullptr)
            *tempo = stream->tempo;
        return playStream(*stream, output, true, bars, stopProcess);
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

// An output with no room at all for a while, its clock running on meanwhile: every event,
// every note-off among them, still reaches it, late rather than never, and in order.
TEST_F(Player, OutputWithoutRoomForAWhileStillGetsEveryNoteOff)
{
    const std::vector<StreamEvent> expected = piece(8, 17);
    for (const std::size_t refused : {std::size_t{1}, std::size_t{40}, std::size_t{400}})
    {
        SCOPED_TRACE(refused);
        FakeOutput output;
        output.room = 5;
        output.refusedCalls = refused;
        EXPECT_EQ(play(output, 8, 17), 0);
        EXPECT_TRUE(same(output.taken, expected));
        SoundingNotes sounding;
        for (const StreamEvent& event : output.taken)
            sounding.apply(event.bytes.data());
        EXPECT_TRUE(sounding.list().empty());
    }
}

// A suspension ends every note the played events left sounding before the process stops;
// once it goes on, the events handed over and not yet played come again, and the rest of
// the piece follows, all moved later by the time the stop lasted.
TEST_F(Player, SuspensionEndsEveryNoteAndPicksUpWhereItStopped)
{
    const std::vector<StreamEvent> expected = piece(24, 5);
    FakeOutput output;
    output.room = 40;
    output.suspendAfter = 300;
    std::vector<SoundingNote> soundingAtStop;
    std::size_t takenAtStop = 0;
    double clockAtStop = 0;
    bool stopped = false;
    const auto stopProcess = [&]
    {
        stopped = true;
        takenAtStop = output.taken.size();
        clockAtStop = output.clock;
        SoundingNotes sounding;
        for (const StreamEvent& event : output.taken)
            if (static_cast<double>(event.tick) <= output.clock)
                sounding.apply(event.bytes.data());
        soundingAtStop = sounding.list();
        EXPECT_TRUE(output.silenceCalled) << "the process stopped with its notes sounding";
        EXPECT_EQ(keys(output.silenced), keys(soundingAtStop));
        output.silenceCalled = false;
        output.clock += 100000; // the time the process stood still
    };
    EXPECT_EQ(play(output, 24, 5, nullptr, stopProcess), 0);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(output.resumed, 1);
    EXPECT_FALSE(soundingAtStop.empty()) << "the stop fell where nothing sounds";

    // What had played before the stop, then everything handed over after it, moved back by
    // the stop's length, is the piece.
    std::vector<StreamEvent> played;
    for (std::size_t k = 0; k < takenAtStop; ++k)
        if (static_cast<double>(output.taken[k].tick) <= clockAtStop)
            played.push_back(output.taken[k]);
    ASSERT_GT(output.taken.size(), takenAtStop);
    ASSERT_LT(played.size(), expected.size());
    const std::int64_t shift = output.taken[takenAtStop].tick - expected[played.size()].tick;
    EXPECT_GE(static_cast<double>(output.taken[takenAtStop].tick), clockAtStop + 100000);
    for (std::size_t k = takenAtStop; k < output.taken.size(); ++k)
    {
        StreamEvent event = output.taken[k];
        event.tick -= shift;
        played.push_back(event);
    }
    EXPECT_TRUE(same(played, expected));
    EXPECT_TRUE(output.silenceCalled);
    EXPECT_TRUE(output.silenced.empty());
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
