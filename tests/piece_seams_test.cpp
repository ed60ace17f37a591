// The seam report: how the half-bars of a piece join, measured on small pieces whose
// answer is known, and on the shipped piece with the pieces the program makes from it; and
// how those pieces live (loudness, register, top line, silent seams) against their goals.

#include "corpus_fixtures.h"

#include "score/generated_pieces.h"
#include "score/piece_reader.h"
#include "score/seam_report.h"
#include "score/variety_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The tick where the earlier half-bar ends and the later one begins in every hand-made seam here;
// it equals one half-bar's length.
constexpr int64_t seam = 1920;

// Velocity 60 unless given, the same as every note of oldCMajor, so a case changes loudness only
// where it names a velocity.
SoundingNote note(int64_t on, int64_t off, int pitch, int velocity = 60)
{
    return {on, off, pitch, velocity};
}

// An old half-bar ending on C major (bass C3, top G5) and the usual new half-bar start.
const std::vector<SoundingNote> oldCMajor = {note(960, 1900, 48), note(960, 1890, 64),
                                             note(1440, 1900, 79)};
} // namespace

// Limits read from the cases: a top leap over 7 semitones, a bass leap over 11, a loudness change
// over 15, or an old note sounding 30 ticks or more past the seam against a new note a minor
// second or tritone away in any octave, each marks the seam patched. In the first case the top G5
// (79) moves to F5 (77), a leap of 2, and the bass C3 (48) to G2 (43), a leap of 5, though the new
// notes are struck 5 and 10 ticks late.
TEST(SeamReport, MeasuresTheJoinOfTwoHalfBars)
{
    const struct
    {
        const char* what;
        std::vector<SoundingNote> before, after;
        std::optional<int> top, bass;
        double velocity;
        bool clash, patched;
    } cases[] = {
        {"a smooth join",
         oldCMajor,
         {note(1925, 3800, 43), note(1930, 2800, 71), note(1925, 2400, 77)},
         2,
         5,
         0,
         false,
         false},
        {"the top leaps a ninth",
         oldCMajor,
         {note(1920, 3800, 48), note(1920, 2800, 88)},
         9,
         0,
         0,
         false,
         true},
        {"the top leaps a fifth: within the limit",
         oldCMajor,
         {note(1920, 3800, 48), note(1920, 2800, 86)},
         7,
         0,
         0,
         false,
         false},
        {"the bass leaps an octave",
         oldCMajor,
         {note(1920, 3800, 36), note(1920, 2800, 79)},
         0,
         12,
         0,
         false,
         true},
        {"the bass leaps a seventh: within the limit",
         oldCMajor,
         {note(1920, 3800, 37), note(1920, 2800, 79)},
         0,
         11,
         0,
         false,
         false},
        {"loudness jumps by 16",
         oldCMajor,
         {note(1920, 3800, 48, 76), note(1920, 2800, 79, 76)},
         0,
         0,
         16,
         false,
         true},
        {"loudness changes by 15: within the limit",
         oldCMajor,
         {note(1920, 3800, 48, 75), note(1920, 2800, 79, 75)},
         0,
         0,
         15,
         false,
         false},
        {"an old note held 30 ticks into a new minor second",
         {note(960, 1950, 60)},
         {note(1920, 3800, 61)},
         1,
         1,
         0,
         true,
         true},
        {"an old note held 30 ticks into a new tritone two octaves up",
         {note(960, 1950, 60)},
         {note(1920, 3800, 90)},
         30,
         30,
         0,
         true,
         true},
        {"held 29 ticks: no clash",
         {note(960, 1949, 60)},
         {note(1920, 3800, 61)},
         1,
         1,
         0,
         false,
         false},
        {"held 30 ticks into a fifth: no clash",
         {note(960, 1950, 60)},
         {note(1920, 3800, 67)},
         7,
         7,
         0,
         false,
         false},
        // Nothing sounds in the last 240 ticks: the last 480 are taken.
        {"a half-bar ending early",
         {note(0, 1500, 48), note(0, 1600, 76)},
         {note(1920, 3800, 48), note(1920, 2800, 84)},
         8,
         0,
         0,
         false,
         true},
        // The new half-bar's notes struck 240 ticks in or later, and those over within its
        // first 50, are not its first notes.
        {"notes outside the start window",
         oldCMajor,
         {note(1920, 3800, 48), note(1920, 2800, 79), note(2160, 2400, 90), note(1920, 1969, 30)},
         0,
         0,
         0,
         false,
         false},
        {"a new half-bar starting with a rest",
         oldCMajor,
         {note(2400, 3000, 50)},
         std::nullopt,
         std::nullopt,
         0,
         false,
         false},
    };
    // Each case is measured alone; in the clash cases one note is both top and bass on each side,
    // so both leaps equal that single interval, as 60 to 90 gives 30.
    for (const auto& c : cases)
    {
        const SeamFigures figures = measureSeam({c.before}, {c.after}, seam);
        EXPECT_EQ(figures.topLeap, c.top) << c.what;
        EXPECT_EQ(figures.bassLeap, c.bass) << c.what;
        EXPECT_DOUBLE_EQ(figures.velocityJump, c.velocity) << c.what;
        EXPECT_EQ(figures.clash, c.clash) << c.what;
        EXPECT_EQ(figures.patched(), c.patched) << c.what;
    }
}

