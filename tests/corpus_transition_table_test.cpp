/*
 * Checks buildTransitionTable on short label lists: each run of three consecutive labels adds its
 * third under the pair key of the first two and its second under the first alone. A list of fewer
 * than three labels gives an empty table.
 */
#include "corpus_fixtures.h"

#include "corpus/transition_table.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace
{
class TransitionTableBuild : public CorpusTest
{
};
} // namespace

TEST_F(TransitionTableBuild, RecordsPairAndSingleFollowers)
{
    const struct
    {
        const char* name;
        QStringList labels;
        QMap<QString, QStringList> table;
    } cases[] = {
        // The last link (B to A) never reaches the single key B.
        {"alternating",
         {"A", "B", "A", "B", "A"},
         {{"A B", {"A", "A"}}, {"A", {"B", "B"}}, {"B A", {"B"}}, {"B", {"A"}}}},
        {"a label following itself",
         {"C", "C", "C", "C"},
         {{"C C", {"C", "C"}}, {"C", {"C", "C"}}}},
        {"three labels", {"X", "Y", "Z"}, {{"X Y", {"Z"}}, {"X", {"Y"}}}},
        {"two labels", {"X", "Y"}, {}},
        {"one label", {"X"}, {}},
        {"the single empty label", {""}, {}},
        {"no labels", {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        generator.transitions = {};
        buildTransitionTable(generator.transitions, generator.random, c.labels);
        EXPECT_EQ(generator.transitions.entries, c.table);
        // newKeyCounter rises once per distinct key, so a repeated key only lengthens that key's
        // list.
        EXPECT_EQ(generator.transitions.newKeyCounter, static_cast<std::uint32_t>(c.table.size()));
    }
    EXPECT_TRUE(drawLog.empty());
}

TEST(PairKey, JoinsOlderAndNewerWithOneSpace)
{
    EXPECT_EQ(pairKey("FD", "CG"), "FD CG");
    EXPECT_EQ(pairKey("", ""), " ");
}
