#include "follow_jack.h"

#include "output/file_save.h"
#include "outputs.h"
#include "player.h"
#include "run/answer.h"
#include "run/follow.h"
#include "run/run.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <jack/thread.h>

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

namespace
{
constexpr char PROGRAM[] = "zavizov-play";
// Room for seconds of the densest playing, each way.
constexpr std::size_t RING_EVENTS = 4096;
constexpr auto WAIT_TIMEOUT = std::chrono::seconds(2);
constexpr std::uint8_t ALL_NOTES_OFF[] = {CONTROL_CHANGE_STATUS, ALL_NOTES_OFF_CONTROLLER, 0};

// A MIDI event at a JACK frame, widened to 64 bits so that it never wraps.
struct FramedEvent
{
    std::uint64_t frame;
    std::uint8_t bytes[3];
};

// Shared by the follower's thread and the process callback, which alone touches the fields
// below `peeked`. The callback only moves bytes between the ports and two rings: the
// follower, which allocates, runs on a thread of its own, woken after every cycle.
struct FollowJackState
{
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* heard = nullptr;  // the player's notes, to the follower
    jack_ringbuffer_t* played = nullptr; // the follower's notes, to the port
    sem_t cycled;
    bool semaphoreReady = false;
    std::atomic<std::uint64_t> clock{0}; // frame at the end of the last cycle; 0: none yet
    std::atomic<bool> serverGone{false};

    FramedEvent peeked{};
    bool havePeeked = false;
    bool clockStarted = false;
    jack_nframes_t lastCycleStart = 0;
    std::uint64_t cycleStart = 0;

    ~FollowJackState()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (heard != nullptr)
            jack_ringbuffer_free(heard);
        if (played != nullptr)
            jack_ringbuffer_free(played);
        if (semaphoreReady)
            sem_destroy(&cycled);
    }
};

int process(jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<FollowJackState*>(arg);
    const jack_nframes_t now = jack_last_frame_time(s.client);
    s.cycleStart =
        s.clockStarted ? s.cycleStart + static_cast<jack_nframes_t>(now - s.lastCycleStart) : now;
    s.clockStarted = true;
    s.lastCycleStart = now;
    const std::uint64_t cycleEnd = s.cycleStart + frames;

    void* input = jack_port_get_buffer(s.in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(input);
    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, input, i) != 0 || event.size != 3)
            continue;
        const int kind = event.buffer[0] & 0xF0;
        if (kind != NOTE_ON_STATUS && kind != NOTE_OFF_STATUS)
            continue;
        FramedEvent framed{s.cycleStart + event.time,
                           {event.buffer[0], event.buffer[1], event.buffer[2]}};
        if (jack_ringbuffer_write_space(s.heard) >= sizeof framed)
            jack_ringbuffer_write(s.heard, reinterpret_cast<const char*>(&framed), sizeof framed);
    }

    void* output = jack_port_get_buffer(s.out, frames);
    jack_midi_clear_buffer(output);
    for (;;)
    {
        if (!s.havePeeked)
        {
            if (jack_ringbuffer_read_space(s.played) < sizeof(FramedEvent))
                break;
            jack_ringbuffer_read(s.played, reinterpret_cast<char*>(&s.peeked), sizeof(FramedEvent));
            s.havePeeked = true;
        }
        if (s.peeked.frame >= cycleEnd)
            break;
        // Late sounds at once rather than never; what the buffer has no room for, next cycle.
        const auto offset = static_cast<jack_nframes_t>(
            s.peeked.frame > s.cycleStart ? s.peeked.frame - s.cycleStart : 0);
        if (jack_midi_event_write(output, offset, s.peeked.bytes, 3) != 0)
            break;
        s.havePeeked = false;
    }
    s.clock.store(cycleEnd);
    sem_post(&s.cycled);
    return 0;
}

void serverShutdown(void* arg)
{
    auto& s = *static_cast<FollowJackState*>(arg);
    s.serverGone.store(true);
    sem_post(&s.cycled);
}

int failure(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    return 1;
}

