#include "player.h"

#include <algorithm>

#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>

std::atomic<bool> stopRequested{false};

namespace
{
// How far ahead of the output's clock events are handed over; enough to ride out a busy
// machine, little enough that a stop is heard at once. The output's clock, not this loop,
// places every event.
constexpr double LEAD_SECONDS = 1.0;
// How often the loop looks at the clock while it waits.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

double secondsPerTick(int tempo)
{
    return tempo / 1e6 / 960.0;
}

// What the player has handed over and the output has not yet played, and the notes that
// what it has played leaves sounding.
struct PlayedSoFar
{
    std::deque<StreamEvent> scheduled;
    std::bitset<16 * 128> sounding;

    void advance(double playedTicks)
    {
        while (!scheduled.empty() && static_cast<double>(scheduled.front().tick) <= playedTicks)
        {
            const auto& bytes = scheduled.front().bytes;
            const int type = bytes[0] & 0xF0;
            const std::size_t key = (bytes[0] & 0x0F) * 128u + (bytes[1] & 0x7Fu);
            if (type == 0x90 && bytes[2] > 0)
                sounding.set(key);
            else if (type == 0x80 || type == 0x90)
                sounding.reset(key);
            scheduled.pop_front();
        }
    }

    std::vector<SoundingNote> soundingNotes() const
    {
        std::vector<SoundingNote> notes;
        for (std::size_t key = 0; key < sounding.size(); ++key)
            if (sounding.test(key))
                notes.push_back(
                    {static_cast<std::uint8_t>(key / 128), static_cast<std::uint8_t>(key % 128)});
        return notes;
    }
};

// Prints "bar N played, M:SS.S" at the end of every 8th bar the clock has passed, up to
// `playedTicks`.
struct ProgressLines
{
    bool quiet;
    int tempo;
    std::int64_t nextTick = PROGRESS_TICKS;

    void printUpTo(double playedTicks)
    {
        while (static_cast<double>(nextTick) <= playedTicks)
        {
            if (!quiet)
            {
                // Rounded to tenths before the minutes are split off, so that 59.96 s
                // reads 1:00.0, not 0:60.0.
                const long long tenths =
                    std::llround(static_cast<double>(nextTick) * secondsPerTick(tempo) * 10.0);
                std::printf("bar %lld played, %lld:%02lld.%lld\n",
                            static_cast<long long>(nextTick / (4 * 960)), tenths / 600,
                            tenths % 600 / 10, tenths % 10);
                // A line that cannot be written stops the play, notes released.
                if (std::fflush(stdout) != 0)
                    stopRequested.store(true);
            }
            nextTick += PROGRESS_TICKS;
        }
    }
};

bool failed(const PlayOutput& output)
{
    if (const std::optional<std::string> why = output.failure())
    {
        std::fprintf(stderr, "zavizov-play: %s\n", why->c_str());
        return true;
    }
    return false;
}
} // namespace

int playStream(EventStream& stream, const PlayOutput& output, bool quiet)
{
    const double leadTicks = LEAD_SECONDS / secondsPerTick(stream.tempo);
    PlayedSoFar played;
    ProgressLines progress{quiet, stream.tempo};
    std::int64_t lastTick = 0;
    // Progress never runs ahead of what has been generated: a dry run's clock is endless.
    auto look = [&](std::int64_t generatedTicks)
    {
        const double now = output.playedTicks();
        played.advance(now);
        progress.printUpTo(std::min(now, static_cast<double>(generatedTicks)));
        return now;
    };

    bool started = false;
    auto startOnce = [&]
    {
        if (!started)
            output.start();
        started = true;
    };
    while (!stopRequested.load())
    {
        const std::optional<StreamEvent> event = nextStreamEvent(stream);
        if (!event)
            break;
        bool scheduled = false;
        while (!scheduled && !stopRequested.load())
        {
            const double now = look(event->tick);
            if (failed(output))
                return 1;
            scheduled =
                static_cast<double>(event->tick) <= now + leadTicks && output.schedule(*event);
            if (scheduled)
                break;
            // The output's lead is full: time to let the clock run.
            startOnce();
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        if (!scheduled)
            break;
        played.scheduled.push_back(*event);
        lastTick = event->tick;
    }
    startOnce();
    // The piece ends with its last half-bar, which its last notes need not reach: let them
    // sound, and the clock reach that end, before silencing.
    const std::int64_t endTick =
        stopRequested.load() ? lastTick
                             : std::max(lastTick, stream.baseTick + stream.walk.segmentStart);
    while (!stopRequested.load() && look(endTick) < static_cast<double>(endTick))
    {
        if (failed(output))
            return 1;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    look(endTick);
    output.silence(played.soundingNotes());
    return failed(output) ? 1 : 0;
}
