// The reference piece lets go of a key at least 50 ticks before it is struck again, so that
// the program's loosening of every note by 0 to 49 ticks cannot make an old release end a
// new strike: inside each half-bar, and across every seam the label chain makes.

#include "score/score_text.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr int JITTER_SPAN = 50;
constexpr int SEGMENT = SCORE_SEGMENT_TICKS;
// A key held as late as the seam allows without a silence of 40 ticks there.
constexpr int SEAM_HOLD = SEGMENT - 39;

QByteArray sourceFile(const char* path)
{
    QFile file(QStringLiteral(ZAVIZOV_SOURCE_DIR "/") + QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

Score shippedScore()
{
    const QByteArray text = sourceFile("resources/zavizov.score");
    int errorLine = 0;
    const auto score = parseScore(text.toStdString(), errorLine);
    EXPECT_TRUE(score.has_value()) << "line " << errorLine;
    return score.value_or(Score{});
}

TEST(PieceRestrikes, EveryKeyLetsGoBeforeItIsStruckAgainInItsHalfBar)
{
    int heldThrough = 0;
    const Score score = shippedScore();
    for (std::size_t k = 0; k < score.segments.size(); ++k)
        for (const ScoreNote& a : score.segments[k].notes)
            for (const ScoreNote& b : score.segments[k].notes)
            {
                if (&a == &b || a.pitch != b.pitch || b.onsetTicks <= a.onsetTicks)
                    continue;
                const int end = a.onsetTicks + a.durationTicks;
                // A voice that holds a key the melody strikes again: the pairing ends it there.
                if (end > b.onsetTicks)
                    ++heldThrough;
                else
                    EXPECT_GE(b.onsetTicks - end, JITTER_SPAN)
                        << "segment " << k << " pitch " << a.pitch << " at " << b.onsetTicks;
            }
    EXPECT_EQ(heldThrough, 8);
}

TEST(PieceRestrikes, NoKeyLetsGoJustBeforeAFollowerStrikesIt)
{
    const Score score = shippedScore();
    const QStringList labels = QString::fromLatin1(sourceFile("resources/vozuvovizir"))
                                   .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    ASSERT_EQ(static_cast<std::size_t>(labels.size()), score.segments.size());
    std::map<QString, std::set<QString>> followers;
    for (qsizetype i = 0; i + 1 < labels.size(); ++i)
        followers[labels[i]].insert(labels[i + 1]);
    std::map<QString, std::vector<std::size_t>> byLabel;
    for (std::size_t k = 0; k < score.segments.size(); ++k)
        byLabel[labels[static_cast<qsizetype>(k)]].push_back(k);

    int holds = 0;
    for (std::size_t k = 0; k < score.segments.size(); ++k)
    {
        const QString label = labels[static_cast<qsizetype>(k)];
        const std::set<QString>& next =
            followers[label].empty() ? followers[QStringLiteral("C")] : followers[label];
        std::map<int, int> earliest; // pitch: its earliest strike at a follower's start
        for (const QString& f : next)
            for (const std::size_t j : byLabel[f])
                for (const ScoreNote& n : score.segments[j].notes)
                    if (n.onsetTicks < JITTER_SPAN &&
                        (!earliest.count(n.pitch) || n.onsetTicks < earliest[n.pitch]))
                        earliest[n.pitch] = n.onsetTicks;
        int collisions = 0;
        for (const ScoreNote& n : score.segments[k].notes)
        {
            const int end = n.onsetTicks + n.durationTicks;
            const auto strike = earliest.find(n.pitch);
            if (end > SEGMENT || strike == earliest.end() ||
                SEGMENT - end + strike->second >= JITTER_SPAN)
                continue;
            ++collisions;
            // Only where every key held to the seam is struck again early after it does one
            // stay, as late as it may without a silence at the seam.
            EXPECT_EQ(end, SEAM_HOLD)
                << "segment " << k << " " << label.toStdString() << " pitch " << n.pitch;
        }
        EXPECT_LE(collisions, 1) << "segment " << k;
        holds += collisions;
    }
    // Labels such as C, whose followers strike nearly every key of the scale at their start.
    EXPECT_LE(holds, 35);
}
} // namespace
