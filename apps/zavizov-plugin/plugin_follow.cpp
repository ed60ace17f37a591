/*
 * Implements both sides of following. On the audio thread, restartFollowing, stopFollowing,
 * hearKey and hearClock push HeardEvents into the `heard` ring, and Stop and Clock post the
 * semaphore. takeFollowedBefore pulls the follower's notes from `followed`. On the follower's
 * thread, followWhileRunning waits on that semaphore, at most 20 ms at a time. followHeard then
 * drains `heard`, drives a Follower through restart and playUntil, pushes its notes, and publishes
 * its chords through an atomic. A generation number, bumped by each restart or stop, marks which
 * notes are still wanted. clocksSent against clocksHandled lets an offline render wait for the
 * follower.
 */
#include "plugin_follow.h"

#include "corpus/segment_table.h"
#include "midi/midi_vocabulary.h"
#include "piece_timeline.h"
#include "run/corpus.h"
#include "run/follow.h"
#include "run/run.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace
{
// Status bytes with the channel bits clear, so followed notes go out on the first channel.
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint8_t NOTE_OFF = 0x80;
// How long the follower's thread sleeps without a block before it looks at `stopping`.
constexpr long IDLE_WAIT_NS = 20'000'000;
// How long the follower sleeps before it retries a full followed ring.
constexpr auto FULL_RING_WAIT = std::chrono::milliseconds(1);
// An offline render waits at most one second, checking every 50 microseconds.
constexpr auto OFFLINE_WAIT = std::chrono::seconds(1);
constexpr auto OFFLINE_POLL = std::chrono::microseconds(50);

void post(FollowLink& link)
{
    // Wakes the follower's sem_timedwait before its 20 ms are up.
    sem_post(&link.wake);
}
} // namespace

