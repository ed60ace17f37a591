/*
 * Pins RandomSource's results: the sequences that seededRandom gives for known seeds, drawModulo
 * as the plain remainder of the next result, copies that resume from the copied state, and an
 * observer that hears each draw. Each test seeds its own source, so the tests share no state. A
 * drawModulo call uses up one result like next, so the calls that follow go on with the next
 * value, as the modulo-one test shows.
 */
#include "random/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct SeedCase
{
    std::uint32_t seed;
    std::vector<int> firstResults;
};

// Bit 31 of the state never reaches a result, so seeds that differ only there agree.
const SeedCase seedCases[] = {
    {1u, {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}},
    {0u, {38, 7719, 21238, 2437, 8855, 11797}},
    {2147483647u, {35, 29739, 3374, 11141, 31308, 7870}},
    {4294967295u, {35, 29739, 3374, 11141, 31308, 7870}},
    {2147483648u, {38, 7719, 21238, 2437, 8855, 11797}},
};

TEST(RandomSource, SeedsGiveTheirKnownSequences)
{
    for (const auto& c : seedCases)
    {
        RandomSource random = seededRandom(c.seed);
        for (size_t i = 0; i < c.firstResults.size(); ++i)
            EXPECT_EQ(random.next(), c.firstResults[i]) << "seed " << c.seed << " result " << i;
    }
}

TEST(RandomSource, DrawModuloTakesThePlainRemainder)
{
    RandomSource random = seededRandom(1);
    EXPECT_EQ(random.drawModulo(12), 41 % 12);
    EXPECT_EQ(random.drawModulo(10), 18467 % 10);
    EXPECT_EQ(random.drawModulo(148), 6334 % 148);
}

TEST(RandomSource, DrawModuloOneStillAdvances)
{
    RandomSource random = seededRandom(1);
    EXPECT_EQ(random.drawModulo(1), 0);
    // The second result after drawModulo(1) is the second value of seed 1, so the modulo draw used
    // up exactly one result.
    EXPECT_EQ(random.next(), 18467);
}

TEST(RandomSource, TwoSourcesKeepTheirOwnStateAndACopyResumesWhereItStood)
{
    RandomSource first = seededRandom(1);
    RandomSource second = seededRandom(0);
    EXPECT_EQ(first.next(), 41);
    EXPECT_EQ(second.next(), 38);
    // The copy continues from the state at the time of copying, independently of the original.
    RandomSource resumed = first;
    EXPECT_EQ(first.next(), 18467);
    EXPECT_EQ(resumed.next(), 18467);
    EXPECT_EQ(second.next(), 7719);
}

TEST(RandomSource, ObserverSeesEveryDrawWithItsModulus)
{
    std::vector<std::pair<int, int>> observed;
    RandomSource random = seededRandom(1);
    random.observer = [&observed](int modulus, int value)
    { observed.emplace_back(modulus, value); };
    random.next();
    random.drawModulo(10);
    random.observer = nullptr;
    random.next();
    // next reports modulus 0; drawModulo(10) reports 18467 % 10 = 7; the draw made after the
    // observer was cleared is not seen.
    const std::vector<std::pair<int, int>> expected = {{0, 41}, {10, 7}};
    EXPECT_EQ(observed, expected);
}
} // namespace
