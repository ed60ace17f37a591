// The variety report: how a piece's loudness, register and top line move, measured on small
// pieces whose answer is known.

#include "score/variety_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int64_t bar = 1920;

SoundingNote note(int64_t on, int64_t off, int pitch, int velocity = 64)
{
    return {on, off, pitch, velocity};
}

// Half-bar k: a bass note `low` and a top note `high` held to 30 ticks before the seam.
std::vector<SoundingNote> chordBars(const std::vector<std::pair<int, int>>& lowHigh,
                                    const std::vector<int>& velocities = {})
{
    std::vector<SoundingNote> notes;
    for (size_t k = 0; k < lowHigh.size(); ++k)
    {
        const int64_t start = static_cast<int64_t>(k) * bar;
        const int velocity = velocities.empty() ? 64 : velocities[k];
        notes.push_back(note(start, start + bar - 30, lowHigh[k].first, velocity));
        notes.push_back(note(start, start + bar - 30, lowHigh[k].second, velocity));
    }
    return notes;
}
} // namespace

TEST(VarietyReport, MeasuresLoudnessAcrossHalfBars)
{
    const struct
    {
        const char* what;
        std::vector<int> velocities;
        double sd;
        int jumps;
    } cases[] = {
        {"fixed velocity", {64, 64, 64, 64}, 0.0, 0},
        {"a crescendo in steps of 10", {40, 50, 60, 70}, 11.180339887, 0},
        {"one jump of 25 among steps of 10 and 5", {40, 50, 75, 80}, 16.723860, 1},
        {"a jump of exactly 20 is not over", {40, 60, 60, 60}, 8.660254038, 0},
    };
    for (const auto& c : cases)
    {
        const auto v =
            measureVariety(chordBars({{48, 72}, {48, 72}, {48, 72}, {48, 72}}, c.velocities));
        EXPECT_NEAR(v.velocitySd, c.sd, 1e-6) << c.what;
        EXPECT_EQ(v.velocitySeams, 3) << c.what;
        EXPECT_EQ(v.velocityJumps, c.jumps) << c.what;
    }
}

// Half-bar 1 has no notes, so there is a single seam. The half-bar means are 40 and 70, which is a
// jump of 30. Their deviations from 55 are ±15, which gives an sd of 15.
TEST(VarietyReport, SkipsEmptyHalfBarsInLoudness)
{
    // Half-bar 1 is empty: the seam joins half-bars 0 and 2, whose means differ by 30.
    const std::vector<SoundingNote> notes = {note(0, 1800, 60, 40),
                                             note(2 * bar, 2 * bar + 900, 60, 70)};
    const auto v = measureVariety(notes);
    EXPECT_EQ(v.velocitySeams, 1);
    EXPECT_EQ(v.velocityJumps, 1);
    EXPECT_DOUBLE_EQ(v.velocitySd, 15.0);
}

// The drift is the bass's move, 52 − 40 = 12. With 32 half-bars, the 8 where k % 4 == 0 reach 84,
// so highShare is 8/32 = 0.25.
TEST(VarietyReport, MeasuresBassDriftAndHighHalfBars)
{
    // 32 half-bars: the bass moves from E2 to E3 after 16; every fourth reaches C6.
    std::vector<std::pair<int, int>> lowHigh;
    for (int k = 0; k < 32; ++k)
        lowHigh.push_back({k < 16 ? 40 : 52, k % 4 == 0 ? 84 : 79});
    const auto v = measureVariety(chordBars(lowHigh));
    EXPECT_DOUBLE_EQ(v.bassDrift, 12.0);
    EXPECT_DOUBLE_EQ(v.highShare, 0.25);

    // Fewer half-bars than one window: no drift.
    lowHigh.resize(15);
    EXPECT_DOUBLE_EQ(measureVariety(chordBars(lowHigh)).bassDrift, 0.0);
}

// Notes starting 20 ticks apart form one cluster, while 51 ticks apart gives two. A held higher
// note suppresses a top note unless it ends within 40 ticks of that note's start.
TEST(VarietyReport, TakesTheTopLineFromClustersUnlessAHigherNoteIsHeld)
{
    const std::vector<SoundingNote> notes = {
        note(0, 1000, 84),    note(20, 400, 60),    // one cluster: 84 is its top
        note(480, 900, 76),   note(490, 900, 64),   // 84 still held: no top note here
        note(960, 1400, 77),                        // 84 lets go 40 ticks after: 77 is top
        note(1440, 1800, 79), note(1491, 1800, 81), // 51 ticks apart: two clusters
    };
    std::vector<int> top;
    for (const SoundingNote& n : topLine(notes))
        top.push_back(n.pitch);
    EXPECT_EQ(top, (std::vector<int>{84, 77, 79, 81}));
}