// referenceHalfBars splits the notes by half-bars of 1920 ticks. Generated half-bar 0 holds 46 at
// tick 49 and 74 at 960, the notes of reference half-bar 2 (43 and 71) three semitones up with
// matching velocities, so its source is 2 even though the note lengths differ. Half-bar 3 has
// velocity 56 where the reference has 55, and gets -1.
TEST(SeamReport, FindsTheReferenceHalfBarEachGeneratedOnePlays)
{
    // Three reference half-bars; the second is the first with one note more.
    const std::vector<HalfBar> reference = referenceHalfBars({
        note(0, 900, 48, 50),
        note(0, 900, 64, 55), //
        note(1920, 2820, 48, 50),
        note(1920, 2820, 64, 55),
        note(2880, 3700, 67, 58), //
        note(3840, 5700, 43, 40),
        note(4800, 5600, 71, 44),
    });
    // Notes starting at 0, 1920 and 3840 fall into three half-bars, the second holding the extra
    // G4 at 2880.
    ASSERT_EQ(reference.size(), 3u);
    // Played up a minor third, each note 0..49 ticks late: half-bars 2, 0, 1, then one
    // that no reference half-bar has (a velocity differs), then 0 again.
    const std::vector<HalfBar> generated = generatedHalfBars(
        {
            note(49, 1900, 46, 40),
            note(960, 1800, 74, 44), //
            note(1920, 2820, 51, 50),
            note(1930, 2830, 67, 55), //
            note(3841, 4700, 51, 50),
            note(3889, 4700, 67, 55),
            note(4809, 5600, 70, 58), //
            note(5760, 6660, 51, 50),
            note(5760, 6660, 67, 56), //
            note(7700, 8600, 51, 50),
            note(7690, 8600, 67, 55),
        },
        reference);
    std::vector<int> sources;
    for (const HalfBar& bar : generated)
        sources.push_back(bar.source);
    // The last half-bar lists its note at 7700 before the one at 7690 and still matches half-bar
    // 0, so input order does not decide the match.
    EXPECT_EQ(sources, (std::vector<int>{2, 0, 1, -1, 0}));
}

