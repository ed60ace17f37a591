// The chord labeller: short pieces with known chords in several textures, keys and
// spellings, and agreement with the hand-made labels of the built-in piece.

#include "harmony/chord_labels.h"
#include "harmony/streaming_labels.h"
#include "piece/piece_input.h"
#include "score/harmony.h"

#include "corpus/reference_assets.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A note from `start`, `length` ticks long; `held` ticks more under the pedal.
PieceNote n(std::int64_t start, std::int64_t length, int pitch, std::int64_t held = 0)
{
    return {start, start + length, start + length + held, pitch, 80};
}

Piece pieceOf(const QList<PieceNote>& notes)
{
    Piece piece;
    piece.notes = notes;
    std::stable_sort(piece.notes.begin(), piece.notes.end(),
                     [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    piece.halfBars = piece.notes.last().start / 1920 + 1;
    return piece;
}

// Note numbers by name: C4 is 60.
constexpr int C2 = 36, F2 = 41, Fs2 = 42, G2 = 43, Ab2 = 44, Bb2 = 46, B2 = 47, C3 = 48, Cs3 = 49,
              D3 = 50, Eb3 = 51, E3 = 52, F3 = 53, G3 = 55, A3 = 57, B3 = 59, C4 = 60, Cs4 = 61,
              D4 = 62, Eb4 = 63, E4 = 64, F4 = 65, G4 = 67, Ab4 = 68, A4 = 69, Bb4 = 70, B4 = 71,
              C5 = 72, D5 = 74, E5 = 76, F5 = 77, G5 = 79, A5 = 81, B5 = 83, C6 = 84;

constexpr PieceKey C_MAJOR{0, false};

struct LabelCase
{
    const char* name;
    PieceKey key;
    QList<PieceNote> notes;
    QStringList labels;
};

QList<PieceNote> block(std::int64_t start, std::int64_t length, std::initializer_list<int> pitches)
{
    QList<PieceNote> out;
    for (const int pitch : pitches)
        out.append(n(start, length, pitch));
    return out;
}

std::vector<LabelCase> labelCases()
{
    QList<PieceNote> broken; // D minor climbing in eighths, held by the pedal
    const int arpeggio[] = {D3, F3, A3, D4, F4, A4, D5, A4};
    for (int i = 0; i < 8; ++i)
        broken.append(n(i * 240, 200, arpeggio[i], 1920 - i * 240 - 200));
    QList<PieceNote> alberti = {n(0, 900, E5), n(960, 450, D5), n(1440, 450, C5)};
    const int figure[] = {C3, G3, E3, G3};
    for (int i = 0; i < 8; ++i)
        alberti.append(n(i * 240, 220, figure[i % 4]));
    QList<PieceNote> passing = block(0, 1920, {G2, B2, D4, F4});
    const int tune[] = {G5, A5, B5, C6};
    for (int i = 0; i < 4; ++i)
        passing.append(n(i * 480, 450, tune[i]));
    // Sevenths spread over the beat: each tone sounds too briefly for its time alone to
    // count it, and only a leap into it tells it from a passing tone.
    QList<PieceNote> albertiG7 = {n(0, 900, D5), n(960, 900, B4)};
    QList<PieceNote> albertiOnceG7 = albertiG7; // the seventh struck once a beat
    const int dominant[] = {G2, F3, B2, F3, B2, F3, D3, F3};
    const int dominantOnce[] = {G2, D3, F3, D3};
    for (int i = 0; i < 8; ++i)
    {
        albertiG7.append(n(i * 240, 220, dominant[i]));
        albertiOnceG7.append(n(i * 240, 220, dominantOnce[i % 4]));
    }
    QList<PieceNote> brokenMajor7; // climbing in eighths, held by the pedal
    const int major7[] = {C3, E3, G3, B3, C4, E4, G4, B4};
    for (int i = 0; i < 8; ++i)
        brokenMajor7.append(n(i * 240, 200, major7[i], 1920 - i * 240 - 200));
    QList<PieceNote> brokenMinor7 = {n(0, 1900, F5)};
    const int minor7[] = {D3, A3, C4, A3};
    for (int i = 0; i < 8; ++i)
        brokenMinor7.append(n(i * 240, 220, minor7[i % 4]));
    // B falls by step from C and on to A, in crotchets as long as the chord's own tones.
    QList<PieceNote> passingB = block(0, 1900, {C3, E4, G4});
    const int descent[] = {C5, B4, A4, G4};
    for (int i = 0; i < 4; ++i)
        passingB.append(n(i * 480, 470, descent[i] + 12));
    QList<PieceNote> neighbourB = {n(0, 220, C5), n(240, 220, B4), n(480, 1400, C5)};
    for (int i = 0; i < 8; ++i)
        neighbourB.append(n(i * 240, 220, figure[i % 4]));
    return {
        {"block chords", C_MAJOR, block(0, 1900, {C3, C4, E4, G4}), {"C"}},
        {"an Alberti figure on G7", C_MAJOR, albertiG7, {"G7"}},
        {"an Alberti figure on G7 striking its seventh once a beat",
         C_MAJOR,
         albertiOnceG7,
         {"G7"}},
        {"a broken major seventh under the pedal", C_MAJOR, brokenMajor7, {"Cmaj7"}},
        {"a broken minor seventh under a held note", C_MAJOR, brokenMinor7, {"Dm7"}},
        {"a passing B over a C triad", C_MAJOR, passingB, {"C"}},
        {"a neighbour B over an Alberti C triad", C_MAJOR, neighbourB, {"C"}},
        {"a broken chord under the pedal", C_MAJOR, broken, {"Dm"}},
        {"Alberti bass under a melody with a passing tone", C_MAJOR, alberti, {"C"}},
        {"a melody with passing tones over a held seventh chord", C_MAJOR, passing, {"G7"}},
        {"a chord change on beat two",
         C_MAJOR,
         block(0, 940, {C3, E4, G4, C5}) + block(960, 940, {D3, F4, A4, D5}),
         {"CtoDm"}},
        {"a silent half-bar is a rest",
         C_MAJOR,
         block(0, 1900, {F2, A3, C4, E4}) + block(3840, 1900, {G2, B4, D5, F5}),
         {"Fmaj7", "rest", "G7"}},
        {"suspended fourth resolving",
         C_MAJOR,
         block(0, 940, {C3, F4, G4, C5}) + block(960, 940, {C3, E4, G4, C5}),
         {"Csus4toC"}},
        {"half-diminished seventh", C_MAJOR, block(0, 1900, {B2, D4, F4, A4}), {"Bm7b5"}},
        {"a borrowed chord takes a flat in C major",
         C_MAJOR,
         block(0, 1900, {Ab2, C4, Eb4, Ab4}),
         {"Ab"}},
        {"flats in F minor", PieceKey{5, true}, block(0, 1900, {Bb2, F4, Bb4, C5 + 1}), {"Bbm"}},
        {"the leading tone of D minor is sharp",
         PieceKey{2, true},
         block(0, 1900, {Cs3, E4, G4, Bb4}),
         {"C#dim7"}},
        {"augmented in C minor",
         PieceKey{0, true},
         block(0, 1900, {Eb3, G4, B4, Eb4 + 12}),
         {"Ebaug"}},
        {"sharps in A major",
         PieceKey{9, false},
         block(0, 1900, {Fs2, A4, Cs4, Cs4 + 12}),
         {"F#m"}},
    };
}

TEST(HarmonyLabels, NamesKnownChordsInSeveralTexturesAndKeys)
{
    for (const LabelCase& c : labelCases())
    {
        SCOPED_TRACE(c.name);
        QStringList labels;
        for (const LabelledHalfBar& halfBar : labelHalfBars(pieceOf(c.notes), c.key))
            labels.append(halfBar.label);
        EXPECT_EQ(labels, c.labels);
    }
}

Piece shippedPiece(const char* name)
{
    Piece piece;
    const auto problem = readPiece(
        fileBytes(QStringLiteral(ZAVIZOV_SOURCE_DIR "/tests/data/pieces/") + QLatin1String(name)),
        piece);
    EXPECT_FALSE(problem.has_value()) << name;
    return piece;
}

TEST(HarmonyLabels, EstimatesTheKeyOfEachTestPiece)
{
    const std::pair<const char*, const char*> cases[] = {
        {"two_hands.mid", "G major"},
        {"minor_flats.mid", "F minor"},
        {"pedal_held.mid", "A major"},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(keyName(estimateKey(shippedPiece(name).notes)), key) << name;
}

TEST(HarmonyLabels, FallbackIsTheTonicWhereItHasFollowersElseTheCommonestLabel)
{
    struct Case
    {
        QStringList labels;
        PieceKey key;
        QString fallback;
    };
    const Case cases[] = {
        {{"G", "C", "D7", "G", "C", "G"}, C_MAJOR, "C"},
        {{"Am", "Dm", "E7", "Am"}, PieceKey{9, true}, "Am"},
        // Its only C stands too late to have followers.
        {{"G", "D7", "Em", "D7", "C", "G"}, C_MAJOR, "D7"},
        {{"rest", "rest", "Dm", "G7", "Dm", "F"}, C_MAJOR, "Dm"},
        {{"F", "Bb", "C7", "F"}, C_MAJOR, "F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseFallbackLabel(c.labels, c.key), c.fallback)
            << c.labels.join(' ').toStdString();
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
    const PieceKey key = estimateKey(piece.notes);
    EXPECT_EQ(keyName(key), "C major");
    const QList<LabelledHalfBar> halfBars = labelHalfBars(piece, key);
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
    EXPECT_GE(sameTones * 10, beats * 9);
    EXPECT_GE(sameTriad * 100, beats * 95);
}

// The notes of `piece` told to a streaming labeller as a player strikes and releases them,
// in time order, the clock told between events; every beat it gives.
QList<HeardBeat> heardWhilePlaying(const Piece& piece, PieceKey key)
{
    struct Event
    {
        std::int64_t tick;
        bool on;
        int pitch;
        int velocity;
    };
    std::vector<Event> events;
    for (const PieceNote& note : piece.notes)
    {
        events.push_back({note.start, true, note.pitch, note.velocity});
        events.push_back({note.soundEnd, false, note.pitch, 0});
    }
    // Releases first at equal times, as a player lifts a key before striking it again.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b)
                     { return a.tick < b.tick || (a.tick == b.tick && !a.on && b.on); });
    StreamingLabeller labeller = startLabelling(key);
    QList<HeardBeat> heard;
    for (const Event& event : events)
    {
        heard += hearUpTo(labeller, event.tick);
        if (event.on)
            strike(labeller, event.tick, event.pitch, event.velocity);
        else
            release(labeller, event.tick, event.pitch);
    }
    heard += hearUpTo(labeller, piece.halfBars * 1920);
    return heard;
}

// Every beat given in order, each second beat with the half-bar the batch labeller gives;
// returns how many first beats as heard differ from the settled ones.
int expectSameAsBatch(const Piece& piece, PieceKey key)
{
    const QList<LabelledHalfBar> batch = labelHalfBars(piece, key);
    const QList<HeardBeat> heard = heardWhilePlaying(piece, key);
    // Releases after the last half-bar may carry the clock past it.
    EXPECT_GE(heard.size(), 2 * batch.size());
    int unsettled = 0;
    for (qsizetype b = 0; b < std::min(heard.size(), 2 * batch.size()); ++b)
    {
        const LabelledHalfBar& want = batch[b / 2];
        EXPECT_EQ(heard[b].beat, b);
        if (b % 2 == 0)
        {
            EXPECT_FALSE(heard[b].halfBar.has_value());
            unsettled += heard[b].chord.sounds() && !(heard[b].chord == want.beats[0]);
            continue;
        }
        if (!heard[b].halfBar.has_value())
        {
            ADD_FAILURE() << "beat " << b << " ends a half-bar and gives none";
            continue;
        }
        EXPECT_EQ(heard[b].halfBar->label, want.label) << "half-bar " << b / 2;
        EXPECT_TRUE(heard[b].halfBar->beats == want.beats) << "half-bar " << b / 2;
        EXPECT_EQ(heard[b].halfBar->sureness, want.sureness) << "half-bar " << b / 2;
        EXPECT_TRUE(heard[b].chord == want.beats[1]) << "half-bar " << b / 2;
    }
    return unsettled;
}

TEST(StreamingLabels, GiveTheBatchLabelsBeatForBeat)
{
    for (const LabelCase& c : labelCases())
    {
        SCOPED_TRACE(c.name);
        expectSameAsBatch(pieceOf(c.notes), c.key);
    }
    for (const char* name : {"two_hands.mid", "minor_flats.mid", "pedal_held.mid"})
    {
        SCOPED_TRACE(name);
        const Piece piece = shippedPiece(name);
        expectSameAsBatch(piece, estimateKey(piece.notes));
    }
    int firstBeats = 0;
    int unsettled = 0;
    for (const char* name : {"bach_prelude_c.mid", "fur_elise.mid", "clair_de_lune.mid",
                             "be_sharp_boogie.mid", "greensleeves.mid"})
    {
        SCOPED_TRACE(name);
        Piece piece;
        const auto problem = readPiece(
            fileBytes(QStringLiteral(ZAVIZOV_SOURCE_DIR "/tests/data/real/") + QLatin1String(name)),
            piece);
        ASSERT_FALSE(problem.has_value()) << problem->toStdString();
        unsettled += expectSameAsBatch(piece, estimateKey(piece.notes));
        firstBeats += static_cast<int>(piece.halfBars);
    }
    std::printf("first beats whose chord as heard differs from the settled one: %d of %d\n",
                unsettled, firstBeats);
}

// A late or stray event: a strike told after its beat was heard counts at the end of what
// was heard, and a release of a key never struck changes nothing.
TEST(StreamingLabels, LateStrikesCountFromWhatWasHeardAndStrayReleasesAreIgnored)
{
    StreamingLabeller labeller = startLabelling(C_MAJOR);
    release(labeller, 0, C4);
    EXPECT_TRUE(labeller.notes.isEmpty());
    const QList<HeardBeat> silent = hearUpTo(labeller, 960);
    ASSERT_EQ(silent.size(), 1);
    EXPECT_FALSE(silent[0].chord.sounds());
    for (const int pitch : {C3, E4, G4})
        strike(labeller, 100, pitch, 90);
    EXPECT_EQ(labeller.notes.first().start, 960);
    const QList<HeardBeat> heard = hearUpTo(labeller, 1920);
    ASSERT_EQ(heard.size(), 1);
    ASSERT_TRUE(heard[0].halfBar.has_value());
    EXPECT_EQ(heard[0].halfBar->label, "C");
}
} // namespace