// The follower's notes to the ring, at their frames; false when the ring is full.
bool hand(FollowJackState& s, const FramedEvent& event)
{
    if (jack_ringbuffer_write_space(s.played) < sizeof event)
        return false;
    jack_ringbuffer_write(s.played, reinterpret_cast<const char*>(&event), sizeof event);
    return true;
}

// Waits for the next cycle, or a little while when the server has stopped running them.
void waitForCycle(FollowJackState& s)
{
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100'000'000;
    if (until.tv_nsec >= 1'000'000'000)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000;
    }
    while (sem_timedwait(&s.cycled, &until) != 0 && errno == EINTR && !stopRequested.load())
    {
    }
}

// Where the follower's ticks lie on JACK's clock: the player's first note is tick 0, and
// what the follower plays goes out `latency` frames after its tick.
struct Grid
{
    std::uint64_t origin = 0;
    double framesPerTick = 0;
    std::uint64_t latency = 0;

    std::int64_t tickAt(std::uint64_t frame) const
    {
        return frame <= origin ? 0
                               : static_cast<std::int64_t>(std::floor(
                                     static_cast<double>(frame - origin) / framesPerTick));
    }
    std::uint64_t frameOf(std::int64_t tick) const
    {
        return origin + latency +
               static_cast<std::uint64_t>(std::llround(static_cast<double>(tick) * framesPerTick));
    }
};

// The follower or the answerer, whichever the session plays.
class Session
{
  public:
    Session(FollowJackState& state, Follower* follower, Answerer* answerer, const Grid& grid,
            bool quiet)
        : s(state), follower(follower), answerer(answerer), grid(grid), quiet(quiet)
    {
    }

    void strike(std::int64_t tick, int pitch, int velocity)
    {
        if (follower != nullptr)
            followStrike(*follower, tick, pitch, velocity);
        else
            answerStrike(*answerer, tick, pitch, velocity);
    }

    void release(std::int64_t tick, int pitch)
    {
        if (follower != nullptr)
            followRelease(*follower, tick, pitch);
        else
            answerRelease(*answerer, tick, pitch);
    }

    // Everything played before `tick`, to the port.
    void playUntil(std::int64_t tick)
    {
        if (follower == nullptr)
        {
            const AnswerStep step = answerUpTo(*answerer, tick);
            send(step.notes);
            if (!quiet)
                for (const StartedAnswer& answer : step.answers)
                    tellAnswer(answer);
            return;
        }
        const FollowStep step = followUpTo(*follower, tick);
        send(step.notes);
        if (!step.segments.isEmpty() && !quiet)
            tell(step.segments.last().start);
    }

    // Ends every note it sounds, one period from now.
    void silence()
    {
        const std::uint64_t at = s.clock.load() + grid.latency;
        for (const ChannelNote& note : sounding.list())
            hand(s,
                 {at, {static_cast<std::uint8_t>(NOTE_OFF_STATUS | note.channel), note.note, 0}});
        hand(s, {at, {ALL_NOTES_OFF[0], ALL_NOTES_OFF[1], ALL_NOTES_OFF[2]}});
        sounding = {};
        // Two cycles past it, so that the events reach the ports they go to.
        const auto waitUntil = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
        while (s.clock.load() < at + 2 * grid.latency && !s.serverGone.load() &&
               std::chrono::steady_clock::now() < waitUntil)
            waitForCycle(s);
    }

  private:
    void send(const QList<FollowNote>& notes)
    {
        for (const FollowNote& note : notes)
        {
            const FramedEvent event{
                grid.frameOf(note.tick),
                {static_cast<std::uint8_t>(note.velocity > 0 ? NOTE_ON_STATUS : NOTE_OFF_STATUS),
                 static_cast<std::uint8_t>(note.pitch), static_cast<std::uint8_t>(note.velocity)}};
            while (!hand(s, event) && !s.serverGone.load())
                waitForCycle(s);
            sounding.apply(event.bytes);
        }
    }