// Four seams: the top leaping 79 to 88; an old C4 held to 1950 under a new C#4 at velocity 90, 30
// louder, both a clash and a loudness jump in one seam; C major joined to itself; and a bass step
// of one semitone. Only the first two pass a limit, so patched is 2 and each single count is 1 of
// 4.
TEST(SeamReport, CountsAndPrintsTheShares)
{
    SeamShares shares;
    countSeam(measureSeam({oldCMajor}, {{note(1920, 3800, 48), note(1920, 2800, 88)}}, seam),
              shares);
    countSeam(measureSeam({{note(960, 1950, 60)}}, {{note(1920, 3800, 61, 90)}}, seam), shares);
    countSeam(measureSeam({oldCMajor}, {oldCMajor}, seam), shares);
    countSeam(measureSeam({oldCMajor}, {{note(1920, 3800, 49), note(1920, 2800, 79)}}, seam),
              shares);
    EXPECT_EQ(shares.seams, 4);
    EXPECT_EQ(shares.top, 1);
    EXPECT_EQ(shares.velocity, 1);
    EXPECT_EQ(shares.clash, 1);
    EXPECT_EQ(shares.bass, 0);
    EXPECT_EQ(shares.patched, 2);
    // Both columns receive the same shares here, so each row shows its percentage of the 4 seams
    // twice: 1 of 4 is 25.0 %, 2 of 4 is 50.0 %.
    const std::string table = formatSeamTable(shares, shares, 1);
    EXPECT_NE(table.find("| top voice leaps more than 7 semitones | 25.0 % | 25.0 % |"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("| \"patched\": any of the four above | 50.0 % | 50.0 % |"),
              std::string::npos)
        << table;
    // Passing 0 as the last argument leaves the word "generated" out of the table.
    EXPECT_EQ(formatSeamTable(shares, {}, 0).find("generated"), std::string::npos);
}

namespace
{
// A channel event at the given tick with two data bytes; the remaining RawEvent fields take the
// same fixed values in every event built here.
RawEvent channelEvent(int64_t tick, uint8_t status, uint8_t data1, uint8_t data2)
{
    return {tick, 1, true, status, 0, {data1, data2}};
}
// Key C4 (60): pressed at velocity 80, released as a note-on at velocity 0.
RawEvent key(int64_t tick, bool down)
{
    return channelEvent(tick, 0x90, 60, down ? 80 : 0);
}
// Sustain pedal, controller 64: 127 down, 0 up.
RawEvent pedal(int64_t tick, bool down)
{
    return channelEvent(tick, 0xB0, 64, down ? 127 : 0);
}
} // namespace

TEST(SeamReport, MeasuresHowMuchOfThePedalsSoundTheKeysHold)
{
    const struct
    {
        const char* what;
        std::vector<RawEvent> events;
        double share;
    } cases[] = {
        {"no pedal", {key(0, true), key(100, false)}, 1.0},
        {"released under the pedal: sounds until it comes up",
         {pedal(0, true), key(0, true), key(100, false), pedal(400, false)},
         0.25},
        {"a pedal change: sounds until the pedal is lifted",
         {pedal(0, true), key(0, true), key(100, false), pedal(300, false), pedal(300, true),
          pedal(900, false)},
         100.0 / 300},
        {"released after the pedal came up",
         {pedal(0, true), key(0, true), pedal(50, false), key(100, false)},
         1.0},
        {"one note under the pedal, one without",
         {pedal(0, true), key(0, true), key(100, false), pedal(400, false), key(500, true),
          key(700, false)},
         0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(keyShareOfPedalSound(c.events), c.share) << c.what;
}

namespace
{
// Reads a file under the source tree whole; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> sourceFile(const char* relative)
{
    std::ifstream in(std::string(ZAVIZOV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// With no reference, cuts the piece into reference half-bars; with one, into generated half-bars
// matched against it. A piece that does not read gives no half-bars, which the size assertions in
// the tests then catch.
std::vector<HalfBar> halfBarsOf(const std::vector<uint8_t>& bytes,
                                const std::vector<HalfBar>* reference)
{
    const auto piece = readPiece(bytes);
    if (!piece)
        return {};
    const auto notes = soundingNotes(pairNotes(piece->events));
    return reference ? generatedHalfBars(notes, *reference) : referenceHalfBars(notes);
}

// Its parameter: whether the runs are shaped by a form, whose runs must join and live as well.
class ShippedPieceSeams : public ::testing::TestWithParam<bool>
{
};
} // namespace

// Runs each ShippedPieceSeams test twice, with the parameter false and then true.
INSTANTIATE_TEST_SUITE_P(PlainAndWithForm, ShippedPieceSeams, ::testing::Bool());

// Thirty seeds, each giving a 200-half-bar piece with 199 inner seams, yield 5970 measured seams.
// Every generated half-bar must come from some reference half-bar, except a form's final held
// chord.
TEST_P(ShippedPieceSeams, DefaultRunsJoinWithinTheLimits)
{
    const auto referenceBytes = sourceFile("resources/zavizov.mid");
    const auto labelBytes = sourceFile("resources/vozuvovizir");
    const auto reference = halfBarsOf(referenceBytes, nullptr);
    ASSERT_EQ(reference.size(), 148u);
    const auto labels = splitLabels(std::string(labelBytes.begin(), labelBytes.end()));

    SeamShares referenceShares, generatedShares;
    measureSeams(reference, labels, "reference", referenceShares, nullptr);
    for (uint32_t seed = 1; seed <= 30; ++seed)
    {
        const auto piece =
            generatePiece(referenceBytes, labelBytes, DEFAULT_RUN_BEATS, seed, GetParam());
        ASSERT_TRUE(piece.has_value());
        const auto bars = halfBarsOf(*piece, &reference);
        ASSERT_EQ(bars.size(), 200u) << "seed " << seed;
        // A form's last half-bar is its held chord, which no half-bar of the piece plays.
        for (size_t k = 0; k + (GetParam() ? 1 : 0) < bars.size(); ++k)
            EXPECT_GE(bars[k].source, 0) << "seed " << seed << " half-bar " << k;
        measureSeams(bars, labels, "", generatedShares, nullptr);
    }
    // Fails if measureSeams skipped or added a seam in any of the 30 pieces.
    ASSERT_EQ(generatedShares.seams, 30 * 199);

    // The generated pieces' share of seams over each limit, at most the given percentage;
    // the reference piece's own seams, at most as many as before it was written to join
    // anywhere.
    const struct
    {
        const char* what;
        // Member pointer picking which counter of SeamShares this row checks.
        int SeamShares::*count;
        // Upper bound on the generated pieces' percentage of seams over this limit; 0.5 of 5970
        // seams allows at most 29 clashes.
        double mostPercent;
        // Upper bound on the reference piece's own count, as a plain number of seams.
        int mostInReference;
    } limits[] = {
        {"velocity jumps", &SeamShares::velocity, 5.0, 6}, {"top leaps", &SeamShares::top, 4.0, 4},
        {"bass leaps", &SeamShares::bass, 10.0, 13},       {"clashes", &SeamShares::clash, 0.5, 0},
        {"patched seams", &SeamShares::patched, 16.0, 21},
    };
    for (const auto& limit : limits)
    {
        EXPECT_LE(100.0 * generatedShares.*limit.count / generatedShares.seams, limit.mostPercent)
            << limit.what;
        EXPECT_LE(referenceShares.*limit.count, limit.mostInReference) << limit.what;
    }
}

// Pieces are generated as in the test above but judged by the variety goals instead of the seam
// limits, for the reference piece alone and for the 30 seeds pooled.
TEST_P(ShippedPieceSeams, DefaultRunsAndThePieceMeetEveryVarietyGoal)
{
    const auto referenceBytes = sourceFile("resources/zavizov.mid");
    const auto labelBytes = sourceFile("resources/vozuvovizir");
    const auto referencePiece = readPiece(referenceBytes);
    ASSERT_TRUE(referencePiece.has_value());
    const auto referenceNotes = soundingNotes(pairNotes(referencePiece->events));
    const auto reference = referenceHalfBars(referenceNotes);

    VarietySums referenceVariety, generatedVariety;
    addVariety(measureVariety(referenceNotes), referenceVariety);
    for (uint32_t seed = 1; seed <= 30; ++seed)
    {
        const auto piece =
            readPiece(generatePiece(referenceBytes, labelBytes, DEFAULT_RUN_BEATS, seed, GetParam())
                          .value_or(std::vector<uint8_t>{}));
        // value_or turns a failed generation into empty bytes instead of throwing, so the failure
        // surfaces here with its seed.
        ASSERT_TRUE(piece.has_value()) << "seed " << seed;
        auto notes = soundingNotes(pairNotes(piece->events));
        // runTransposition gives how far the run is shifted against the reference half-bars;
        // subtracting it puts every pitch back in the reference register, so the register goals
        // compare like with like.
        const int transposition = runTransposition(notes, reference);
        for (SoundingNote& n : notes)
            n.pitch -= transposition;
        addVariety(measureVariety(notes), generatedVariety);
    }
    // holeSeams is summed over every seam, 199 per piece, so this checks that all 30 pieces were
    // measured in full.
    ASSERT_EQ(generatedVariety.sum.holeSeams, 30 * 199);
    // Each row carries its own goal; met() must hold for the reference alone and for the pooled
    // seeds.
    for (const VarietyRow& row : varietyRows(referenceVariety))
        EXPECT_TRUE(row.met()) << "reference piece: " << row.what << " " << row.value;
    for (const VarietyRow& row : varietyRows(generatedVariety))
        EXPECT_TRUE(row.met()) << "seeds 1..30: " << row.what << " " << row.value;
}
