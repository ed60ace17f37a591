// Remixes of real pieces (tests/data/real, from packages of music software) against the
// pieces themselves: over two seeds each, the remixes join no worse than the pieces do on
// average, clash hardly more than each piece, and keep its tempo and time signature.

#include "child_process.h"
#include "piece/piece_input.h"
#include "score/piece_figures.h"
#include "score/piece_reader.h"
#include "score/remix_reading.h"
#include "score/seam_report.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
const QString REAL = QStringLiteral(ZAVIZOV_SOURCE_DIR "/tests/data/real/");

// Reads the whole file into bytes; a file that cannot be opened gives an empty vector rather than
// an error.
std::vector<uint8_t> fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The count as a percentage of the seams, with no seams giving 0 instead of a division by zero: 3
// of 40 seams gives 7.5.
double share(int count, int seams)
{
    return seams == 0 ? 0.0 : 100.0 * count / seams;
}

// Keeps the meta events (status 0xFF) of one meta type, in file order; the test uses it for tempo
// (0x51) and time signature (0x58).
std::vector<RawEvent> metaOf(const std::vector<RawEvent>& events, int type)
{
    std::vector<RawEvent> found;
    for (const RawEvent& event : events)
        if (event.status == 0xFF && event.metaType == type)
            found.push_back(event);
    return found;
}

TEST(RemixRealPieces, JoinAsWellAsTheirSourcesAndKeepTempoAndMeter)
{
    const QStringList pieces = QDir(REAL).entryList({QStringLiteral("*.mid")}, QDir::Files);
    ASSERT_GE(pieces.size(), 8);
    QTemporaryDir dir;
    // Sums of per-piece percentages; both are divided by the same piece count, so comparing the
    // sums compares the means.
    double sourcePatched = 0, remixPatched = 0;
    for (const QString& name : pieces)
    {
        SCOPED_TRACE(name.toStdString());
        const QString path = REAL + name;
        const std::vector<HalfBar> source = remixHalfBarsOfFile(fileBytes(path));
        ASSERT_FALSE(source.empty());
        SeamShares sourceShares;
        // The source's seams go into their own shares, while both seeds' remixes are added into
        // one remixShares below, so each piece's remix figures cover the two runs together.
        measureSeams(source, {}, "source", sourceShares, nullptr);

        Piece piece;
        // An empty result means the piece was read.
        ASSERT_FALSE(readPieceFile(path.toLocal8Bit().constData(), piece).has_value());
        // The source's mean tempo, in microseconds per quarter, is what each remix's single tempo
        // event is held to.
        const int sourceTempo = meanMicrosecondsPerQuarter(piece);

        SeamShares remixShares;
        for (const char* seed : {"1", "2"})
        {
            const std::string out = (dir.path() + "/" + name + seed).toStdString();
            const ChildOutcome run =
                runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", path.toStdString(), out, "100", seed});
            ASSERT_EQ(run.status, 0) << run.err.constData();
            const std::vector<uint8_t> bytes = fileBytes(QString::fromStdString(out));
            const auto events = mergedTrackEvents(bytes);
            ASSERT_TRUE(events.has_value());
            // The remix's notes are paired, kept only where they sound and cut into half-bars with
            // the source's half-bars passed alongside, then measured as the source was.
            measureSeams(generatedHalfBars(soundingNotes(pairNotes(*events)), source), {}, seed,
                         remixShares, nullptr);

            const auto raw = readPiece(bytes);
            ASSERT_TRUE(raw.has_value());
            EXPECT_EQ(raw->division, piece.quarterTicks);
            const auto tempos = metaOf(raw->events, 0x51);
            ASSERT_EQ(tempos.size(), 1U);
            // A tempo event's data is three big-endian bytes of microseconds per quarter: 07 A1 20
            // gives 500000.
            const int tempo =
                (tempos[0].data[0] << 16) | (tempos[0].data[1] << 8) | tempos[0].data[2];
            // Within 5 % of the source: a 500000 source allows 475000 to 525000.
            EXPECT_NEAR(tempo, sourceTempo, sourceTempo * 0.05);
            const auto signatures = metaOf(raw->events, 0x58);
            ASSERT_EQ(signatures.size(), 1U);
            EXPECT_EQ(signatures[0].data[0], piece.meter.numerator);
            // The second time signature byte is a power of two, so 2 means a denominator of 4.
            EXPECT_EQ(1 << signatures[0].data[1], piece.meter.denominator);
        }
        const double sourceClash = share(sourceShares.clash, sourceShares.seams);
        const double remixClash = share(remixShares.clash, remixShares.seams);
        // A remix may clash up to 3 percentage points more than its own source before the test
        // fails.
        EXPECT_LE(remixClash, sourceClash + 3.0);
        sourcePatched += share(sourceShares.patched, sourceShares.seams);
        remixPatched += share(remixShares.patched, remixShares.seams);
        std::printf("%-24s source patched %5.1f %% clash %5.1f %% | remix patched %5.1f %% "
                    "clash %5.1f %%\n",
                    name.toUtf8().constData(), share(sourceShares.patched, sourceShares.seams),
                    sourceClash, share(remixShares.patched, remixShares.seams), remixClash);
    }
    std::printf("mean patched: source %.1f %%, remix %.1f %%\n", sourcePatched / pieces.size(),
                remixPatched / pieces.size());
    EXPECT_LE(remixPatched, sourcePatched);
}
} // namespace
