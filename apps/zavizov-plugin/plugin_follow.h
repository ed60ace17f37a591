#pragma once

#include "generate/event_stream.h"
#include "harmony/chord_labels.h"

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Following a player in the plugin. The follower (run/follow.h) allocates as it labels and
// chooses, so it runs on a thread of its own: the audio thread hands it the player's keys and
// the host's clock through one ring, and takes what it plays through another. A note the
// follower plays at tick t sounds one block after t, so that every answer comes the same
// number of frames after its chord, whenever within the block the follower's thread ran.
// Ticks are the host's timeline's, TICKS_PER_QUARTER a quarter note, a beat a quarter.

constexpr std::size_t FOLLOW_RING_EVENTS = 4096;

// From the audio thread to the follower's.
struct HeardEvent
{
    enum class Kind : std::uint8_t
    {
        Key,     // a note-on or note-off the player sent, at `tick`
        Clock,   // the host has played everything before `tick`, at `microsecondsPerQuarter`
        Restart, // following starts afresh at `tick` with `seed` at `microsecondsPerQuarter`;
                 // its notes carry `generation`
        Stop,    // following stops until the next restart
    };
    Kind kind = Kind::Clock;
    std::array<std::uint8_t, 3> bytes{};
    std::uint32_t generation = 0;
    std::uint32_t seed = 0;
    std::int32_t microsecondsPerQuarter = 0;
    std::int64_t tick = 0;
};

// From the follower's thread to the audio thread: a note to play at `tick`, made after the
// restart numbered `generation`.
struct FollowedEvent
{
    StreamEvent event{};
    std::uint32_t generation = 0;
};

// One writer and one reader, neither of which ever waits for the other.
template <typename T> struct FollowRing
{
    juce::AbstractFifo fifo{static_cast<int>(FOLLOW_RING_EVENTS)};
    std::array<T, FOLLOW_RING_EVENTS> items{};
};

template <typename T> bool pushTo(FollowRing<T>& ring, const T& item)
{
    const juce::AbstractFifo::ScopedWrite write(ring.fifo, 1);
    if (write.blockSize1 + write.blockSize2 < 1)
        return false;
    ring.items[static_cast<std::size_t>(write.blockSize1 > 0 ? write.startIndex1
                                                             : write.startIndex2)] = item;
    return true;
}

template <typename T> std::optional<T> popFrom(FollowRing<T>& ring)
{
    const juce::AbstractFifo::ScopedRead read(ring.fifo, 1);
    if (read.blockSize1 + read.blockSize2 < 1)
        return std::nullopt;
    return ring
        .items[static_cast<std::size_t>(read.blockSize1 > 0 ? read.startIndex1 : read.startIndex2)];
}

// See what comes, packed so that one lock-free atomic carries it: the chord now and the next
// two the follower has in mind, as root pitch classes (-1: none) and qualities.
struct InMind
{
    std::array<std::int8_t, 3> roots{-1, -1, -1};
    std::array<std::uint8_t, 3> qualities{};
    std::uint16_t spare = 0;

    bool operator==(const InMind&) const = default;
};

InMind packInMind(const QList<BeatChord>& chords);
QList<BeatChord> unpackInMind(const InMind& inMind);

// What the two threads share. It must stay in place while either runs.
struct FollowLink
{
    FollowLink();
    ~FollowLink();
    FollowLink(const FollowLink&) = delete;
    FollowLink& operator=(const FollowLink&) = delete;

    FollowRing<HeardEvent> heard;
    FollowRing<FollowedEvent> followed;
    sem_t wake{}; // posted by the audio thread after each block it hands on
    // The audio thread's real-time priority (SCHED_FIFO or SCHED_RR), 0 when it has none or
    // has not told it yet: the follower's thread takes the one just below.
    std::atomic<int> audioPriority{0};
    std::atomic<std::uint64_t> clocksHandled{0}; // by the follower, since the start
    std::atomic<InMind> inMind{};
    static_assert(std::atomic<InMind>::is_always_lock_free);
};

// The audio thread's side: which notes are its own to play.
struct FollowPlayback
{
    bool active = false; // following since the last restart, not stopped
    std::uint32_t generation = 0;
    std::uint32_t seed = 0;
    std::optional<FollowedEvent> peeked; // taken from the ring, not yet due
    std::uint64_t clocksSent = 0;        // since the start, to compare with the follower's count
};

// The audio thread's calls. None allocates or takes a lock; only waitForFollower waits.
// Tells the follower's thread the calling thread's real-time priority.
void tellAudioPriority(FollowLink& link);
// Starts following afresh from `tick` at `microsecondsPerQuarter`: what the follower played
// before is dropped.
void restartFollowing(FollowLink& link, FollowPlayback& playback, std::int64_t tick,
                      std::uint32_t seed, int microsecondsPerQuarter);
// Stops following (the transport stopped, a bypass, the switch turned off).
void stopFollowing(FollowLink& link, FollowPlayback& playback);
// A player's note-on or note-off at `tick`; anything else is not heard.
void hearKey(FollowLink& link, const FollowPlayback& playback, std::int64_t tick,
             const std::uint8_t* bytes, int size);
// The host has played everything before `tick`, at `microsecondsPerQuarter` (which sets how
// long a strike waits for the rest of its chord); wakes the follower.
void hearClock(FollowLink& link, FollowPlayback& playback, std::int64_t tick,
               int microsecondsPerQuarter);
// Rendering offline, where nothing waits on the block: waits (a second at most) until the
// follower has handled every clock sent, so that its notes can sound at their own ticks.
void waitForFollower(const FollowLink& link, const FollowPlayback& playback);
// The follower's notes before `tick`, in order, appended to `out` (whose room is reserved);
// notes of an earlier restart are dropped.
void takeFollowedBefore(FollowLink& link, FollowPlayback& playback, double tick,
                        std::vector<StreamEvent>& out);

// The follower's thread's side, on state of its own: the generator of the seed last asked
// for, and the follower since the last restart.
struct FollowWork;
struct FollowWorkDeleter
{
    void operator()(FollowWork* work) const;
};
using FollowWorkPointer = std::unique_ptr<FollowWork, FollowWorkDeleter>;
FollowWorkPointer startFollowWork();

// Handles everything heard so far and hands on what the follower plays. Returns false when
// the followed ring stayed full until `stopping` was set.
bool followHeard(FollowWork& work, FollowLink& link, const std::atomic<bool>& stopping);

// The follower's thread: waits for the audio thread's blocks and follows until `stopping`.
void followWhileRunning(FollowLink& link, const std::atomic<bool>& stopping);
