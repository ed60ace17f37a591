// Whole pieces written by the built program, read back with JUCE: reproducibility, the
// seed rules of the command line, and the range of what is played.

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace
{
struct Note
{
    double time;
    int number;
    int velocity;
    auto operator<=>(const Note&) const = default;
};

class GeneratedPiece : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    int runs = 0;

    // Writes a piece and returns its bytes; fails the test when the program does not.
    QByteArray piece(const QString& nbeats, const QString& seed)
    {
        const QString out = dir.filePath(QStringLiteral("piece%1.mid").arg(++runs));
        QProcess process;
        process.start(ZAVIZOV_PROGRAM, {out, nbeats, seed});
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().constData();
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

std::vector<Note> noteOns(const QByteArray& image)
{
    juce::MidiFile file;
    juce::MemoryInputStream stream(image.constData(), static_cast<size_t>(image.size()), false);
    if (!file.readFrom(stream) || file.getNumTracks() != 1)
        return {};
    std::vector<Note> notes;
    const auto& track = *file.getTrack(0);
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer(i)->message;
        if (m.isNoteOn())
            notes.push_back({m.getTimeStamp(), m.getNoteNumber(), m.getVelocity()});
    }
    return notes;
}

TEST_F(GeneratedPiece, EquivalentSeedsGiveIdenticalFiles)
{
    // Text without digits is 0; values beyond 32 bits saturate; bit 31 never reaches a
    // result, so 2147483647 plays like -1 and -2147483648 like 0.
    const std::vector<std::vector<QString>> groups = {
        {"0", "abc", "-99999999999", "-2147483648"},
        {"-1", "4294967295", "99999999999", "2147483647"},
        {"42", "+42", " 42", "42.9", "42abc"},
    };
    std::vector<QByteArray> firsts;
    for (const auto& group : groups)
    {
        const QByteArray first = piece("3", group.front());
        EXPECT_FALSE(noteOns(first).empty());
        for (const QString& seed : group)
            EXPECT_EQ(piece("3", seed), first) << "seed \"" << seed.toStdString() << "\"";
        firsts.push_back(first);
    }
    EXPECT_NE(firsts[0], firsts[1]);
    EXPECT_NE(firsts[1], firsts[2]);
}

TEST_F(GeneratedPiece, ShorterRunIsContainedInALongerOne)
{
    for (const QString seed : {"1", "77", "31337"})
    {
        auto shorter = noteOns(piece("4", seed));
        auto longer = noteOns(piece("30", seed));
        ASSERT_FALSE(shorter.empty());
        std::sort(shorter.begin(), shorter.end());
        std::sort(longer.begin(), longer.end());
        EXPECT_TRUE(std::includes(longer.begin(), longer.end(), shorter.begin(), shorter.end()))
            << "seed " << seed.toStdString();
    }
}

TEST_F(GeneratedPiece, OneBeatPlaysTheTwoStartingLabels)
{
    // Seed 1 transposes by +1 and starts with variant 14 of "C", then variant 3 of "Cph".
    juce::MidiMessageSequence reference;
    loadReferencePiece(reference);
    SegmentTable segments;
    RandomSource random;
    buildSegmentTable(segments, random, reference, loadLabelList());
    std::vector<std::vector<int>> expected(2);
    const Variant first = segments.entries.value("C").value(14);
    const Variant second = segments.entries.value("Cph").value(3);
    for (const auto& [k, variant] : {std::pair{0, first}, std::pair{1, second}})
        for (const NoteRecord& note : variant)
            expected[k].push_back(note.pitch + 1);

    const auto notes = noteOns(piece("1", "1"));
    std::vector<std::vector<int>> played(2);
    for (const Note& note : notes)
    {
        const int segment = note.time < 1920 ? 0 : 1;
        ASSERT_LT(note.time, 1920 + 1680 + 49);
        played[segment].push_back(note.number);
    }
    for (auto* list : {&expected[0], &expected[1], &played[0], &played[1]})
        std::sort(list->begin(), list->end());
    EXPECT_EQ(played, expected);
}

TEST_F(GeneratedPiece, NoteNumbersStayWithinTheTransposedRange)
{
    int lowest = 127, highest = 0;
    for (int seed = 0; seed < 24; ++seed)
        for (const Note& note : noteOns(piece("40", QString::number(seed * 7919))))
        {
            lowest = std::min(lowest, note.number);
            highest = std::max(highest, note.number);
        }
    // The piece spans 31..91 and a run transposes by -4..+7.
    EXPECT_GE(lowest, 27);
    EXPECT_LE(highest, 98);
}

TEST_F(GeneratedPiece, GoldenFilesPinTheOutputContract)
{
    // Any change to the generator's arithmetic, the draw order, the tables or the file
    // layout changes these. The longest includes draws that the tables make for themselves.
    const struct
    {
        const char* nbeats;
        const char* seed;
        qsizetype size;
        const char* sha256;
    } goldens[] = {
        {"1", "1", 204, "91de132c958f4ea0375c0644eebb7fe1ed5cb97b500b31386986d1f89b0e394b"},
        {"100", "42", 15248, "67eb14edd6232884b0ca1525d0120cd75f252fef0fa1d7e43aaf2fb50547ee06"},
        {"100", "0", 14927, "f29361ed6de02e7413bb2d154efb1262e119af4b35c610f7aff5b1b13ac3c885"},
        {"300", "12345", 44900, "72feda4a2c92b847c17c9900d38d0a8b69b494a8e9b2c4618ff33af1359cdb37"},
        {"1000", "7", 148821, "4451216e398457e88cc064c78bff2eb3c00973ff67eefa73af9ed477c66d98ac"},
        {"5000", "7", 745976, "c1103d13486be4ff669442951a2bde2fb56fbaedcdbdd1bca277ca96ddc9bbb4"},
    };
    for (const auto& g : goldens)
    {
        const QByteArray image = piece(g.nbeats, g.seed);
        EXPECT_EQ(image.size(), g.size) << g.nbeats << " " << g.seed;
        EXPECT_EQ(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex(),
                  QByteArray(g.sha256))
            << g.nbeats << " " << g.seed;
    }
}
} // namespace
