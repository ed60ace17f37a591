#include "player.h"

#include <algorithm>

#include <bitset>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>

std::atomic<bool> stopRequested{false};
std::atomic<bool> suspendRequested{false};

namespace
{
// How far ahead of the output's clock events are handed over; enough to ride out a busy
// machine, little enough that a stop is heard at once. The output's clock, not this loop,
// places every event.
constexpr double LEAD_SECONDS = 1.0;
// How far after the moment a suspended play goes on its first event may lie: enough to hand
// it over in time.
constexpr double RESUME_LEAD_SECONDS = 0.05;
// How often the loop looks at the clock while it waits.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

double secondsPerTick(int tempo)
{
    return tempo / 1e6 / TICKS_PER_QUARTER;
}

// What the player has handed over and the output has not yet played, and the notes that
// what it has played leaves sounding. The played front of the
// list is dropped once it is at least half the list, so that each event is moved at most
// once on average and the list keeps its room.
struct PlayedSoFar
{
    std::vector<StreamEvent> scheduled;
    std::size_t playedCount = 0; // of `scheduled`, from the front
    SoundingNotes sounding;

    // Events handed over at or before `playedTicks`, the clock's last reading, have played
    // already as far as the output is concerned; they can only come while nothing waits.
    void add(std::span<const StreamEvent> events, double playedTicks)
    {
        auto waiting = events.begin();
        while (waiting != events.end() && static_cast<double>(waiting->tick) <= playedTicks)
            sounding.apply((waiting++)->bytes.data());
        scheduled.insert(scheduled.end(), waiting, events.end());
    }

    void advance(double playedTicks)
    {
        while (playedCount < scheduled.size() &&
               static_cast<double>(scheduled[playedCount].tick) <= playedTicks)
            sounding.apply(scheduled[playedCount++].bytes.data());
        if (playedCount * 2 >= scheduled.size())
        {
            scheduled.erase(scheduled.begin(),
                            scheduled.begin() + static_cast<std::ptrdiff_t>(playedCount));
            playedCount = 0;
        }
    }
};

// "M:SS.S" of `ticks` at `tempo`, rounded to tenths before the minutes are split off, so
// that 59.96 s reads 1:00.0, not 0:60.0.
std::string clockTime(double ticks, int tempo)
{
    const long long tenths = std::llround(ticks * secondsPerTick(tempo) * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths % 600 / 10,
                  tenths % 10);
    return text;
}

// The bar lines: one at the end of every PROGRESS_BARS-th bar the clock has passed, up to
// `playedTicks`, and one at the last bar of a finite piece.
struct ProgressLines
{
    bool quiet;
    int tempo;
    std::int64_t bars;                        // 0: endless
    const std::vector<std::int64_t>& barEnds; // where each bar ends, or empty: BAR_TICKS each
    std::int64_t nextBar = bars > 0 ? std::min(PROGRESS_BARS, bars) : PROGRESS_BARS;
    int writeError = 0; // errno of a line that could not be written, or 0

    // Where bar `bar` (from 1) ends.
    double barEnd(std::int64_t bar) const
    {
        if (bar >= 1 && static_cast<std::size_t>(bar) <= barEnds.size())
            return static_cast<double>(barEnds[static_cast<std::size_t>(bar - 1)]);
        return static_cast<double>(bar * BAR_TICKS);
    }

    void printUpTo(double playedTicks)
    {
        while ((bars == 0 || nextBar <= bars) && barEnd(nextBar) <= playedTicks)
        {
            if (!quiet)
            {
                const std::string at = clockTime(barEnd(nextBar), tempo);
                if (bars > 0)
                    std::printf("bar %lld of %lld played, %s\n", static_cast<long long>(nextBar),
                                static_cast<long long>(bars), at.c_str());
                else
                    std::printf("bar %lld played, %s\n", static_cast<long long>(nextBar),
                                at.c_str());
                // A line that cannot be written stops the play, notes released.
                errno = 0;
                if (std::fflush(stdout) != 0)
                {
                    writeError = errno != 0 ? errno : EIO;
                    stopRequested.store(true);
                }
            }
            nextBar = bars > 0 && nextBar < bars ? std::min(nextBar + PROGRESS_BARS, bars)
                                                 : nextBar + PROGRESS_BARS;
        }
    }

    void printStop(double playedTicks) const
    {
        if (quiet)
            return;
        long long bar = static_cast<long long>(playedTicks / static_cast<double>(BAR_TICKS)) + 1;
        if (!barEnds.empty())
            bar = static_cast<long long>(std::upper_bound(barEnds.begin(), barEnds.end(),
                                                          static_cast<std::int64_t>(playedTicks)) -
                                         barEnds.begin()) +
                  1;
        std::printf("stopped at bar %lld, %s\n", bar, clockTime(playedTicks, tempo).c_str());
        std::fflush(stdout);
    }
};

bool failed(PlayOutput& output)
{
    if (const std::optional<std::string> why = output.failure())
    {
        std::fprintf(stderr, "zavizov-play: %s\n", why->c_str());
        return true;
    }
    return false;
}
} // namespace

