// How a remix chooses: the cost of a seam, the half-bar that joins best, loudness moved
// toward the half-bar before, and silences no longer than the piece's own.

#include "piece/remix_choices.h"

#include "generate/segment_renderer.h"
#include "random/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// One note of a segment: offset and duration in ticks.
NoteRecord note(double offset, int pitch, double duration = 400, int velocity = 80)
{
    // Field order follows NoteRecord: offset, pitch, velocity, duration.
    return {offset, pitch, velocity, duration};
}

// A C major chord struck on the last beat of its segment and held 140 ticks past its end.
const Variant CHORD_END{note(960, 48, 1100), note(960, 64, 1100), note(960, 67, 1100)};

// Each limit a seam passes adds about 10, which the ranges bracket: one limit gives [10, 11),
// three give [30, 31), and other differences stay below 1.
TEST(JoinCost, CountsEachLimitASeamPassesAndLittleElse)
{
    const struct
    {
        const char* name;
        Variant next;
        double atLeast, below;
    } cases[] = {
        {"steps on within the limits", {note(0, 52), note(0, 67)}, 0.0, 1.0},
        {"the top leaps a ninth", {note(0, 50), note(0, 81)}, 10.0, 11.0},
        {"the bass leaps an octave", {note(0, 36), note(0, 67)}, 10.0, 11.0},
        {"a minor second against the held chord", {note(0, 49), note(0, 65)}, 10.0, 11.0},
        {"a tritone struck only after the chord ends sounds alone",
         {note(200, 48), note(200, 61)},
         0.0,
         1.0},
        {"top leap, bass leap and clash", {note(0, 30), note(0, 85)}, 30.0, 31.0},
        {"nothing to join", {}, 0.0, 1e-9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double cost = joinCost(CHORD_END, c.next);
        EXPECT_GE(cost, c.atLeast);
        EXPECT_LT(cost, c.below);
    }
    // With nothing before the seam, the cost is exactly zero.
    EXPECT_EQ(joinCost({}, CHORD_END), 0.0);
}

// The notes renders added: note-on pitches and velocities in the order they were made.
std::vector<std::pair<int, int>> noteOns(const std::vector<RenderedMessage>& rendered)
{
    std::vector<std::pair<int, int>> out;
    for (const RenderedMessage& message : rendered)
        if ((message.bytes[0] & 0xF0) == 0x90 && message.bytes[2] > 0)
            out.push_back({message.bytes[1], message.bytes[2]});
    return out;
}

TEST(RemixChoices, PlaysTheHalfBarThatJoinsAndDrawsAmongEquals)
{
    Generator generator;
    const Variant clashing{note(0, 49), note(0, 85)};
    const Variant joining{note(0, 48), note(0, 67)};
    const Variant alsoJoining{note(0, 52), note(0, 64)};
    const QList<Variant> first{CHORD_END};
    const QList<Variant> next{clashing, joining, alsoJoining};
    std::vector<int> picked;
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
    {
        generator.random = seededRandom(seed);
        const auto choices = makeRemixChoices({});
        std::vector<RenderedMessage> rendered;
        choices->render(generator, 0, first, rendered);
        const auto before = rendered.size();
        choices->render(generator, SEGMENT_TICKS, next, rendered);
        // Two notes make four messages (on and off each), so note-ons 3 and 4 belong to the second
        // half-bar.
        ASSERT_EQ(rendered.size(), before + 4);
        const auto played = noteOns(rendered);
        // The lower pitch identifies the chosen variant: 49 for clashing, 48 for joining, 52 for
        // alsoJoining.
        const int bass = std::min(played[3].first, played[4].first);
        EXPECT_NE(bass, 49) << "seed " << seed;
        picked.push_back(bass);
    }
    // Both joining variants come up: a piece does not repeat one variant.
    EXPECT_NE(std::count(picked.begin(), picked.end(), 48), 0);
    EXPECT_NE(std::count(picked.begin(), picked.end(), 52), 0);
}

TEST(RemixChoices, MovesLoudnessTowardTheHalfBarBeforeAndDriftsBack)
{
    Generator generator;
    generator.random = seededRandom(5);
    const auto choices = makeRemixChoices({});
    std::vector<RenderedMessage> rendered;
    const Variant quiet{note(0, 60, 400, 40)};
    const Variant loud{note(0, 60, 400, 100)};
    const QList<Variant> quietOnly{quiet};
    const QList<Variant> loudOnly{loud};
    // One quiet half-bar at 40, then eight loud ones at 100.
    choices->render(generator, 0, quietOnly, rendered);
    for (int k = 1; k <= 8; ++k)
        choices->render(generator, k * SEGMENT_TICKS, loudOnly, rendered);
    std::vector<int> velocities;
    for (const auto& [pitch, velocity] : noteOns(rendered))
        velocities.push_back(velocity);
    ASSERT_EQ(velocities.size(), 9U);
    EXPECT_EQ(velocities[0], 40);
    // The first loud note plays at 50, moved 10 from 40 toward 100.
    EXPECT_EQ(velocities[1], 50);
    for (size_t k = 1; k < velocities.size(); ++k)
    {
        // Each rise stays within LOUDNESS_STEP_LIMIT, with half a unit allowed for rounding, and
        // loudness never falls.
        EXPECT_LE(velocities[k] - velocities[k - 1], LOUDNESS_STEP_LIMIT + 0.5) << k;
        EXPECT_GE(velocities[k], velocities[k - 1]) << k;
    }
    // After eight half-bars it has come back near the written 100.
    EXPECT_GE(velocities.back(), 95);
}

TEST(RemixChoices, NeverChainsMoreSilenceThanThePieceHolds)
{
    for (const int longest : {1, 2})
    {
        RemixChoiceSource source;
        source.silentLabels = {QStringLiteral("rest")};
        source.longestSilentRun = longest;
        Generator generator;
        generator.random = seededRandom(9);
        const auto choices = makeRemixChoices(source);
        WalkState state;
        state.keys.generator = &generator;
        // Label 0 is the silent one. With newer = 0, the walk starts right after one silent label,
        // so the silent count starts at 1.
        state.keys.texts = {QStringLiteral("rest"), QStringLiteral("C")};
        state.older = 1;
        state.newer = 0;
        int silent = 1;
        for (int step = 0; step < 200; ++step)
        {
            // Three silent followers and one sounding one, so the draw must pick label 1 whenever
            // silence has reached its longest run.
            const int next = choices->nextLabel(state, {0, 0, 0, 1});
            // Counts consecutive silent labels; a sounding label resets the count.
            silent = next == 0 ? silent + 1 : 0;
            ASSERT_LE(silent, longest) << "step " << step;
            state.older = state.newer;
            state.newer = next;
        }
        // Where every follower is silent, the walk still goes on.
        EXPECT_EQ(choices->nextLabel(state, {0}), 0);
    }
}
} // namespace

