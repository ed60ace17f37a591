// The plugin's follow link: the audio thread's side hands the player's keys and the host's
// clock to the follower and takes its notes back without allocating or locking; the
// follower's side answers each chord on the host's timeline, and a restart drops what was
// played before it. Both sides run here on one thread, block by block, as the two threads
// take turns when the follower keeps up.
#include "allocation_count.h"
#include "plugin_follow.h"

#include "corpus/segment_table.h"
#include "midi/midi_vocabulary.h"
#include "run/follow.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
constexpr std::int64_t BLOCK_TICKS = 120; // a block of 256 frames at 48 kHz is ~122 ticks
constexpr int MICROSECONDS_AT_120 = 500000;

struct Link
{
    FollowLink link;
    FollowPlayback playback;
    FollowWorkPointer work = startFollowWork();
    std::atomic<bool> stopping{false};
    std::vector<StreamEvent> out;
    long audioAllocations = 0;
    long audioLocks = 0;
    int microsecondsPerQuarter = MICROSECONDS_AT_120; // the host's tempo

    Link() { out.reserve(1024); }

    // One block from `from` to `to`: the keys heard in it, then the follower's turn, then
    // what it played up to the block's end taken back (as the next block would).
    void block(std::int64_t from, std::int64_t to,
               const std::vector<std::pair<std::int64_t, std::array<std::uint8_t, 3>>>& keys = {})
    {
        const bool counting = allocationsCountable();
        if (counting)
            startCountingAllocations();
        for (const auto& [tick, bytes] : keys)
            if (tick >= from && tick < to)
                hearKey(link, playback, tick, bytes.data(), 3);
        hearClock(link, playback, to, microsecondsPerQuarter);
        if (counting)
        {
            audioAllocations += stopCountingAllocations();
            audioLocks += countedLocks();
        }
        ASSERT_TRUE(followHeard(*work, link, stopping));
        if (counting)
            startCountingAllocations();
        takeFollowedBefore(link, playback, static_cast<double>(to), out);
        if (counting)
        {
            audioAllocations += stopCountingAllocations();
            audioLocks += countedLocks();
        }
    }
};

using Keys = std::vector<std::pair<std::int64_t, std::array<std::uint8_t, 3>>>;

// Block chords struck from `start`, one a beat, each key a tick after the one before; the
// keys of each released as the next is struck.
Keys blockChords(std::int64_t start, const std::vector<std::vector<std::uint8_t>>& chords)
{
    Keys keys;
    for (std::size_t c = 0; c < chords.size(); ++c)
    {
        const std::int64_t at = start + static_cast<std::int64_t>(c) * BEAT_TICKS;
        if (c > 0)
            for (const std::uint8_t key : chords[c - 1])
                keys.push_back({at, {0x80, key, 0}});
        for (std::size_t k = 0; k < chords[c].size(); ++k)
            keys.push_back({at + static_cast<std::int64_t>(k), {0x90, chords[c][k], 90}});
    }
    return keys;
}

void playThrough(Link& l, std::int64_t from, std::int64_t to, const Keys& keys)
{
    for (std::int64_t tick = from; tick < to; tick += BLOCK_TICKS)
        l.block(tick, std::min(to, tick + BLOCK_TICKS), keys);
}
} // namespace

