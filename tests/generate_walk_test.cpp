#include "corpus_fixtures.h"

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/event_stream.h"
#include "generate/progression_walk.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

using namespace fixture;

namespace
{
constexpr int LABEL_COUNT = 4;

// A small corpus: every label has one variant of one note whose pitch tells which label
// was rendered; the follower lists differ in length so that the follower draw's modulus
// tells which key a step used. "X" has no followers of its own.
class ProgressionWalk : public CorpusTest
{
  protected:
    void SetUp() override
    {
        CorpusTest::SetUp();
        generator.labels = {"C", "D", "E", "X"};
        for (qsizetype i = 0; i < generator.labels.size(); ++i)
            generator.segments.entries[generator.labels[i]] = {
                {{0, pitchOf(generator.labels[i]), 64, 100}}};
        generator.transitions.entries = {
            {"C D", {"E"}},
            {"D", {"C", "E"}},
            {"C", {"D", "D", "E"}},
            {"E", {"C", "C", "X", "C"}},
        };
    }

    static int pitchOf(const QString& label) { return label[0].unicode(); }

    // The walk of a run of `Nbeats` alone, without the tempo draw, collected.
    juce::MidiMessageSequence walked(std::int32_t Nbeats)
    {
        juce::MidiMessageSequence output;
        if (std::optional<EventStream> stream = startWalkStream(generator, walkStepCount(Nbeats)))
            collectStream(*stream, output);
        return output;
    }

    // The labels rendered, in time order, from the note-ons' pitches; also checks that the
    // k-th of them starts in segment k.
    static QStringList renderedLabels(const juce::MidiMessageSequence& output)
    {
        QStringList labels;
        for (const auto* event : output)
        {
            if (!event->message.isNoteOn())
                continue;
            const double segmentStart = 1920.0 * static_cast<double>(labels.size());
            EXPECT_GE(event->message.getTimeStamp(), segmentStart);
            EXPECT_LT(event->message.getTimeStamp(), segmentStart + 50);
            labels.append(QString(QChar(event->message.getNoteNumber())));
        }
        return labels;
    }
};
} // namespace

TEST_F(ProgressionWalk, NoStepsStillDrawsBothStartingLabels)
{
    for (const std::int32_t Nbeats :
         {0, -3, -1'073'741'825, std::numeric_limits<std::int32_t>::min(), 1'073'741'824,
          std::numeric_limits<std::int32_t>::max()})
    {
        SCOPED_TRACE(Nbeats);
        drawLog.clear();
        const juce::MidiMessageSequence output = walked(Nbeats);
        ASSERT_EQ(drawLog.size(), 2u);
        EXPECT_EQ(drawLog[0].modulus, LABEL_COUNT);
        EXPECT_EQ(drawLog[1].modulus, LABEL_COUNT);
        EXPECT_EQ(output.getNumEvents(), 0);
    }
}