TEST(RemixChoices, AfterALoneHalfBarDrawsOnlyFollowersThatJoinIt)
{
    // "lone" has one half-bar, ending on the held C major chord; "near" starts on its outer
    // tones, "far" leaps an octave in the top voice and in the bass, "rest" is silent.
    const Variant near{note(0, 48), note(0, 67)};
    const Variant far{note(0, 36), note(0, 79)};
    Generator generator;
    generator.segments.entries.insert(QStringLiteral("lone"), {CHORD_END});
    generator.segments.entries.insert(QStringLiteral("near"), {near});
    generator.segments.entries.insert(QStringLiteral("far"), {far, far});
    generator.segments.entries.insert(QStringLiteral("both"), {CHORD_END, far});
    RemixChoiceSource source;
    source.silentLabels = {QStringLiteral("rest")};
    source.longestSilentRun = 4;
    WalkState state;
    state.keys.generator = &generator;
    state.keys.texts = {QStringLiteral("lone"), QStringLiteral("near"), QStringLiteral("far"),
                        QStringLiteral("rest"), QStringLiteral("both")};
    // Indices into state.keys.texts above.
    constexpr int LONE = 0, NEAR = 1, FAR = 2, REST = 3, BOTH = 4;
    const struct
    {
        const char* name;
        int newer;
        std::vector<int> followers;
        std::vector<int> mayCome, neverComes;
    } cases[] = {
        {"a far follower is left out", LONE, {FAR, FAR, NEAR, FAR}, {NEAR}, {FAR}},
        {"silence keeps its place", LONE, {FAR, REST, NEAR}, {NEAR, REST}, {FAR}},
        {"all alike far: the draw as it was", LONE, {FAR, FAR}, {FAR}, {}},
        {"a label of two half-bars may still choose its join", BOTH, {FAR, NEAR}, {FAR, NEAR}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> seen;
        // Forty seeds per case: each mayCome label must turn up at least once and each neverComes
        // label never.
        for (std::uint32_t seed = 1; seed <= 40; ++seed)
        {
            generator.random = seededRandom(seed);
            const auto choices = makeRemixChoices(source);
            // The older label is fixed; only the newer one and the followers vary by case.
            state.older = NEAR;
            state.newer = c.newer;
            seen.push_back(choices->nextLabel(state, c.followers));
        }
        for (const int label : c.mayCome)
            EXPECT_NE(std::count(seen.begin(), seen.end(), label), 0) << label;
        for (const int label : c.neverComes)
            EXPECT_EQ(std::count(seen.begin(), seen.end(), label), 0) << label;
    }
}
