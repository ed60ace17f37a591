#include "corpus_fixtures.h"

#include "corpus/keyed_table.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fixture;

namespace
{
class KeyedTableDraws : public CorpusTest
{
  protected:
    // The positions (1-based) of the new keys at which a table drew, for `newKeys` keys.
    std::vector<int> drawingKeys(KeyedTable<int>& table, int newKeys)
    {
        std::vector<int> positions;
        for (int key = 1; key <= newKeys; ++key)
        {
            const size_t before = drawLog.size();
            keyedLookup(table, QString::number(key), generator.random);
            if (drawLog.size() != before)
                positions.push_back(key);
        }
        return positions;
    }
};
} // namespace

TEST_F(KeyedTableDraws, CounterDrawsOnlyWhenExactlyThreeLowGroupsAreOnes)
{
    const struct
    {
        std::uint32_t before;
        bool draws;
        std::uint32_t after; // when no draw replaces it
    } cases[] = {
        {0, false, 1},
        {0b111'111, false, 0b1'000'000}, // two groups
        {0b111'111'111, true, 0},        // the 512th new key
        {0b001'111'111'111, true, 0},    // group above is not all ones
        {0b110'111'111'111, true, 0},
        {0b111'111'111'111, false, 0b1'000'000'000'000}, // four groups
        {0xFFFFFFFFu, false, 0},                         // ten groups; wraps without a draw
        {0x7FFFFFFFu, false, 0x80000000u},               // ten groups
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.before);
        seedRandom(1);
        drawLog.clear();
        std::uint32_t counter = c.before;
        countNewKey(counter, generator.random);
        if (c.draws)
        {
            EXPECT_EQ(drawLog, (std::vector<Draw>{{0, 41}}));
            EXPECT_EQ(counter, 41u);
        }
        else
        {
            EXPECT_TRUE(drawLog.empty());
            EXPECT_EQ(counter, c.after);
        }
    }
}

TEST_F(KeyedTableDraws, LookupAddsAbsentKeysEmptyAndCountsOnlyThose)
{
    KeyedTable<QStringList> table;
    keyedLookup(table, "C", generator.random).append("A");
    EXPECT_EQ(keyedLookup(table, "C", generator.random), QStringList{"A"});
    EXPECT_TRUE(keyedLookup(table, "Dmp", generator.random).isEmpty());
    EXPECT_TRUE(table.entries.contains("Dmp"));
    EXPECT_EQ(table.newKeyCounter, 2u);
}

TEST_F(KeyedTableDraws, TableDrawsAtThe512thNewKeyAndWhereTheCounterLeadsAfter)
{
    // Seeded with 1, the draws give 41, 18467, 6334: counting on from each, the counter
    // next ends in nine one-bits 471, 477 and 322 new keys later.
    KeyedTable<int> table;
    EXPECT_EQ(drawingKeys(table, 1800), (std::vector<int>{512, 983, 1460, 1782}));
    EXPECT_EQ(drawLog, (std::vector<Draw>{{0, 41}, {0, 18467}, {0, 6334}, {0, 26500}}));

    // Keys already present draw nothing, however often they are looked up.
    for (int again = 0; again < 2000; ++again)
        keyedLookup(table, "1", generator.random);
    EXPECT_EQ(drawLog.size(), 4u);
}
