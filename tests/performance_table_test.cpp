// The performance table on small sequences whose figures are known, on the shipped piece
// performed over seeds 1 to 30, and on real pieces performed.

#include "output/midi_output.h"
#include "perform/performed_sequence.h"
#include "score/generated_pieces.h"
#include "score/performance_report.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;

struct Writer
{
    juce::MidiMessageSequence merged;

    void tempo(double tick, double qpm)
    {
        merged.addEvent(
            juce::MidiMessage::tempoMetaEvent(static_cast<int>(std::lround(60e6 / qpm))), tick);
    }
    void note(double tick, double length, int pitch, int velocity = 64)
    {
        merged.addEvent(juce::MidiMessage::noteOn(1, pitch, static_cast<juce::uint8>(velocity)),
                        tick);
        merged.addEvent(juce::MidiMessage::noteOff(1, pitch), tick + length);
    }
    void chord(double tick, double length, std::initializer_list<int> pitches)
    {
        for (const int p : pitches)
            note(tick, length, p);
    }
    void pedal(double tick, bool down)
    {
        merged.addEvent(juce::MidiMessage::controllerEvent(1, 64, down ? 127 : 0), tick);
    }
};

// A chord on every beat for `bars` bars of 4/4, C major and G major a bar each in turn.
Writer alternatingChords(int bars)
{
    Writer w;
    for (int beat = 0; beat < 4 * bars; ++beat)
        w.chord(beat * 960.0, 900,
                (beat / 4) % 2 == 0 ? std::initializer_list<int>{48, 64, 67, 72}
                                    : std::initializer_list<int>{43, 62, 67, 71});
    return w;
}

PerformanceFigures figuresOf(const QByteArray& image)
{
    juce::MidiMessageSequence merged;
    EXPECT_FALSE(readMergedSequence(image, merged).has_value());
    return measurePerformance(merged);
}

QByteArray fileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

std::vector<uint8_t> vectorOf(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// A player whose clock runs at one tempo meets the performed bars where their time under the
// tempo map falls: a bar at half the speed takes twice the ticks.
TEST(PerformedBars, EndWhereTheirTimeUnderTheTempoMapFalls)
{
    Writer w;
    w.tempo(0, 120);
    w.tempo(3840, 60);
    w.tempo(3840 + 1920, 120);
    w.note(0, 100, 60);
    EXPECT_EQ(barEndsAtOneTempo(w.merged, 3840, 3, 960, 500000),
              (std::vector<std::int64_t>{3840, 3840 + 2 * 1920 + 1920, 3840 + 5760 + 3840}));
    // At a quicker clock every end comes later in its ticks.
    EXPECT_EQ(barEndsAtOneTempo(w.merged, 3840, 1, 960, 250000), (std::vector<std::int64_t>{7680}));
    EXPECT_TRUE(barEndsAtOneTempo(w.merged, 3840, 0, 960, 500000).empty());
}

TEST(PerformanceTable, ConstantTempoMovesNeither)
{
    Writer w = alternatingChords(12);
    w.tempo(0, 120);
    const PerformanceFigures f = measurePerformance(w.merged);
    EXPECT_NEAR(f.quarterNotesPerMinute, 120, 1e-6);
    EXPECT_NEAR(f.tempoSd, 0, 1e-9);
    EXPECT_NEAR(f.ritardando, 0, 1e-9);
    // 192 notes from 0 to the last release at 47 beats + 900 ticks at half a second a beat.
    EXPECT_NEAR(f.seconds, 0.5 * (47 + 900.0 / 960), 1e-9);
    EXPECT_NEAR(f.notesPerSecond, 192 / f.seconds, 1e-9);
    EXPECT_EQ(f.clippedNotes, 0);
    EXPECT_EQ(f.pedalShare, 0);
}

TEST(PerformanceTable, RitardandoIsTheLastBarAgainstTheMedianBeat)
{
    // Twelve bars at 120 but the bar before the final chord (beats 43 to 46) at 80, and the
    // final chord, on beat 47, held at 40.
    Writer w = alternatingChords(12);
    w.tempo(0, 120);
    w.tempo(43 * 960.0, 80);
    w.tempo(47 * 960.0, 40);
    const PerformanceFigures f = measurePerformance(w.merged);
    EXPECT_NEAR(f.quarterNotesPerMinute, 120, 1e-6);
    EXPECT_NEAR(f.ritardando, 100 * (1 - 80.0 / 120), 1e-6);
    // The tempo moves once from beat to beat before the last four bars: none of it here.
    EXPECT_NEAR(f.tempoSd, 0, 1e-9);
}

TEST(PerformanceTable, PedalHeldAcrossAChangeOfHarmonyIsCounted)
{
    const auto withPedal = [](bool changed)
    {
        Writer w = alternatingChords(4);
        w.tempo(0, 120);
        w.pedal(100, true);
        if (changed)
            for (const double bar : {3840.0, 2 * 3840.0, 3 * 3840.0})
            {
                w.pedal(bar + 30, false);
                w.pedal(bar + 150, true);
            }
        w.pedal(4 * 3840.0, false);
        return measurePerformance(w.merged);
    };
    const PerformanceFigures held = withPedal(false);
    ASSERT_EQ(held.harmonyChanges, 3);
    EXPECT_EQ(held.pedalChangedAtHarmony, 0);
    const PerformanceFigures changed = withPedal(true);
    EXPECT_EQ(changed.harmonyChanges, 3);
    EXPECT_EQ(changed.pedalChangedAtHarmony, 3);
    // Down from 100 ticks to the end of the last chord, less the three changes.
    const double seconds = changed.seconds;
    EXPECT_NEAR(changed.pedalShare, (seconds - 100 / 1920.0 - 3 * 120 / 1920.0) / seconds, 1e-6);
    EXPECT_FALSE(performanceGoalsMet(held)[4]);
    EXPECT_TRUE(performanceGoalsMet(changed)[4]);
}

TEST(PerformanceTable, PedalThatBlursAClashIsCounted)
{
    // A C held under the pedal into a D flat: a clash the keys alone never sound.
    Writer w;
    w.tempo(0, 120);
    w.note(0, 400, 60);
    w.note(960, 400, 61);
    w.pedal(10, true);
    w.pedal(1900, false);
    const PerformanceFigures f = measurePerformance(w.merged);
    EXPECT_EQ(f.clashKeysOnly, 0);
    EXPECT_EQ(f.clashWithPedal, 1);
}

TEST(PerformanceTable, ClippedNoteIsOneCutByTheReleaseOfTheNoteBefore)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, bool>> events; // tick, note-on
        int clipped;
    };
    const std::vector<Case> cases = {
        {"released late across its key's new strike",
         {{0, true}, {100, false}, {100, true}, {110, false}, {500, false}},
         1},
        {"struck over without a release", {{0, true}, {100, true}, {120, false}, {400, false}}, 1},
        {"a short note of its own", {{0, true}, {100, false}, {200, true}, {210, false}}, 0},
        {"cut but long enough",
         {{0, true}, {100, false}, {100, true}, {140, false}, {500, false}},
         0},
    };
    for (const Case& c : cases)
    {
        Writer w;
        w.tempo(0, 120);
        for (const auto& [tick, on] : c.events)
            w.merged.addEvent(on ? juce::MidiMessage::noteOn(1, 60, juce::uint8{80})
                                 : juce::MidiMessage::noteOff(1, 60),
                              tick);
        EXPECT_EQ(measurePerformance(w.merged).clippedNotes, c.clipped) << c.what;
    }
}

