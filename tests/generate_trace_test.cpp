// The opening draws of a seeded run on the assets compiled into the program, in the order
// the run makes them. They depend on the composed reference piece: the number of jitter
// draws is the number of notes of the chosen variants.

#include "corpus_fixtures.h"

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/event_stream.h"
#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace fixture;

namespace
{
class ShippedRunTrace : public CorpusTest
{
};
} // namespace

TEST_F(ShippedRunTrace, Seed1Length1Makes35DrawsInOrder)
{
    Corpus corpus;
    ASSERT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    openRun(generator, corpus, 1);
    runToSequence(generator, 1);

    EXPECT_EQ(generator.transposition, 1);

    // Per step: S1, S2, the follower draw, the variant draw, then one jitter per note.
    std::vector<int> moduli = {12, 10, 148, 148, 10, 20, 6, 16};
    moduli.insert(moduli.end(), 12, 50);
    moduli.insert(moduli.end(), {10, 20, 1, 6});
    moduli.insert(moduli.end(), 11, 50);
    std::vector<int> drawnModuli;
    for (const Draw& draw : drawLog)
        drawnModuli.push_back(draw.modulus);
    EXPECT_EQ(drawnModuli, moduli);

    // Transposition +1, tempo 7, the labels "C" and "Cph"; step 1: first order, no jump,
    // follower 0, variant 14 of "C", its first three jitters; step 2: variant 3 of "Cph".
    const std::vector<std::pair<size_t, int>> values = {
        {0, 5},  {1, 7},  {2, 118}, {3, 8},  {4, 9},  {5, 4},  {6, 0}, {7, 14},
        {8, 12}, {9, 14}, {10, 5},  {20, 1}, {21, 4}, {22, 0}, {23, 3}};
    std::vector<std::pair<size_t, int>> drawnValues;
    for (const auto& [index, value] : values)
        drawnValues.push_back({index, index < drawLog.size() ? drawLog[index].value : -1});
    EXPECT_EQ(drawnValues, values);
}

// The tables draw for themselves only once the transition table reaches 512 keys: its 192
// built keys plus at most one new pair key per step and one for "CG" never get there in
// runs of up to 159 beats, and long runs do.
TEST_F(ShippedRunTrace, TablesDrawForThemselvesOnlyInLongRuns)
{
    juce::MidiMessageSequence referenceSequence;
    loadReferencePiece(referenceSequence);
    generator.labels = loadLabelList();
    buildSegmentTable(generator.segments, generator.random, referenceSequence, generator.labels);
    buildTransitionTable(generator.transitions, generator.random, generator.labels);
    const auto tablesOwnDraws = [this]
    {
        return std::count_if(drawLog.begin(), drawLog.end(),
                             [](const Draw& draw) { return draw.modulus == 0; });
    };
    ASSERT_EQ(tablesOwnDraws(), 0);
    const TransitionTable built = generator.transitions;

    for (const std::uint32_t seed : {1u, 2u, 3u, 99u})
    {
        generator.transitions = built;
        seedRandom(seed);
        if (std::optional<EventStream> walk = startWalkStream(generator, walkStepCount(159)))
            while (nextStreamEvent(*walk))
            {
            }
        EXPECT_EQ(tablesOwnDraws(), 0) << "seed " << seed;
        // Until the 512th key the counter counts the keys, those the walk added included.
        EXPECT_LT(generator.transitions.newKeyCounter, 512u) << "seed " << seed;
    }

    // The draws of a whole run with randomSeed 7 and Nbeats 5000, one of the golden files.
    Corpus corpus;
    ASSERT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    openRun(generator, corpus, 7);
    runToSequence(generator, 5000);
    EXPECT_GE(tablesOwnDraws(), 1);
}
