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
class ShippedAssets : public CorpusTest
{
  protected:
    void SetUp() override
    {
        CorpusTest::SetUp();
        referenceEventCount = loadReferencePiece(referenceSequence);
        loadLabelList();
    }

    int referenceEventCount = 0;
    juce::MidiMessageSequence referenceSequence;
};

int countNoteOns(const juce::MidiMessageSequence& sequence, bool requirePairing)
{
    int count = 0;
    for (const auto* event : sequence)
        if (event->message.isNoteOn() && (!requirePairing || event->noteOffObject != nullptr))
            ++count;
    return count;
}
} // namespace

TEST_F(ShippedAssets, LabelTextHolds148LabelsOf68Kinds)
{
    ASSERT_EQ(labelList.size(), 148);
    EXPECT_EQ(QSet<QString>(labelList.begin(), labelList.end()).size(), 68);
    EXPECT_EQ(labelList.first(), "C");
    EXPECT_EQ(labelList[1], "A");
    EXPECT_EQ(labelList[146], "CG");
    EXPECT_EQ(labelList.last(), "C");
    EXPECT_EQ(labelList.count("C"), 16);
    EXPECT_EQ(labelList.count("Dmp"), 9);
}

TEST_F(ShippedAssets, TransitionTableHolds192Keys)
{
    buildTransitionTable(labelList);
    int pairKeys = 0;
    int pairFollowers = 0;
    int singleFollowers = 0;
    std::map<qsizetype, int> pairKeysByFollowerCount;
    for (auto entry = transitionTable.entries.cbegin(); entry != transitionTable.entries.cend();
         ++entry)
    {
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
    EXPECT_EQ(transitionTable.entries.size(), 192);
    EXPECT_EQ(pairKeys, 125);
    EXPECT_EQ(pairFollowers, 146);
    EXPECT_EQ(singleFollowers, 146);
    EXPECT_EQ(pairKeysByFollowerCount, (std::map<qsizetype, int>{{1, 106}, {2, 17}, {3, 2}}));
    EXPECT_EQ(transitionTable.entries.value("C").size(), 15);
    EXPECT_EQ(transitionTable.entries.value("C A"), QStringList{"Dmp"});
    EXPECT_EQ(transitionTable.entries.value("FD CG"), QStringList{"C"});
    EXPECT_FALSE(transitionTable.entries.contains("CG"));
    EXPECT_TRUE(drawLog.empty());
}

TEST_F(ShippedAssets, PassTheStartUpCheck)
{
    EXPECT_EQ(findCorpusProblem(referenceEventCount, referenceSequence, labelList), std::nullopt);
}

TEST_F(ShippedAssets, SegmentTableGivesEveryLabelOneVariantPerSegment)
{
    buildSegmentTable(referenceSequence, labelList);
    EXPECT_EQ(segmentTable.entries.size(), 68);
    int variants = 0;
    for (const QList<Variant>& entry : segmentTable.entries)
        variants += static_cast<int>(entry.size());
    EXPECT_EQ(variants, 148);
    EXPECT_EQ(segmentTable.entries.value("C").size(), 16);
    EXPECT_EQ(segmentTable.entries.value("Dmp").size(), 9);
    EXPECT_EQ(segmentTable.entries.value("Cp").size(), 7);
    EXPECT_EQ(segmentTable.entries.value("Cph").size(), 6);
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
    buildSegmentTable(referenceSequence, labelList);
    int records = 0;
    for (const QList<Variant>& entry : segmentTable.entries)
        for (const Variant& variant : entry)
            records += static_cast<int>(variant.size());
    EXPECT_EQ(records, 1481);
    EXPECT_EQ(segmentTable.entries.value("C").value(14).size(), 12);
}
