// Figures of the assets compiled into the program. The label text's figures and the tables
// learnt from it hold for any reference piece that fits it; the piece's own figures (event
// and note counts, notes per variant) hold only for the composed reference piece.

#include "corpus_fixtures.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"

#include <gtest/gtest.h>

#include <QSet>

#include <map>

using namespace fixture;

namespace
{
// Fixture that loads the reference piece and the label list before each test; any test that needs
// the transition or segment table builds it itself.
class ShippedAssets : public CorpusTest
{
  protected:
    // The base set-up runs first, then the piece's event count, its sequence and the label list
    // are filled in for every test.
    void SetUp() override
    {
        CorpusTest::SetUp();
        referenceEventCount = loadReferencePiece(referenceSequence);
        generator.labels = loadLabelList();
    }

    // Holds loadReferencePiece's return; it is checked against 3500 and passed to
    // findCorpusProblem.
    int referenceEventCount = 0;
    juce::MidiMessageSequence referenceSequence;
};

// Counts note-on events, and with requirePairing only those whose noteOffObject is set, so equal
// counts both ways show that every note-on has a note-off.
int countNoteOns(const juce::MidiMessageSequence& sequence, bool requirePairing)
{
    int count = 0;
    for (const auto* event : sequence)
        if (event->message.isNoteOn() && (!requirePairing || event->noteOffObject != nullptr))
            ++count;
    return count;
}
} // namespace

// "C" opens and closes the list and appears 16 times among the 148 labels.
TEST_F(ShippedAssets, LabelTextHolds148LabelsOf68Kinds)
{
    ASSERT_EQ(generator.labels.size(), 148);
    EXPECT_EQ(QSet<QString>(generator.labels.begin(), generator.labels.end()).size(), 68);
    EXPECT_EQ(generator.labels.first(), "C");
    EXPECT_EQ(generator.labels[1], "A");
    EXPECT_EQ(generator.labels[146], "CG");
    EXPECT_EQ(generator.labels.last(), "C");
    EXPECT_EQ(generator.labels.count("C"), 16);
    EXPECT_EQ(generator.labels.count("Dmp"), 9);
}

TEST_F(ShippedAssets, TransitionTableHolds192Keys)
{
    buildTransitionTable(generator.transitions, generator.random, generator.labels);
    int pairKeys = 0;
    int pairFollowers = 0;
    int singleFollowers = 0;
    std::map<qsizetype, int> pairKeysByFollowerCount;
    for (auto entry = generator.transitions.entries.cbegin();
         entry != generator.transitions.entries.cend(); ++entry)
    {
        // Keys holding a space are pair keys and the rest are single labels; both kinds total 146
        // followers, one for each label from the third of the 148 on.
        if (entry.key().contains(' '))
        {
            ++pairKeys;
            pairFollowers += static_cast<int>(entry.value().size());
            ++pairKeysByFollowerCount[entry.value().size()];
        }
        else
        {
            singleFollowers += static_cast<int>(entry.value().size());
        }
    }
    EXPECT_EQ(generator.transitions.entries.size(), 192);
    EXPECT_EQ(pairKeys, 125);
    EXPECT_EQ(pairFollowers, 146);
    EXPECT_EQ(singleFollowers, 146);
    // 106 keys with one follower, 17 with two and 2 with three give 106 + 34 + 6 = 146 pair
    // followers.
    EXPECT_EQ(pairKeysByFollowerCount, (std::map<qsizetype, int>{{1, 106}, {2, 17}, {3, 2}}));
    EXPECT_EQ(generator.transitions.entries.value("C").size(), 15);
    EXPECT_EQ(generator.transitions.entries.value("C A"), QStringList{"Dmp"});
    EXPECT_EQ(generator.transitions.entries.value("FD CG"), QStringList{"C"});
    // "CG" occurs only as the label before the last one, and the last link never reaches a single
    // key, so 67 single keys plus 125 pair keys make 192.
    EXPECT_FALSE(generator.transitions.entries.contains("CG"));
    // Building the table must leave drawLog untouched.
    EXPECT_TRUE(drawLog.empty());
}

TEST_F(ShippedAssets, PassTheStartUpCheck)
{
    // findCorpusProblem returns nullopt when it finds nothing wrong with the assets.
    EXPECT_EQ(findCorpusProblem(referenceEventCount, referenceSequence, generator.labels),
              std::nullopt);
}

// Each of the 68 label kinds gets one entry, with one variant for each place the label occurs: 148
// in all, 16 for "C" and 9 for "Dmp".
TEST_F(ShippedAssets, SegmentTableGivesEveryLabelOneVariantPerSegment)
{
    buildSegmentTable(generator.segments, generator.random, referenceSequence, generator.labels);
    EXPECT_EQ(generator.segments.entries.size(), 68);
    int variants = 0;
    for (const QList<Variant>& entry : generator.segments.entries)
        variants += static_cast<int>(entry.size());
    EXPECT_EQ(variants, 148);
    EXPECT_EQ(generator.segments.entries.value("C").size(), 16);
    EXPECT_EQ(generator.segments.entries.value("Dmp").size(), 9);
    EXPECT_EQ(generator.segments.entries.value("Cp").size(), 7);
    EXPECT_EQ(generator.segments.entries.value("Cph").size(), 6);
    EXPECT_TRUE(drawLog.empty());
}

// ---------------------------------------------------------------------------------------
// Figures of the composed reference piece itself

TEST_F(ShippedAssets, PieceReadsAs3500EventsWith1481PairedNotes)
{
    EXPECT_EQ(referenceEventCount, 3500);
    EXPECT_EQ(countNoteOns(referenceSequence, false), 1481);
    EXPECT_EQ(countNoteOns(referenceSequence, true), 1481);
}

TEST_F(ShippedAssets, SegmentTableHolds1481Notes)
{
    buildSegmentTable(generator.segments, generator.random, referenceSequence, generator.labels);
    int records = 0;
    // Each variant's size is counted as its note records; the total equals the piece's 1481 paired
    // note-ons, and the fifteenth "C" variant (index 14) holds 12 of them.
    for (const QList<Variant>& entry : generator.segments.entries)
        for (const Variant& variant : entry)
            records += static_cast<int>(variant.size());
    EXPECT_EQ(records, 1481);
    EXPECT_EQ(generator.segments.entries.value("C").value(14).size(), 12);
}
