// Following a player: chord tracks played into the follower as block chords, the segments it
// starts compared with the chords held over them.

#include "harmony/chord_labels.h"
#include "run/corpus.h"
#include "run/follow.h"
#include "run/run.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace
{
// A chord track: the chord of each beat, not sounding for a rest.
using ChordTrack = std::vector<BeatChord>;

// Each beat's chord as the labeller finds it in a test piece, the first `halfBars` half-bars.
ChordTrack chordsOfPiece(const char* path, std::int64_t halfBars)
{
    QFile file(QStringLiteral(ZAVIZOV_SOURCE_DIR "/tests/data/") + QLatin1String(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    Piece piece;
    EXPECT_FALSE(readPiece(file.readAll(), piece).has_value()) << path;
    ChordTrack track;
    for (const LabelledHalfBar& halfBar : labelHalfBars(piece, estimateKey(piece.notes)))
    {
        if (static_cast<std::int64_t>(track.size()) >= 2 * halfBars)
            break;
        track.push_back(halfBar.beats[0]);
        track.push_back(halfBar.beats[1]);
    }
    return track;
}

// `track` played as block chords (bass note, then the chord's tones above middle C) struck on
// each beat where the chord changes, held legato to the next change, into a follower; every
// segment it starts and every note it plays.
FollowStep playChords(Follower& follower, const ChordTrack& track)
{
    FollowStep played;
    std::vector<int> down;
    auto take = [&](std::int64_t tick)
    {
        FollowStep step = followUpTo(follower, tick);
        played.notes += step.notes;
        played.segments += step.segments;
    };
    for (std::size_t b = 0; b < track.size(); ++b)
    {
        const std::int64_t tick = static_cast<std::int64_t>(b) * BEAT_TICKS;
        if (b > 0 && track[b] == track[b - 1])
            continue;
        take(tick);
        for (const int pitch : down)
            followRelease(follower, tick, pitch);
        down.clear();
        if (!track[b].sounds())
            continue;
        down.push_back(36 + track[b].root);
        for (int pc = 0; pc < 12; ++pc)
            if ((pitchClassesOf(track[b]) >> pc) & 1)
                down.push_back(60 + pc);
        // A hand's keys land a few ticks apart.
        for (std::size_t k = 0; k < down.size(); ++k)
            followStrike(follower, tick + static_cast<std::int64_t>(k), down[k], 80);
    }
    take(static_cast<std::int64_t>(track.size()) * BEAT_TICKS);
    return played;
}

struct Run
{
    Corpus corpus;
    Generator generator;
    Follower follower;
};

std::unique_ptr<Run> followBuiltIn(std::uint32_t seed)
{
    auto run = std::make_unique<Run>();
    EXPECT_FALSE(loadEmbeddedCorpus(run->corpus).has_value());
    RunChoices choices;
    choices.transposition = 0;
    run->generator = makeGenerator(run->corpus, seed, choices);
    run->follower =
        startFollowing(run->generator, run->corpus.labels, {run->corpus.tonic, run->corpus.minor});
    return run;
}

// The segment playing over each beat, by the segments' starts.
std::optional<FollowSegment> segmentOver(const QList<FollowSegment>& segments, std::int64_t beat)
{
    std::optional<FollowSegment> over;
    for (const FollowSegment& segment : segments)
        if (segment.start <= beat * BEAT_TICKS)
            over = segment;
    return over;
}

TEST(Follow, PlaysTheHeldChordOverNineteenBeatsInTwenty)
{
    const std::pair<const char*, std::int64_t> pieces[] = {
        {"pieces/two_hands.mid", 64},   {"pieces/minor_flats.mid", 64},
        {"pieces/pedal_held.mid", 64},  {"real/bach_prelude_c.mid", 64},
        {"real/greensleeves.mid", 64},  {"real/fur_elise.mid", 64},
        {"real/amazing_grace.mid", 64}, {"real/scarborough_fair.mid", 64},
    };
    int beats = 0;
    int followed = 0;
    for (const bool halfBars : {false, true})
        for (const auto& [path, length] : pieces)
        {
            ChordTrack track = chordsOfPiece(path, length);
            if (halfBars) // one chord per half-bar: the first beat's
                for (std::size_t b = 1; b < track.size(); b += 2)
                    track[b] = track[b - 1];
            auto run = followBuiltIn(1);
            const FollowStep played = playChords(run->follower, track);
            int here = 0, hereFollowed = 0;
            for (std::size_t b = 0; b < track.size(); ++b)
            {
                if (!track[b].sounds())
                    continue;
                const auto segment = segmentOver(played.segments, static_cast<std::int64_t>(b));
                ++here;
                hereFollowed += segment && segment->chord == triadOf(track[b]);
            }
            std::printf("%s%s: %d of %d beats followed\n", path, halfBars ? " by half-bars" : "",
                        hereFollowed, here);
            beats += here;
            followed += hereFollowed;
        }
    std::printf("chords followed: %d of %d beats (%.1f%%)\n", followed, beats,
                100.0 * followed / beats);
    EXPECT_GE(followed * 100, beats * 95);
}

// Each chord struck on a beat sounds at once: its segment's first note comes when its last
// key has waited CHORD_GATHER_TICKS for more; the segment starts on the beat, moved into the
// player's key where the corpus has the chord in another.
TEST(Follow, AnswersAChordOnTheBeatAtOnceAndAChordMidBeatAtTheNextBeat)
{
    auto run = followBuiltIn(3);
    Follower& follower = run->follower;
    // F# major: the built-in piece in C has no chord on F#.
    for (const int pitch : {42, 61, 66, 70})
        followStrike(follower, 0, pitch, 90);
    FollowStep step = followUpTo(follower, 960);
    ASSERT_EQ(step.segments.size(), 1);
    EXPECT_EQ(step.segments[0].start, 0);
    EXPECT_EQ(step.segments[0].chord, (BeatChord{6, Quality::Major}));
    EXPECT_NE(step.segments[0].transposition, 0);
    const Variant variant =
        run->generator.segments.entries.value(step.segments[0].label).at(step.segments[0].variant);
    double firstOffset = 1920;
    for (const NoteRecord& note : variant)
        firstOffset = std::min(firstOffset, note.offset);
    ASSERT_FALSE(step.notes.isEmpty());
    EXPECT_EQ(step.notes.first().tick,
              std::max<std::int64_t>(CHORD_GATHER_TICKS, static_cast<std::int64_t>(firstOffset)));
    const QStringList inMind = chordsInMind(follower);
    EXPECT_EQ(inMind.value(0), chordName({6, Quality::Major}, {0, false}));
    EXPECT_LE(inMind.size(), 3);

    // D minor struck halfway through the second beat waits for the third.
    QList<FollowNote> played = step.notes;
    step = followUpTo(follower, 1440);
    played += step.notes;
    for (const int pitch : {42, 61, 66, 70})
        followRelease(follower, 1440, pitch);
    for (const int pitch : {38, 62, 65, 69})
        followStrike(follower, 1440, pitch, 90);
    step = followUpTo(follower, 1920 + 100);
    ASSERT_EQ(step.segments.size(), 1);
    EXPECT_EQ(step.segments[0].start, 1920);
    EXPECT_EQ(step.segments[0].chord, (BeatChord{2, Quality::Minor}));
    EXPECT_EQ(step.segments[0].transposition, 0);
    // Nothing of the old segment sounds on after the switch.
    played += step.notes;
    std::multiset<int> sounding;
    for (const FollowNote& note : played)
        if (note.tick < 1920 || (note.tick == 1920 && note.velocity == 0))
        {
            if (note.velocity > 0)
                sounding.insert(note.pitch);
            else if (sounding.contains(note.pitch))
                sounding.erase(sounding.find(note.pitch));
        }
    EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes sound on";
}

TEST(Follow, DrawsTheSameSegmentsForASeed)
{
    const ChordTrack track = chordsOfPiece("real/greensleeves.mid", 32);
    auto notesOf = [&](std::uint32_t seed)
    {
        auto run = followBuiltIn(seed);
        std::vector<std::tuple<std::int64_t, int, int>> notes;
        for (const FollowNote& note : playChords(run->follower, track).notes)
            notes.emplace_back(note.tick, note.pitch, note.velocity);
        return notes;
    };
    const auto first = notesOf(11);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, notesOf(11));
    EXPECT_NE(first, notesOf(12));
}

TEST(Follow, ReadsTheChordOfLabelsOfEitherKind)
{
    const std::pair<const char*, std::optional<BeatChord>> cases[] = {
        {"C", BeatChord{0, Quality::Major}},
        {"Dm7", BeatChord{2, Quality::Minor}},
        {"G7", BeatChord{7, Quality::Major}},
        {"Bm7b5", BeatChord{11, Quality::Diminished}},
        {"F#m@2/3", BeatChord{6, Quality::Minor}},
        {"Dmph", BeatChord{2, Quality::Minor}},
        {"Gp7", BeatChord{7, Quality::Major}},
        {"CtoDm", std::nullopt},
        {"Fhm", std::nullopt},
        {"rest", std::nullopt},
    };
    for (const auto& [label, chord] : cases)
        EXPECT_EQ(followedChordOf(QString::fromLatin1(label)), chord) << label;
}
} // namespace

// A chord's keys are gathered for at most 4.2 ms whatever the tempo, so that with a period of
// the device the answer stays within 10 ms (at 20 quarter notes a minute 8 ticks would be
// 25 ms), and for as long as whole ticks allow.
TEST(FollowGather, GathersForAFewMillisecondsAtEveryTempo)
{
    EXPECT_EQ(chordGatherTicks(500000), 8); // 120 quarter notes a minute, as before
    for (int qpm = 20; qpm <= 400; ++qpm)
    {
        const int microsecondsPerQuarter = 60'000'000 / qpm;
        const std::int64_t ticks = chordGatherTicks(microsecondsPerQuarter);
        const double tickMs = microsecondsPerQuarter / 1000.0 / TICKS_PER_QUARTER;
        EXPECT_GE(ticks, 1);
        EXPECT_LE(ticks * tickMs, 4.2) << qpm << " quarter notes a minute";
        EXPECT_GT((ticks + 1) * tickMs, 4.2) << qpm << " quarter notes a minute";
    }
}

// Without --tempo, a count-in's two strikes set the beat, within the tempos --tempo takes.
TEST(FollowGather, ACountInSetsTheTempoWithinTheRangeTempoTakes)
{
    const struct
    {
        std::int64_t apart;
        std::optional<int> tempo;
    } cases[] = {
        {500'000, 500'000},     // 120 quarter notes a minute
        {3'000'000, 3'000'000}, // 20, the slowest
        {150'000, 150'000},     // 400, the fastest
        {3'000'001, std::nullopt}, {149'999, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tempoOfCountIn(c.apart), c.tempo) << c.apart;
}
