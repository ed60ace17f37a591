// The chord labeller: short pieces with known chords in several textures, keys and
// spellings, and agreement with the hand-made labels of the built-in piece.

#include "harmony/chord_labels.h"
#include "piece/piece_input.h"
#include "score/harmony.h"

#include "corpus/reference_assets.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The triad under a chord, from its root: a seventh chord counts as its triad, Dm6 as Dm.
enum class Triad
{
    Major,
    Minor,
    Diminished,
    Augmented,
    Suspended,
    Other,
};

Triad triadOf(int root, std::uint16_t pitchClasses)
{
    auto has = [&](int interval) { return ((pitchClasses >> ((root + interval) % 12)) & 1) != 0; };
    if (has(4))
        return has(8) && !has(7) ? Triad::Augmented : Triad::Major;
    if (has(3))
        return has(6) && !has(7) ? Triad::Diminished : Triad::Minor;
    return has(5) && has(7) ? Triad::Suspended : Triad::Other;
}

// The labeller's chord of every beat of the built-in piece against the chord its hand
// label names; the texture letters of the hand labels do not count. Read from the shipped
// files, so the figures follow the piece.
TEST(HarmonyReference, AgreesWithTheHandLabelsOnNineBeatsInTen)
{
    Piece piece;
    const auto problem = readPiece(fileBytes(ZAVIZOV_SOURCE_DIR "/resources/zavizov.mid"), piece);
    ASSERT_FALSE(problem.has_value()) << problem->toStdString();
    const QStringList labels =
        parseLabelText(fileBytes(ZAVIZOV_SOURCE_DIR "/resources/vozuvovizir"));
    const Key key = estimateKey(piece.notes);
    EXPECT_EQ(keyName(key), "C major");
    const QList<HalfBar> halfBars = labelHalfBars(piece, key);
    ASSERT_EQ(halfBars.size(), labels.size());

    int beats = 0;
    int sameTones = 0; // root and every tone, seventh included
    int sameTriad = 0; // root and the triad's quality
    QMap<QString, int> confusions;
    for (qsizetype h = 0; h < labels.size(); ++h)
        for (int beat = 0; beat < 2; ++beat)
        {
            const auto wanted = chordOfLabel(labels[h].toStdString(), beat * 960);
            ASSERT_TRUE(wanted.has_value()) << labels[h].toStdString();
            const BeatChord found = halfBars[h].beats[static_cast<size_t>(beat)];
            ++beats;
            const bool tones =
                found.root == wanted->root && pitchClassesOf(found) == wanted->pitchClasses;
            const bool triad =
                found.root == wanted->root && triadOf(found.root, pitchClassesOf(found)) ==
                                                  triadOf(wanted->root, wanted->pitchClasses);
            sameTones += tones;
            sameTriad += triad;
            if (!tones)
                ++confusions[labels[h] + QStringLiteral(" beat %1 -> ").arg(beat + 1) +
                             chordName(found, key)];
        }
    std::printf("same root and tones: %d of %d beats (%.1f%%)\n", sameTones, beats,
                100.0 * sameTones / beats);
    std::printf("same root and triad: %d of %d beats (%.1f%%)\n", sameTriad, beats,
                100.0 * sameTriad / beats);
    for (auto it = confusions.cbegin(); it != confusions.cend(); ++it)
        std::printf("  %s (x%d)\n", it.key().toUtf8().constData(), it.value());
    EXPECT_GE(sameTriad * 10, beats * 9);
    EXPECT_GE(sameTones * 100, beats * 80);
}
} // namespace