    // The answer's first beat, its length and the phrase's labels it remixes.
    void tellAnswer(const StartedAnswer& answer)
    {
        std::printf("beat %lld: answering %lld half-bars from %s\n",
                    static_cast<long long>(answer.start / BEAT_TICKS + 1),
                    static_cast<long long>(answer.halfBars),
                    answer.labels.join(QLatin1Char(' ')).toUtf8().constData());
        std::fflush(stdout);
    }

    // See what comes: the chord now and the next two, where they changed.
    void tell(std::int64_t tick)
    {
        const QStringList inMind = chordsInMind(*follower);
        if (inMind.isEmpty() || inMind == told)
            return;
        told = inMind;
        std::printf("beat %lld: %s", static_cast<long long>(tick / BEAT_TICKS + 1),
                    inMind.first().toUtf8().constData());
        if (inMind.size() > 1)
            std::printf(", then %s", inMind.mid(1).join(QStringLiteral(", ")).toUtf8().constData());
        std::printf("\n");
        std::fflush(stdout);
    }

    FollowJackState& s;
    Follower* follower;
    Answerer* answerer;
    const Grid& grid; // its origin is set by the player's first note
    bool quiet;
    SoundingNotes sounding;
    QStringList told;
};

// Connects `ours` to (or from) the first MIDI port of the other direction named `wanted` or
// beginning so.
bool connectPort(jack_client_t* client, jack_port_t* ours, const std::string& wanted)
{
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    const char* found = nullptr;
    for (const char** p = ports; p != nullptr && *p != nullptr && found == nullptr; ++p)
        if (wanted == *p)
            found = *p;
    for (const char** p = ports; p != nullptr && *p != nullptr && found == nullptr; ++p)
        if (std::string_view(*p).starts_with(wanted))
            found = *p;
    const bool connected =
        found != nullptr && jack_connect(client, jack_port_name(ours), found) == 0;
    jack_free(ports);
    return connected;
}

// What was learnt, as `stem`.mid and `stem`.txt; false after one line on standard error.
bool saveLearnt(const Answerer& answerer, const std::string& stem)
{
    if (answerer.learntLabels.isEmpty())
    {
        std::fprintf(stderr, "%s: no phrase answered: nothing saved as %s.mid\n", PROGRAM,
                     stem.c_str());
        return true;
    }
    for (const auto& [suffix, image] : {std::pair{".mid", learntMidiFile(answerer)},
                                        std::pair{".txt", learntLabelText(answerer)}})
    {
        const std::string path = stem + suffix;
        int error = 0;
        if (!saveFileImage(path.c_str(), image, &error))
        {
            failure(path + ": cannot write: " + std::strerror(error));
            return false;
        }
    }
    return true;
}
} // namespace