// Autocorrelation is lag one over one value per half-bar. In the rising case the deviations from
// 63 are −3, −1, 1, 3. Their neighbour products sum to 5 and their squares to 20, giving 0.25. A
// constant register gives 0.
TEST(VarietyReport, CountsTopLinesThatReturnAndTheirRegisterMemory)
{
    const struct
    {
        const char* what;
        std::vector<std::vector<int>> tops; // each half-bar's top line, one note a beat
        double returning, autocorrelation;
    } cases[] = {
        {"a rising register", {{60}, {62}, {64}, {66}}, 0.0, 0.25},
        {"an alternating register", {{60}, {66}, {60}, {66}}, 0.0, -0.75},
        {"one of three returns; a single note never does",
         {{72, 76, 72}, {72, 76}, {74}},
         1.0 / 3,
         -1.0 / 6},
        {"one register throughout", {{72, 74, 72}, {72, 74, 72}}, 1.0, 0.0},
    };
    for (const auto& c : cases)
    {
        std::vector<SoundingNote> notes;
        for (size_t k = 0; k < c.tops.size(); ++k)
            for (size_t i = 0; i < c.tops[k].size(); ++i)
            {
                // Notes start one beat (480 ticks) apart and each is held 400, so a top line never
                // overlaps itself.
                const int64_t on = static_cast<int64_t>(k) * bar + static_cast<int64_t>(i) * 480;
                notes.push_back(note(on, on + 400, c.tops[k][i]));
            }
        const auto v = measureVariety(notes);
        EXPECT_NEAR(v.returnShare, c.returning, 1e-9) << c.what;
        EXPECT_NEAR(v.topAutocorr, c.autocorrelation, 1e-9) << c.what;
    }
}

// Every case has one seam, at tick 1920. A release 50 ticks before it counts as a hole, but 30
// ticks does not. A silence counts only if it lies near the seam. A held note bridging the seam
// prevents a hole.
TEST(VarietyReport, FindsHolesInTheKeysAtSeams)
{
    const struct
    {
        const char* what;
        std::vector<SoundingNote> notes;
        int holes;
    } cases[] = {
        {"keys let go 50 ticks before the seam", {note(0, 1870, 60), note(1920, 3000, 60)}, 1},
        {"keys let go 30 ticks before the seam", {note(0, 1890, 60), note(1920, 3000, 60)}, 0},
        {"a silence of 60 ticks before the seam's window",
         {note(0, 1700, 60), note(1760, 1919, 64), note(1920, 3000, 60)},
         0},
        {"a silence of 40 ticks reaching into the window after the seam",
         {note(0, 1990, 60), note(2030, 3000, 64)},
         1},
        {"a long note holds across while others stop",
         {note(0, 2500, 48), note(0, 1800, 72), note(1920, 3000, 74)},
         0},
    };
    for (const auto& c : cases)
    {
        const auto v = measureVariety(c.notes);
        EXPECT_EQ(v.holeSeams, 1) << c.what;
        EXPECT_EQ(v.holes, c.holes) << c.what;
    }
}

// Here the sd row is a mean over pieces, (8 + 2) / 2 = 5, against a goal of ≥ 6. The jump row is
// pooled, (1 + 5) / (100 + 100) = 3 %, against a goal of ≤ 2 %. Both goals are missed.
TEST(VarietyReport, PrintsMeansAndPooledSharesAgainstTheGoals)
{
    PieceVariety lively;
    lively.velocitySd = 8;
    lively.velocitySeams = 100;
    lively.velocityJumps = 1;
    lively.bassDrift = 10;
    lively.highShare = 0.3;
    lively.returnShare = 0.1;
    lively.topAutocorr = 0.5;
    lively.holeSeams = 100;
    lively.holes = 5;
    PieceVariety flat = lively;
    flat.velocitySd = 2;
    flat.velocityJumps = 5;

    VarietySums reference, generated;
    addVariety(lively, reference);
    addVariety(lively, generated);
    addVariety(flat, generated);
    const auto rows = varietyRows(generated);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_DOUBLE_EQ(rows[0].value, 5.0); // mean of 8 and 2
    EXPECT_FALSE(rows[0].met());
    EXPECT_DOUBLE_EQ(rows[1].value, 3.0); // 6 of 200 seams
    EXPECT_FALSE(rows[1].met());
    for (size_t i = 2; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].met()) << rows[i].what;

    // The reference sums, from lively alone, fill the middle column, for example 8.00 and 1.0 %.
    const std::string table = formatVarietyTable(reference, generated);
    EXPECT_NE(table.find("| sd of half-bar mean velocity | >= 6.00 | 8.00 | 5.00 (missed) |"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("| velocity jumps > 20 at seams | <= 2.0 % | 1.0 % | 3.0 % (missed) |"),
              std::string::npos)
        << table;
    // With empty generated sums the table leaves out the generated column, and empty sums yield no
    // rows at all.
    EXPECT_EQ(formatVarietyTable(reference, {}).find("generated"), std::string::npos);
    EXPECT_TRUE(varietyRows({}).empty());
}