// Chords struck from bar 9 on: each is answered as long after its last key as a strike waits
// for its chord at the host's tempo, on the host's timeline, with a note of its own; the
// editor's "what comes" starts with the chord played; the audio thread's side neither
// allocates nor locks.
TEST(PluginFollow, AnswersEachChordOnTheHostsTimelineWithoutAllocatingOnTheAudioSide)
{
    for (const int tempo : {MICROSECONDS_AT_120, 2 * MICROSECONDS_AT_120})
    {
        SCOPED_TRACE(tempo);
        Link l;
        l.microsecondsPerQuarter = tempo;
        constexpr std::int64_t START = 32 * TICKS_PER_QUARTER; // bar 9
        restartFollowing(l.link, l.playback, START + 37, 7, tempo);
        const std::vector<std::vector<std::uint8_t>> chords{
            {48, 64, 67, 72}, {41, 65, 69, 72}, {43, 62, 67, 71}, {45, 64, 69, 72}};
        const Keys keys = blockChords(START, chords);
        playThrough(l, START, START + 5 * BEAT_TICKS, keys);

        for (std::size_t c = 0; c < chords.size(); ++c)
        {
            const std::int64_t lastKey = START + static_cast<std::int64_t>(c) * BEAT_TICKS +
                                         static_cast<std::int64_t>(chords[c].size()) - 1;
            const auto first = std::find_if(l.out.cbegin(), l.out.cend(),
                                            [&](const StreamEvent& e)
                                            { return e.tick >= lastKey && e.bytes[0] == 0x90; });
            ASSERT_NE(first, l.out.cend()) << "chord " << c;
            EXPECT_EQ(first->tick, lastKey + chordGatherTicks(tempo)) << "chord " << c;
            const bool ofTheChord =
                std::any_of(chords[c].cbegin(), chords[c].cend(),
                            [&](std::uint8_t key) { return key % 12 == first->bytes[1] % 12; });
            EXPECT_TRUE(ofTheChord) << "chord " << c << ": pitch " << int(first->bytes[1]);
        }
        EXPECT_TRUE(std::is_sorted(l.out.cbegin(), l.out.cend(),
                                   [](const StreamEvent& a, const StreamEvent& b)
                                   { return a.tick < b.tick; }));
        const QList<BeatChord> inMind = unpackInMind(l.link.inMind.load());
        ASSERT_FALSE(inMind.isEmpty());
        EXPECT_EQ(inMind.first(), (BeatChord{9, Quality::Minor}));
        EXPECT_EQ(l.audioAllocations, 0);
        EXPECT_EQ(l.audioLocks, 0);
    }
}

// A restart (a locate, the transport started again) drops the notes the follower played
// before it, even those still in the ring; a stop leaves nothing more to take.
TEST(PluginFollow, ARestartDropsWhatWasPlayedBeforeIt)
{
    Link l;
    restartFollowing(l.link, l.playback, 0, 1, MICROSECONDS_AT_120);
    playThrough(l, 0, 2 * BEAT_TICKS, blockChords(0, {{48, 64, 67, 72}, {48, 64, 67, 72}}));
    ASSERT_FALSE(l.out.empty());

    // The follower plays on into the ring; the host locates before taking it.
    hearClock(l.link, l.playback, 3 * BEAT_TICKS, MICROSECONDS_AT_120);
    ASSERT_TRUE(followHeard(*l.work, l.link, l.stopping));
    l.out.clear();
    constexpr std::int64_t THERE = 400 * TICKS_PER_QUARTER;
    restartFollowing(l.link, l.playback, THERE, 1, MICROSECONDS_AT_120);
    playThrough(l, THERE, THERE + BEAT_TICKS, blockChords(THERE, {{43, 62, 67, 71}}));
    ASSERT_FALSE(l.out.empty());
    for (const StreamEvent& event : l.out)
        EXPECT_GE(event.tick, THERE);

    stopFollowing(l.link, l.playback);
    ASSERT_TRUE(followHeard(*l.work, l.link, l.stopping));
    l.out.clear();
    takeFollowedBefore(l.link, l.playback, static_cast<double>(THERE + 8 * BEAT_TICKS), l.out);
    EXPECT_TRUE(l.out.empty());
    EXPECT_TRUE(unpackInMind(l.link.inMind.load()).isEmpty());
}

TEST(PluginFollow, ChordsInMindSurviveTheirPacking)
{
    const QList<BeatChord> chords{{0, Quality::Major}, {9, Quality::Minor}, {7, Quality::Sus4}};
    EXPECT_EQ(unpackInMind(packInMind(chords)), chords);
    EXPECT_EQ(unpackInMind(packInMind(chords.mid(0, 1))), chords.mid(0, 1));
    EXPECT_TRUE(unpackInMind(packInMind({})).isEmpty());
}