int playStream(EventStream& stream, PlayOutput& output, bool quiet, std::int64_t bars,
               const std::function<void()>& stopProcess, const std::vector<std::int64_t>& barEnds)
{
    const double leadTicks = LEAD_SECONDS / secondsPerTick(stream.tempo);
    // What was handed over and not yet played is kept whatever the output, for a suspension
    // to hand it over again; the sounding notes go to silence() only where it wants them.
    PlayedSoFar played;
    const bool outputWantsSounding = output.usesPlayersSounding();
    ProgressLines progress{quiet, stream.tempo, bars, barEnds};
    std::int64_t lastTick = 0;
    // The output's ticks less the piece's: each suspension moves the rest of the piece later
    // by the time it lasted.
    std::int64_t shift = 0;
    // Events taken from the stream and not yet handed over from `handed` on, in tick order.
    std::vector<StreamEvent> waiting;
    std::size_t handed = 0;
    std::vector<StreamEvent> shifted;
    bool streamEnded = false;
    // Progress never runs ahead of what has been generated: a dry run's clock is endless.
    auto look = [&](std::int64_t generatedTicks)
    {
        const double now = output.playedTicks() - static_cast<double>(shift);
        played.advance(now);
        progress.printUpTo(std::min(now, static_cast<double>(generatedTicks)));
        return now;
    };
    auto handOver = [&](std::span<const StreamEvent> events)
    {
        if (shift == 0)
            return output.schedule(events);
        shifted.assign(events.begin(), events.end());
        for (StreamEvent& event : shifted)
            event.tick += shift;
        return output.schedule(shifted);
    };

    bool started = false;
    auto startOnce = [&]
    {
        if (!started)
            output.start();
        started = true;
    };
    // Every note ends before the process stops; once it goes on, what was handed over and
    // not played is handed over again, and the piece picks up where it was.
    auto suspend = [&]
    {
        suspendRequested.store(false);
        const double at = look(lastTick);
        output.silence(outputWantsSounding ? played.sounding.list() : std::vector<SoundingNote>{});
        played.sounding = {};
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(handed));
        waiting.insert(waiting.begin(),
                       played.scheduled.begin() + static_cast<std::ptrdiff_t>(played.playedCount),
                       played.scheduled.end());
        played.scheduled.clear();
        played.playedCount = 0;
        handed = 0;
        if (stopProcess)
            stopProcess();
        output.resume();
        const double outputNow = output.playedTicks();
        if (started && std::isfinite(outputNow) && std::isfinite(at))
            shift =
                std::max(shift, static_cast<std::int64_t>(std::ceil(
                                    outputNow + RESUME_LEAD_SECONDS / secondsPerTick(stream.tempo) -
                                    std::max(at, 0.0))));
    };

    // The events come a walk step's worth at a time; the clock, the failure check and the
    // output are asked once per batch, or once per wait while the output's lead is full.
    while (!stopRequested.load())
    {
        if (suspendRequested.load())
        {
            suspend();
            continue;
        }
        if (handed == waiting.size() && !streamEnded)
        {
            const std::span<const StreamEvent> batch = nextStreamEvents(stream);
            streamEnded = batch.empty();
            waiting.assign(batch.begin(), batch.end());
            handed = 0;
        }
        if (handed == waiting.size())
        {
            // The piece ends with its last half-bar, which its last notes need not reach:
            // let them sound, and the clock reach that end, before silencing.
            startOnce();
            const std::int64_t endTick =
                std::max(lastTick, stream.baseTick + stream.walk.segmentStart);
            if (look(endTick) >= static_cast<double>(endTick))
                break;
            if (failed(output))
                return 1;
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        const double now = look(waiting[handed].tick);
        if (failed(output))
            return 1;
        // Where the last waiting event is due, all are: nearly always on a dry run.
        std::size_t due = waiting.size();
        if (static_cast<double>(waiting.back().tick) > now + leadTicks)
            for (due = handed; static_cast<double>(waiting[due].tick) <= now + leadTicks;)
                ++due;
        const std::span<const StreamEvent> ready(waiting.data() + handed, due - handed);
        const std::size_t taken = ready.empty() ? 0 : handOver(ready);
        played.add(ready.first(taken), now);
        handed += taken;
        if (taken > 0)
            lastTick = std::max(lastTick, waiting[handed - 1].tick);
        if (handed < waiting.size())
        {
            // The output's lead is full: time to let the clock run.
            startOnce();
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    }
    startOnce();
    const std::int64_t endTick =
        stopRequested.load() ? lastTick
                             : std::max(lastTick, stream.baseTick + stream.walk.segmentStart);
    const double stoppedAt = look(endTick);
    if (stopRequested.load())
        progress.printStop(std::min(stoppedAt, static_cast<double>(endTick)));
    output.silence(outputWantsSounding ? played.sounding.list() : std::vector<SoundingNote>{});
    if (failed(output))
        return 1;
    // Said here with its own reason: once the stream is closed, only "cannot write" is left.
    if (progress.writeError != 0)
    {
        std::fprintf(stderr, "zavizov-play: standard output: cannot write: %s\n",
                     std::strerror(progress.writeError));
        return 1;
    }
    return 0;
}
