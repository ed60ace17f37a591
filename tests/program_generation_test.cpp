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
// The defaulted <=> orders notes by time, then number, then velocity, which sort and std::includes
// rely on.
struct Note
{
    double time;
    int number;
    int velocity;
    auto operator<=>(const Note&) const = default;
};

// Each call writes a fresh, numbered file into the test's own temporary folder, so no run
// overwrites another's output.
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
        // Arguments are the output path, the beat count and the seed, all passed as text.
        process.start(ZAVIZOV_PROGRAM, {out, nbeats, seed});
        // Waits up to two minutes for the longest golden piece.
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().constData();
        QFile file(out);
        // A missing file gives an empty array, so comparisons fail rather than crash.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Returns nothing unless JUCE parses exactly one track. Timestamps are left in file ticks, since
// they are never converted to seconds.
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
    // Keeps one file per group to show the groups differ from each other.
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
        // After sorting both, std::includes checks that every note-on of the short run, with equal
        // time, number and velocity, also occurs in the long one.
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
    // The expected pitches are the two variants' pitches, each raised by the transposition of one.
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
        // Tick 1920 splits the two labels; pitches are sorted on both sides below, so only each
        // segment's set of pitches is compared, not its order.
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
    // 24 seeds spaced 7919 apart sample the transpositions.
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
        {"1", "1", 204, "85e23c60f06e2b8445caa6b9efc1f9a6ad085199f7ea0276fd62777abc0bc196"},
        {"100", "42", 15218, "4e46a95df614aa9e6302ebd374585b1c593995d188964f7e2043567588136f8b"},
        {"100", "0", 14886, "2736f1f837d63eb6a5f634cb60c60b89fda521b9bb26517afbde8a83bc5e87b1"},
        {"300", "12345", 44743, "207557e4d8015dc712363b05443e89d0ed43bcca3617ad022ef1d67de17365c5"},
        {"1000", "7", 148388, "ca6b6e31c575acab9880de2c058740fff10e7788f6b34e6e5eafc817996e5ca5"},
        {"5000", "7", 743925, "44c8c813b9d32f6ed7a0ed4a1f6a1334ca2495eaf21fde059e185c5926aad1e7"},
    };
    for (const auto& g : goldens)
    {
        const QByteArray image = piece(g.nbeats, g.seed);
        // Size is checked apart from the hash, so a length change is reported on its own.
        EXPECT_EQ(image.size(), g.size) << g.nbeats << " " << g.seed;
        EXPECT_EQ(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex(),
                  QByteArray(g.sha256))
            << g.nbeats << " " << g.seed;
    }
}
} // namespace