InMind packInMind(const QList<BeatChord>& chords)
{
    InMind inMind;
    // At most three chords fit; with fewer, the remaining roots stay -1.
    for (qsizetype i = 0; i < std::min<qsizetype>(chords.size(), 3); ++i)
    {
        inMind.roots[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(chords[i].root);
        inMind.qualities[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(chords[i].quality);
    }
    return inMind;
}

QList<BeatChord> unpackInMind(const InMind& inMind)
{
    QList<BeatChord> chords;
    // Stops at the first -1 root: roots {5, -1, -1} give one chord.
    for (std::size_t i = 0; i < inMind.roots.size() && inMind.roots[i] >= 0; ++i)
        chords.append({inMind.roots[i], static_cast<Quality>(inMind.qualities[i])});
    return chords;
}

FollowLink::FollowLink()
{
    // Initial count zero, shared only between threads of this process.
    sem_init(&wake, 0, 0);
}

FollowLink::~FollowLink()
{
    sem_destroy(&wake);
}

void tellAudioPriority(FollowLink& link)
{
    // Plain system calls: pthread_getschedparam would take the thread's lock.
    const int policy = sched_getscheduler(0);
    sched_param parameters{};
    if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(0, &parameters) == 0)
        link.audioPriority.store(parameters.sched_priority);
}

void restartFollowing(FollowLink& link, FollowPlayback& playback, std::int64_t tick,
                      std::uint32_t seed, int microsecondsPerQuarter)
{
    // The new generation makes every note still in the followed ring stale. A peeked note may
    // belong to the old generation, so it is dropped.
    ++playback.generation;
    playback.active = true;
    playback.seed = seed;
    playback.peeked.reset();
    HeardEvent restart;
    restart.kind = HeardEvent::Kind::Restart;
    restart.generation = playback.generation;
    restart.seed = seed;
    restart.microsecondsPerQuarter = microsecondsPerQuarter;
    // A negative host tick is clamped to 0.
    restart.tick = std::max<std::int64_t>(0, tick);
    pushTo(link.heard, restart);
}

void stopFollowing(FollowLink& link, FollowPlayback& playback)
{
    // A second stop in a row pushes nothing.
    if (!playback.active)
        return;
    ++playback.generation;
    playback.active = false;
    playback.peeked.reset();
    HeardEvent stop;
    stop.kind = HeardEvent::Kind::Stop;
    stop.generation = playback.generation;
    pushTo(link.heard, stop);
    post(link);
}

void hearKey(FollowLink& link, const FollowPlayback& playback, std::int64_t tick,
             const std::uint8_t* bytes, int size)
{
    // Only three-byte note-ons and note-offs are passed on, channel bits included.
    if (!playback.active || size != 3)
        return;
    const int kind = bytes[0] & 0xF0;
    if (kind != NOTE_ON && kind != NOTE_OFF)
        return;
    HeardEvent key;
    key.kind = HeardEvent::Kind::Key;
    key.bytes = {bytes[0], bytes[1], bytes[2]};
    key.tick = std::max<std::int64_t>(0, tick);
    pushTo(link.heard, key);
}

void hearClock(FollowLink& link, FollowPlayback& playback, std::int64_t tick,
               int microsecondsPerQuarter)
{
    if (!playback.active)
        return;
    HeardEvent clock;
    clock.kind = HeardEvent::Kind::Clock;
    clock.tick = std::max<std::int64_t>(0, tick);
    clock.microsecondsPerQuarter = microsecondsPerQuarter;
    // Only clocks that reached the ring are counted, so that waitForFollower waits for no clock
    // that was dropped.
    if (pushTo(link.heard, clock))
        ++playback.clocksSent;
    post(link);
}

void waitForFollower(const FollowLink& link, const FollowPlayback& playback)
{
    const auto until = std::chrono::steady_clock::now() + OFFLINE_WAIT;
    // Polls until the follower's count catches up or a second passes. With 12 sent and 10 handled,
    // it keeps polling.
    while (link.clocksHandled.load() < playback.clocksSent &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(OFFLINE_POLL);
}

void takeFollowedBefore(FollowLink& link, FollowPlayback& playback, double tick,
                        std::vector<StreamEvent>& out)
{
    while (true)
    {
        // A read cannot be undone, so an event not yet due waits in `peeked` across calls.
        if (!playback.peeked)
            playback.peeked = popFrom(link.followed);
        if (!playback.peeked)
            return;
        // An event of an earlier generation is dropped whatever its tick.
        if (playback.peeked->generation == playback.generation)
        {
            if (static_cast<double>(playback.peeked->event.tick) >= tick)
                return;
            out.push_back(playback.peeked->event);
        }
        playback.peeked.reset();
    }
}

struct FollowWork
{
    // With no playable corpus, restart leaves no follower, and every clock is only counted.
    const Corpus* corpus = playableBuiltInCorpus();
    std::optional<std::uint32_t> seed;    // of the generator
    std::unique_ptr<Generator> generator; // in place: the follower points to it
    std::optional<Follower> follower;     // following since the last restart
    std::int64_t origin = 0;              // the host's tick of the follower's tick 0
    std::uint32_t generation = 0;
    InMind told;
};

void FollowWorkDeleter::operator()(FollowWork* work) const
{
    delete work;
}

FollowWorkPointer startFollowWork()
{
    return FollowWorkPointer(new FollowWork);
}

namespace
{
void restart(FollowWork& work, const HeardEvent& heard)
{
    // The follower points into the generator, so it goes before the generator can be replaced.
    work.follower.reset();
    work.generation = heard.generation;
    if (work.corpus == nullptr)
        return;
    // The generator is kept when the seed is unchanged, and built on the first restart or a new
    // seed.
    if (!work.generator || work.seed != heard.seed)
    {
        RunChoices choices;
        choices.transposition = 0; // the player's chords say the key
        work.generator =
            std::make_unique<Generator>(makeGenerator(*work.corpus, heard.seed, choices));
        work.seed = heard.seed;
    }
    // The follower's half-bars are the host's: it starts on one.
    work.origin = heard.tick / SEGMENT_TICKS * SEGMENT_TICKS;
    work.follower = startFollowing(*work.generator, work.corpus->labels,
                                   PieceKey{work.corpus->tonic, work.corpus->minor});
    // The chord-gathering time is set only when the tempo is known, above 0.
    if (heard.microsecondsPerQuarter > 0)
        work.follower->gatherTicks = chordGatherTicks(heard.microsecondsPerQuarter);
}

// Hands on what the follower plays before the host's `tick`.
bool playUntil(FollowWork& work, FollowLink& link, std::int64_t tick,
               const std::atomic<bool>& stopping)
{
    // The follower counts from the origin; a host tick before it clamps to 0.
    const FollowStep step =
        followUpTo(*work.follower, std::max<std::int64_t>(0, tick - work.origin));
    for (const FollowNote& note : step.notes)
    {
        FollowedEvent followed;
        followed.generation = work.generation;
        // Back to the host's ticks. A velocity of 0 becomes a note-off status with velocity 0.
        followed.event.tick = note.tick + work.origin;
        followed.event.bytes = {note.velocity > 0 ? NOTE_ON : NOTE_OFF,
                                static_cast<std::uint8_t>(note.pitch),
                                static_cast<std::uint8_t>(note.velocity)};
        // Waits for the audio thread to drain the ring, and gives up only once `stopping` is set.
        while (!pushTo(link.followed, followed))
        {
            if (stopping.load())
                return false;
            std::this_thread::sleep_for(FULL_RING_WAIT);
        }
    }
    return true;
}
} // namespace

bool followHeard(FollowWork& work, FollowLink& link, const std::atomic<bool>& stopping)
{
    while (const std::optional<HeardEvent> heard = popFrom(link.heard))
    {
        switch (heard->kind)
        {
        case HeardEvent::Kind::Restart:
            restart(work, *heard);
            break;
        case HeardEvent::Kind::Stop:
            work.follower.reset();
            break;
        case HeardEvent::Kind::Clock:
            // A clock may carry a new tempo, which changes how long a strike gathers its chord.
            if (work.follower && heard->microsecondsPerQuarter > 0)
                work.follower->gatherTicks = chordGatherTicks(heard->microsecondsPerQuarter);
            if (work.follower && !playUntil(work, link, heard->tick, stopping))
                return false;
            // Counted even when there is no follower, so the count matches every clock pushed.
            link.clocksHandled.fetch_add(1);
            break;
        case HeardEvent::Kind::Key:
        {
            if (!work.follower)
                break;
            // What the follower plays before the key's tick goes out before the key can change it.
            if (!playUntil(work, link, heard->tick, stopping))
                return false;
            const std::int64_t tick = std::max<std::int64_t>(0, heard->tick - work.origin);
            // A note-on with velocity 0 counts as a release.
            const bool strikes = (heard->bytes[0] & 0xF0) == NOTE_ON && heard->bytes[2] > 0;
            if (strikes)
                followStrike(*work.follower, tick, heard->bytes[1], heard->bytes[2]);
            else
                followRelease(*work.follower, tick, heard->bytes[1]);
            break;
        }
        }
    }
    // Published only when it changes, as one lock-free value, after every heard event is handled.
    const InMind now = work.follower ? packInMind(chordsInMindUnnamed(*work.follower)) : InMind{};
    if (!(now == work.told))
    {
        work.told = now;
        link.inMind.store(now, std::memory_order_relaxed);
    }
    return true;
}

void followWhileRunning(FollowLink& link, const std::atomic<bool>& stopping)
{
    // Lives as long as the thread, so the generator outlasts restarts with the same seed.
    const FollowWorkPointer work = startFollowWork();
    int priority = 0;
    while (!stopping.load())
    {
        // Its answers are due within a block: a busy machine's other programs must not hold
        // it up. Where the system refuses real-time scheduling it runs as it is.
        if (const int audio = link.audioPriority.load(); audio != priority)
        {
            priority = audio;
            const sched_param below{std::max(1, audio - 1)};
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &below);
        }
        timespec until{};
        // sem_timedwait measures its absolute deadline against CLOCK_REALTIME.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += IDLE_WAIT_NS;
        // Carries a nanosecond overflow into seconds: 990 ms plus 20 ms becomes 1 s and 10 ms.
        if (until.tv_nsec >= 1'000'000'000)
        {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        // Retries only on a signal. A timeout or a post both go on to handle whatever was heard.
        while (sem_timedwait(&link.wake, &until) != 0 && errno == EINTR)
        {
        }
        // followHeard fails only when `stopping` was set while the ring was full, so the thread
        // ends.
        if (!followHeard(*work, link, stopping))
            return;
    }
}