int followOnJack(const Corpus& corpus, std::int32_t seed, std::optional<int> tempo,
                 const std::optional<std::string>& connectTo, bool quietMode,
                 const PlayAlong& along)
{
    // On the heap: JACK's threads hold its address until the client is closed.
    auto state = std::make_unique<FollowJackState>();
    FollowJackState& s = *state;
    s.semaphoreReady = sem_init(&s.cycled, 0, 0) == 0;
    std::string error;
    s.client = openJackClient(error);
    if (s.client == nullptr)
        return failure(error);
    s.in = jack_port_register(s.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    s.out = jack_port_register(s.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    s.heard = jack_ringbuffer_create(RING_EVENTS * sizeof(FramedEvent));
    s.played = jack_ringbuffer_create(RING_EVENTS * sizeof(FramedEvent));
    if (s.in == nullptr || s.out == nullptr || s.heard == nullptr || s.played == nullptr ||
        !s.semaphoreReady)
        return failure("cannot make the JACK MIDI ports zavizov:in and zavizov:out");
    jack_set_process_callback(s.client, process, &s);
    jack_on_shutdown(s.client, serverShutdown, &s);
    if (jack_activate(s.client) != 0)
        return failure("cannot start following on the JACK server \"" + jackServerName() + "\"");
    if (connectTo && !connectPort(s.client, s.out, *connectTo))
        return failure("cannot connect to JACK MIDI port \"" + *connectTo +
                       "\": no such input port (see zavizov-play --jack --list)");

    RunChoices choices;
    choices.transposition = 0; // the player's chords say the key
    Generator generator = makeGenerator(corpus, static_cast<std::uint32_t>(seed), choices);
    Follower follower =
        startFollowing(generator, corpus.labels, PieceKey{corpus.tonic, corpus.minor});
    Answerer answerer = startAnswering(static_cast<std::uint32_t>(seed),
                                       tempo.value_or(DEFAULT_MICROSECONDS_PER_QUARTER));
    const double rate = jack_get_sample_rate(s.client);
    Grid grid;
    const auto setTempo = [&](int microsecondsPerQuarter)
    {
        follower.gatherTicks = chordGatherTicks(microsecondsPerQuarter);
        answerer.microsecondsPerQuarter = microsecondsPerQuarter;
        grid.framesPerTick = rate * (microsecondsPerQuarter / 1e6) / TICKS_PER_QUARTER;
    };
    setTempo(tempo.value_or(DEFAULT_MICROSECONDS_PER_QUARTER));
    grid.latency = jack_get_buffer_size(s.client);
    // The follower's thread answers within a cycle: it runs at the priority just under
    // JACK's own where the system allows it.
    if (jack_is_realtime(s.client) != 0)
        jack_acquire_real_time_scheduling(
            pthread_self(), std::max(1, jack_client_real_time_priority(s.client) - 1));

    char pace[80] = "at the tempo of a count-in (two strikes a beat apart)";
    if (tempo)
        std::snprintf(pace, sizeof pace, "at %.1f quarter notes a minute", 60e6 / *tempo);
    std::printf("seed %d, %s JACK port zavizov:in %s, playing on zavizov:out%s%s\n", seed,
                along.answer ? "answering" : "following", pace, connectTo ? " connected to " : "",
                connectTo ? connectTo->c_str() : "");
    std::fflush(stdout);
    std::optional<std::uint64_t> firstTap;

    Session session(s, along.answer ? nullptr : &follower, along.answer ? &answerer : nullptr, grid,
                    quietMode);
    bool started = false;
    while (!stopRequested.load() && !s.serverGone.load())
    {
        waitForCycle(s);
        FramedEvent event;
        while (jack_ringbuffer_read_space(s.heard) >= sizeof event)
        {
            jack_ringbuffer_read(s.heard, reinterpret_cast<char*>(&event), sizeof event);
            const int kind = event.bytes[0] & 0xF0;
            const bool strikes = kind == NOTE_ON_STATUS && event.bytes[2] > 0;
            if (!started && !strikes)
                continue;
            if (!started && !tempo)
            {
                // The count-in: its first strike is the grid's tick 0, its second a beat on.
                if (firstTap && event.frame - *firstTap < rate * COUNT_IN_LEAST_MICROSECONDS / 1e6)
                    continue;
                const std::optional<int> counted =
                    firstTap ? tempoOfCountIn(std::llround(
                                   static_cast<double>(event.frame - *firstTap) / rate * 1e6))
                             : std::nullopt;
                if (!counted)
                {
                    firstTap = event.frame;
                    continue;
                }
                tempo = counted;
                setTempo(*tempo);
                grid.origin = *firstTap;
                started = true;
                if (!quietMode)
                {
                    std::printf("tempo %.1f quarter notes a minute, counted in\n", 60e6 / *tempo);
                    std::fflush(stdout);
                }
                continue;
            }
            if (!started)
            {
                grid.origin = event.frame;
                started = true;
            }
            const std::int64_t tick = grid.tickAt(event.frame);
            session.playUntil(tick);
            if (strikes)
                session.strike(tick, event.bytes[1], event.bytes[2]);
            else
                session.release(tick, event.bytes[1]);
        }
        if (started)
            session.playUntil(grid.tickAt(s.clock.load()));
    }
    if (s.serverGone.load())
    {
        // What was played is not lost with the server.
        if (along.saveLearnt)
            saveLearnt(answerer, *along.saveLearnt);
        return failure("the JACK server \"" + jackServerName() + "\" stopped");
    }
    session.silence();
    if (along.saveLearnt && !saveLearnt(answerer, *along.saveLearnt))
        return 1;
    return 0;
}