TEST(PerformanceTable, MelodyOverItsChordAndOnTheDownbeat)
{
    Writer w;
    w.tempo(0, 120);
    // Every beat a chord at 50 under a top note at 60, 70 on the downbeats.
    for (int beat = 0; beat < 16; ++beat)
    {
        w.chord(beat * 960.0, 900, {48, 55});
        w.merged.addEvent(juce::MidiMessage::noteOn(1, 50, juce::uint8{50}), beat * 960.0);
        w.note(beat * 960.0, 900, 72, beat % 4 == 0 ? 70 : 60);
    }
    w.merged.updateMatchedPairs();
    const PerformanceFigures f = measurePerformance(w.merged);
    EXPECT_NEAR(f.downbeatEmphasis, 10, 1e-9);
    // Under the top note: 64, 64 and 50.
    EXPECT_NEAR(f.melodyOverChord, (4 * 70 + 12 * 60) / 16.0 - (64 + 64 + 50) / 3.0, 1e-9);
}

// The built-in piece's default runs, performed as zavizov-play --perform plays them.
TEST(PerformanceTable, ShippedPiecePerformedMeetsEveryGoal)
{
    const auto reference = vectorOf(fileBytes(SOURCE + "/resources/zavizov.mid"));
    const auto labels = vectorOf(fileBytes(SOURCE + "/resources/vozuvovizir"));
    std::vector<std::string> names;
    std::vector<PerformanceFigures> figures;
    for (std::uint32_t seed = 1; seed <= 30; ++seed)
    {
        const auto bytes = generatePerformedPiece(reference, labels, DEFAULT_RUN_BEATS, seed);
        ASSERT_TRUE(bytes);
        names.push_back("seed " + std::to_string(seed));
        figures.push_back(figuresOf(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<qsizetype>(bytes->size()))));
    }
    const std::string table = formatPerformanceTable(names, figures);
    std::vector<double> gaps;
    for (std::size_t i = 0; i < figures.size(); ++i)
    {
        const auto met = performanceGoalsMet(figures[i]);
        EXPECT_EQ(std::count(met.begin(), met.end(), false), 0) << names[i] << "\n" << table;
        gaps.push_back(figures[i].melodyOverChord);
        // The melody's lift follows the texture: it moves from section to section.
        EXPECT_GE(figures[i].melodyOverChordSd, 0.5) << names[i];
    }
    EXPECT_GE(*std::max_element(gaps.begin(), gaps.end()) -
                  *std::min_element(gaps.begin(), gaps.end()),
              1.0)
        << "the melody stands as far above its chord in every piece";
}

// Real pieces performed keep every note and meet the pedal and clipping goals.
TEST(PerformanceTable, RealPiecesPerformedKeepTheirNotes)
{
    for (const char* name : {"performed/satie_gymnopedie_1.mid",
                             "performed/debussy_arabesque_1.mid", "real/greensleeves.mid"})
    {
        const QByteArray original = fileBytes(SOURCE + "/tests/data/" + name);
        QByteArray performed;
        ASSERT_FALSE(performFileImage(original, std::nullopt, true, performed).has_value()) << name;
        const auto notesOf = [](const QByteArray& image)
        {
            juce::MidiMessageSequence merged;
            readMergedSequence(image, merged);
            std::vector<std::pair<int, int>> notes; // channel, pitch
            for (const auto* holder : merged)
                if (holder->message.isNoteOn())
                    notes.push_back(
                        {holder->message.getChannel(), holder->message.getNoteNumber()});
            std::sort(notes.begin(), notes.end());
            return notes;
        };
        EXPECT_EQ(notesOf(performed), notesOf(original)) << name;
        const PerformanceFigures f = figuresOf(performed);
        const auto met = performanceGoalsMet(f);
        const std::string row = formatPerformanceTable({name}, {f});
        EXPECT_TRUE(met[3] && met[4] && met[5]) << row;
        EXPECT_EQ(f.clippedNotes, 0) << row;
    }
}
} // namespace