TEST_F(ProgressionWalk, StepChoosesItsKeyBySecondOrderSwitchJumpAndFallback)
{
    // Draws 3 and 4 pick the starting labels, S1 and S2 (and S3 after a jump) the key; the
    // key shows in the follower draw's modulus, the follower in the third rendered label.
    const struct
    {
        const char* name;
        int older;
        int newer;
        int firstOrder;            // S1, 0..9
        int jump;                  // S2, 0..19
        std::optional<int> jumpTo; // S3
        QStringList key;           // the final key's followers
        QStringList keysAdded;
    } cases[] = {
        {"second order", 0, 1, 6, 18, {}, {"E"}, {}},
        {"three-in-ten switch", 0, 1, 7, 0, {}, {"C", "E"}, {}},
        {"unknown pair falls back to first order", 1, 2, 0, 0, {}, {"C", "C", "X", "C"}, {"D E"}},
        {"jump", 0, 1, 0, 19, 1, {"C", "E"}, {}},
        {"jump wins over the switch", 0, 1, 9, 19, 2, {"C", "C", "X", "C"}, {}},
        {"key without followers falls back to C", 0, 1, 0, 19, 3, {"D", "D", "E"}, {"X"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        generator.transitions.newKeyCounter = 0;
        for (const QString& key : c.keysAdded)
            generator.transitions.entries.remove(key);
        std::vector<WantedDraw> wanted = {
            {LABEL_COUNT, c.older}, {LABEL_COUNT, c.newer}, {10, c.firstOrder}, {20, c.jump}};
        if (c.jumpTo)
            wanted.push_back({LABEL_COUNT, c.jumpTo});
        seedGiving(wanted);

        const juce::MidiMessageSequence output = walked(2);

        ASSERT_GT(drawLog.size(), wanted.size());
        for (size_t i = 0; i < wanted.size(); ++i)
            EXPECT_EQ(drawLog[i], (Draw{wanted[i].modulus, *wanted[i].value}));
        const Draw follower = drawLog[wanted.size()];
        EXPECT_EQ(follower.modulus, c.key.size());
        const QStringList rendered = renderedLabels(output);
        ASSERT_EQ(rendered.size(), 4);
        EXPECT_EQ(rendered[0], generator.labels[c.older]);
        EXPECT_EQ(rendered[1], generator.labels[c.newer]);
        EXPECT_EQ(rendered[2], c.key[follower.value]);
        // A key the table lacks is counted as added, and the table itself is left as it is.
        EXPECT_GE(generator.transitions.newKeyCounter,
                  static_cast<std::uint32_t>(c.keysAdded.size()));
        for (const QString& key : c.keysAdded)
            EXPECT_FALSE(generator.transitions.entries.contains(key)) << key.toStdString();
    }
}

TEST_F(ProgressionWalk, EachStepDrawsInItsFixedOrder)
{
    // Starts "C" "D"; step 1 takes "E" from the pair "C D", step 2 finds no pair "D E" and
    // draws over the four followers of "E". Neither step switches or jumps.
    seedGiving({{LABEL_COUNT, 0},
                {LABEL_COUNT, 1},
                {10, 0},
                {20, 0},
                {1, 0},
                {1, 0},
                {50, std::nullopt},
                {10, 0},
                {20, 0}});
    const juce::MidiMessageSequence output = walked(1);

    // Per step: S1, S2, the follower draw, the variant draw, one jitter per note.
    std::vector<int> moduli;
    for (const Draw& draw : drawLog)
        moduli.push_back(draw.modulus);
    EXPECT_EQ(moduli,
              (std::vector<int>{LABEL_COUNT, LABEL_COUNT, 10, 20, 1, 1, 50, 10, 20, 4, 1, 50}));
    EXPECT_EQ(renderedLabels(output), (QStringList{"C", "D"}));
}

TEST_F(ProgressionWalk, NewPairKeyDrawsForItsTableBeforeTheStepsFirstDraw)
{
    generator.transitions.newKeyCounter = 0b111'111'111; // the next new key draws
    seedGiving({{LABEL_COUNT, 1}, {LABEL_COUNT, 2}});    // "D E" is not yet a key
    walked(1);

    ASSERT_GE(drawLog.size(), 4u);
    EXPECT_EQ(drawLog[2].modulus, 0);
    EXPECT_EQ(drawLog[3].modulus, 10);
}

TEST_F(ProgressionWalk, CorpusThatFailedItsCheckEndsTheWalkSafely)
{
    // No label at all: nothing to draw over.
    generator.labels.clear();
    EXPECT_EQ(walked(5).getNumEvents(), 0);
    EXPECT_TRUE(drawLog.empty());

    // The fallback without followers: the step ends the walk before its follower draw.
    generator.labels = {"D", "X"};
    generator.transitions.entries.remove("C");
    seedGiving({{2, 1}, {2, 1}, {10, 0}, {20, 0}}); // key "X X", then "X", then "C"
    EXPECT_EQ(walked(5).getNumEvents(), 0);
    EXPECT_EQ(drawLog.size(), 4u);
}
