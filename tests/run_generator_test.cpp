// Runs own their generators: two runs in one process, in turn, interleaved or in parallel
// threads, each give exactly the file their seed gives alone.

#include "output/midi_output.h"
#include "run/run.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
constexpr std::int32_t NBEATS = 1500; // long enough for the tables' own draws to start
constexpr std::array<std::uint32_t, 2> SEEDS = {7, 2147483647};

Corpus builtIn()
{
    Corpus corpus;
    EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    return corpus;
}

QByteArray fileOf(const Corpus& corpus, std::uint32_t seed)
{
    juce::MidiMessageSequence sequence = runToSequence(corpus, seed, NBEATS);
    updateMatchedPairs(sequence);
    return serialiseMidiFile(sequence);
}

std::vector<StreamEvent> drain(EventStream& stream)
{
    std::vector<StreamEvent> events;
    while (const std::optional<StreamEvent> event = nextStreamEvent(stream))
        events.push_back(*event);
    return events;
}

bool sameEvents(const std::vector<StreamEvent>& a, const std::vector<StreamEvent>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const StreamEvent& x, const StreamEvent& y)
                      { return x.tick == y.tick && x.bytes == y.bytes; });
}
} // namespace

TEST(Generators, TwoThreadsWithDifferentSeedsEachWriteTheirOwnFile)
{
    const Corpus corpus = builtIn();
    std::array<QByteArray, SEEDS.size()> alone;
    for (std::size_t k = 0; k < SEEDS.size(); ++k)
        alone[k] = fileOf(corpus, SEEDS[k]);
    ASSERT_NE(alone[0], alone[1]);

    // Each thread makes its run three times, so that the runs overlap whichever starts first.
    std::array<std::vector<QByteArray>, SEEDS.size()> threaded;
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < SEEDS.size(); ++k)
        threads.emplace_back(
            [&corpus, &threaded, k]
            {
                for (int again = 0; again < 3; ++again)
                    threaded[k].push_back(fileOf(corpus, SEEDS[k]));
            });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t k = 0; k < SEEDS.size(); ++k)
        for (const QByteArray& file : threaded[k])
            EXPECT_EQ(file, alone[k]) << "seed " << SEEDS[k];
}

TEST(Generators, InterleavedStreamsEachGiveTheirOwnEvents)
{
    // Event by event in turn, in one thread: any state the two walks shared would move one
    // walk's draws or tables under the other.
    const Corpus corpus = builtIn();
    std::array<std::vector<StreamEvent>, SEEDS.size()> alone;
    for (std::size_t k = 0; k < SEEDS.size(); ++k)
    {
        std::optional<EventStream> stream = runToStream(corpus, SEEDS[k], 2 * NBEATS);
        ASSERT_TRUE(stream.has_value());
        alone[k] = drain(*stream);
    }

    std::optional<EventStream> first = runToStream(corpus, SEEDS[0], 2 * NBEATS);
    std::optional<EventStream> second = runToStream(corpus, SEEDS[1], 2 * NBEATS);
    ASSERT_TRUE(first && second);
    std::array<std::vector<StreamEvent>, SEEDS.size()> interleaved;
    for (bool more = true; more;)
    {
        const std::optional<StreamEvent> a = nextStreamEvent(*first);
        const std::optional<StreamEvent> b = nextStreamEvent(*second);
        if (a)
            interleaved[0].push_back(*a);
        if (b)
            interleaved[1].push_back(*b);
        more = a || b;
    }
    for (std::size_t k = 0; k < SEEDS.size(); ++k)
    {
        ASSERT_FALSE(alone[k].empty());
        EXPECT_TRUE(sameEvents(interleaved[k], alone[k])) << "seed " << SEEDS[k];
    }
}
