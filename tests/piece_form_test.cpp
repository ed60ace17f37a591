// The form table: its measures on small pieces whose answer is known, the default runs of
// the shipped piece with form against every goal, and remixes of songs with form.

#include "corpus_fixtures.h"

#include "run/corpus.h"
#include "run/own_piece.h"
#include "score/form_report.h"
#include "score/generated_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}
} // namespace

TEST(FormTable, CountsRecurringSequencesAndLoops)
{
    const struct
    {
        const char* labels;
        int recurring;
        int looped;
    } cases[] = {
        {"a b c d e f g h", 0, 0},
        // The eight labels from the start stand again from the tenth.
        {"a b c d e f g h x a b c d e f g h y", 16, 0},
        // Seven in common are not a recurring sequence.
        {"a b c d e f g x a b c d e f g y", 0, 0},
        // A B A B A is the most a pair may alternate; one more is a loop of six.
        {"x a b a b a y", 0, 0},
        {"x a b a b a b y", 0, 6},
        {"a b a b a b a b a b", 10, 10},
        {"a a a a a a", 0, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(recurringHalfBars(words(c.labels)), c.recurring) << c.labels;
        EXPECT_EQ(loopHalfBars(words(c.labels)), c.looped) << c.labels;
    }
}

TEST(FormTable, FindsTheLoudestStretchAndTheHeldTonicEnding)
{
    // 40 half-bars at velocity 50, with half-bars 24..31 at 100.
    std::vector<SoundingNote> notes;
    for (int h = 0; h < 40; ++h)
        notes.push_back({h * 1920LL, h * 1920LL + 900, 60, h >= 24 && h < 32 ? 100 : 50});
    // The loudest 16-half-bar window covers 24..31 wherever it starts from 16 to 24: the
    // earliest, 16..31, is centred at 24 of 40.
    EXPECT_DOUBLE_EQ(loudestWindowCentre(notes, 40), 0.6);
    EXPECT_DOUBLE_EQ(loudestWindowCentre(notes, 16), 0.5);

    const auto ending = [](std::vector<SoundingNote> last, int tonic = 0, int transposition = 0)
    {
        FormSubject piece;
        piece.labels = {"C"};
        piece.tonic = tonic;
        piece.transposition = transposition;
        piece.notes = std::move(last);
        FormCounts counts;
        addForm(piece, counts);
        return counts.heldTonicEndings == 1;
    };
    EXPECT_TRUE(
        ending({{0, 1920, 48, 60}, {10, 1930, 64, 60}, {20, 1940, 67, 60}, {0, 1920, 72, 60}}));
    // Moved up two semitones: the tonic is D as written.
    EXPECT_TRUE(ending({{0, 1920, 50, 60}, {0, 1920, 66, 60}, {0, 1920, 69, 60}}, 0, 2));
    EXPECT_FALSE(ending({{0, 1919, 48, 60}, {0, 1920, 64, 60}, {0, 1920, 67, 60}})); // too short
    EXPECT_FALSE(ending({{0, 1920, 52, 60}, {0, 1920, 60, 60}, {0, 1920, 67, 60}})); // on E
    EXPECT_FALSE(ending({{0, 1920, 48, 60}, {0, 1920, 67, 60}}));                    // no third
    EXPECT_FALSE(ending(
        {{0, 1920, 48, 60}, {0, 1920, 64, 60}, {0, 1920, 67, 60}, {0, 1920, 71, 60}})); // a seventh
    EXPECT_FALSE(ending({{0, 1920, 48, 60},
                         {0, 1920, 64, 60},
                         {0, 1920, 67, 60},
                         {500, 600, 74, 60}})); // a lone D struck last
}

namespace
{
class ShippedPieceForm : public fixture::CorpusTest
{
};
} // namespace

TEST_F(ShippedPieceForm, DefaultRunsWithFormMeetEveryGoal)
{
    Corpus corpus;
    ASSERT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    FormCounts plain, formed;
    for (uint32_t seed = 1; seed <= 30; ++seed)
    {
        addForm(generateFormSubject(corpus, DEFAULT_RUN_BEATS, seed, false), plain);
        const FormSubject subject = generateFormSubject(corpus, DEFAULT_RUN_BEATS, seed, true);
        ASSERT_EQ(subject.labels.size(), 200u);
        EXPECT_TRUE(subject.notices.empty()) << "seed " << seed << ": " << subject.notices[0];
        addForm(subject, formed);
    }
    ASSERT_EQ(formed.pieces, 30);
    for (const FormRow& row : formRows(formed))
        EXPECT_TRUE(row.met()) << row.what << ": " << row.value;
    // Without form the runs stay as they were: they end on the tonic chord held in none.
    EXPECT_EQ(plain.heldTonicEndings, 0);
}

// Songs sung at one loudness and repeating themselves: with form their remixes still rise to
// a climax past the middle (the form plays it louder) and recur within the goal (a walk that
// repeats itself too much is drawn again).
TEST_F(ShippedPieceForm, RemixesOfRepetitiveSongsRiseToAClimaxAndRecurWithinTheGoal)
{
    for (const char* name : {"no_work_song.mid", "amazing_grace.mid"})
    {
        SCOPED_TRACE(name);
        OwnPiece own;
        ASSERT_FALSE(
            prepareOwnPiece((std::string(ZAVIZOV_SOURCE_DIR "/tests/data/real/") + name).c_str(),
                            nullptr, true, own)
                .has_value());
        const int32_t beats = std::min(DEFAULT_RUN_BEATS, own.longestRun);
        FormCounts plain, formed;
        for (uint32_t seed = 1; seed <= 30; ++seed)
        {
            addForm(generateFormSubject(own, beats, seed, false, &own.choiceSource), plain);
            addForm(generateFormSubject(own, beats, seed, true, &own.choiceSource), formed);
        }
        const std::vector<FormRow> before = formRows(plain);
        const std::vector<FormRow> after = formRows(formed);
        for (size_t r = 0; r < after.size(); ++r)
            if (std::string(after[r].what).find("recurring") != std::string::npos ||
                std::string(after[r].what).find("loudest") != std::string::npos)
            {
                EXPECT_FALSE(before[r].met()) << before[r].what << ": " << before[r].value;
                EXPECT_TRUE(after[r].met()) << after[r].what << ": " << after[r].value;
            }
    }
}
