#include "outputs.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

namespace
{
constexpr char CLIENT_NAME[] = "zavizov";
constexpr char PORT_NAME[] = "out";
// Room for a few seconds of the densest playing.
constexpr std::size_t RING_EVENTS = 4096;
// The clock's tick 0 lies this far after the start: the first events are already in the
// ring, this only has to cover reaching the next cycle.
constexpr double START_DELAY_SECONDS = 0.05;
constexpr std::uint8_t ALL_NOTES_OFF[] = {CONTROL_CHANGE_STATUS, ALL_NOTES_OFF_CONTROLLER, 0};
constexpr auto SILENCE_TIMEOUT = std::chrono::seconds(2);

// One event on its way to the process callback, at its tick of the piece.
struct RingEvent
{
    std::int64_t tick;
    std::uint8_t bytes[3];
};

constexpr std::uint64_t NOT_STARTED = UINT64_MAX;

// Shared by the player's thread and the process callback. The callback alone touches the
// fields below `peeked`.
struct JackState
{
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* ring = nullptr;
    double framesPerTick = 0;
    // JACK's frame time, widened to 64 bits so that it never wraps, of the piece's tick 0.
    std::atomic<std::uint64_t> startFrame{NOT_STARTED};
    std::atomic<std::uint64_t> clock{0}; // frame time at the end of the last cycle; 0: none yet
    std::atomic<bool> silenceRequested{false};
    std::atomic<bool> silenced{false};
    std::atomic<bool> serverGone{false};

    RingEvent peeked{};
    bool havePeeked = false;
    bool clockStarted = false;
    jack_nframes_t lastCycleStart = 0;
    std::uint64_t cycleStart = 0;
    SoundingNotes sounding;

    ~JackState()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (ring != nullptr)
            jack_ringbuffer_free(ring);
    }
};

void quiet(const char*) {}

// False when the port's buffer for this cycle is full: the event is not sent, and waits for
// the next cycle rather than being lost.
bool writeEvent(JackState& s, void* buffer, jack_nframes_t offset, const std::uint8_t* bytes)
{
    if (jack_midi_event_write(buffer, offset, bytes, 3) != 0)
        return false;
    s.sounding.apply(bytes);
    return true;
}

// Ends what sounds, at the start of this cycle, and forgets what was still to come. Notes
// the cycle's buffer has no room for are ended in the next; the output is silenced once
// every one is.
void silenceNow(JackState& s, void* buffer)
{
    jack_ringbuffer_read_advance(s.ring, jack_ringbuffer_read_space(s.ring));
    s.havePeeked = false;
    // Runs on JACK's thread, where nothing may allocate: the set is walked in place.
    for (std::size_t key = 0; key < s.sounding.keys.size(); ++key)
        if (s.sounding.keys.test(key))
        {
            const std::uint8_t off[] = {
                static_cast<std::uint8_t>(NOTE_OFF_STATUS | (key / MIDI_NOTES)),
                static_cast<std::uint8_t>(key % MIDI_NOTES), 0};
            if (jack_midi_event_write(buffer, 0, off, 3) != 0)
                return;
            s.sounding.keys.reset(key);
        }
    if (jack_midi_event_write(buffer, 0, ALL_NOTES_OFF, 3) != 0)
        return;
    s.silenced.store(true);
}

int process(jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<JackState*>(arg);
    const jack_nframes_t now = jack_last_frame_time(s.client);
    s.cycleStart =
        s.clockStarted ? s.cycleStart + static_cast<jack_nframes_t>(now - s.lastCycleStart) : now;
    s.clockStarted = true;
    s.lastCycleStart = now;
    const std::uint64_t cycleEnd = s.cycleStart + frames;

    void* buffer = jack_port_get_buffer(s.port, frames);
    jack_midi_clear_buffer(buffer);
    const std::uint64_t startFrame = s.startFrame.load();
    if (s.silenceRequested.load())
    {
        if (!s.silenced.load())
            silenceNow(s, buffer);
    }
    else if (startFrame != NOT_STARTED)
    {
        for (;;)
        {
            if (!s.havePeeked)
            {
                if (jack_ringbuffer_read_space(s.ring) < sizeof(RingEvent))
                    break;
                jack_ringbuffer_read(s.ring, reinterpret_cast<char*>(&s.peeked), sizeof(RingEvent));
                s.havePeeked = true;
            }
            const std::uint64_t frame =
                startFrame + static_cast<std::uint64_t>(std::llround(
                                 static_cast<double>(s.peeked.tick) * s.framesPerTick));
            if (frame >= cycleEnd)
                break;
            // An event that comes too late sounds at once rather than never; one the cycle
            // has no room for goes out in the next.
            const auto offset =
                static_cast<jack_nframes_t>(frame > s.cycleStart ? frame - s.cycleStart : 0);
            if (!writeEvent(s, buffer, offset, s.peeked.bytes))
                break;
            s.havePeeked = false;
        }
    }
    s.clock.store(cycleEnd);
    return 0;
}

void serverShutdown(void* arg)
{
    static_cast<JackState*>(arg)->serverGone.store(true);
}

// The first MIDI input port named `wanted`, or else the first whose name begins so.
std::optional<std::string> findInputPort(jack_client_t* client, const std::string& wanted)
{
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    std::optional<std::string> found;
    for (const char** p = ports; p != nullptr && *p != nullptr && !found; ++p)
        if (wanted == *p)
            found = *p;
    for (const char** p = ports; p != nullptr && *p != nullptr && !found; ++p)
        if (std::string_view(*p).starts_with(wanted))
            found = *p;
    jack_free(ports);
    return found;
}

// Before the start, the clock stands just before tick 0.
double playedTicks(const JackState& s)
{
    const std::uint64_t startFrame = s.startFrame.load();
    if (startFrame == NOT_STARTED)
        return -1;
    return (static_cast<double>(s.clock.load()) - static_cast<double>(startFrame)) /
           s.framesPerTick;
}

// A MIDI port whose events the process callback writes at their frame.
class JackOutput final : public PlayOutput
{
  public:
    JackOutput(std::unique_ptr<JackState> state, std::string description)
        : state(std::move(state)), text(std::move(description))
    {
    }

    std::string description() const override { return text; }

    double playedTicks() override { return ::playedTicks(*state); }

    void start() override
    {
        state->startFrame.store(
            state->clock.load() +
            static_cast<std::uint64_t>(START_DELAY_SECONDS * jack_get_sample_rate(state->client)));
    }

    std::size_t schedule(std::span<const StreamEvent> events) override
    {
        const std::size_t room = jack_ringbuffer_write_space(state->ring) / sizeof(RingEvent);
        const std::size_t taken = std::min(room, events.size());
        for (const StreamEvent& event : events.first(taken))
        {
            RingEvent ringEvent{};
            ringEvent.tick = event.tick;
            std::copy(event.bytes.begin(), event.bytes.end(), ringEvent.bytes);
            jack_ringbuffer_write(state->ring, reinterpret_cast<const char*>(&ringEvent),
                                  sizeof(RingEvent));
        }
        return taken;
    }

    // The process callback knows exactly what it has sent, so it ends those notes itself.
    void silence(const std::vector<SoundingNote>&) override
    {
        state->silenceRequested.store(true);
        const auto waitUntil = std::chrono::steady_clock::now() + SILENCE_TIMEOUT;
        while (!state->silenced.load() && !state->serverGone.load() &&
               std::chrono::steady_clock::now() < waitUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // One more cycle, so that the silencing events reach the ports they go to.
        const std::uint64_t after = state->clock.load();
        while (state->clock.load() == after && !state->serverGone.load() &&
               std::chrono::steady_clock::now() < waitUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    bool usesPlayersSounding() const override { return false; }

    // The callback stops silencing before the flag that says it is done is cleared, so that
    // no late silencing cycle empties the ring once events come again.
    void resume() override
    {
        state->silenceRequested.store(false);
        state->silenced.store(false);
    }

    std::optional<std::string> failure() override
    {
        if (state->serverGone.load())
            return "the JACK server \"" + jackServerName() + "\" stopped";
        return std::nullopt;
    }

  private:
    std::unique_ptr<JackState> state;
    std::string text;
};
} // namespace

std::string jackServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name != nullptr && *name != '\0' ? name : "default";
}

jack_client_t* openJackClient(std::string& error)
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(CLIENT_NAME, JackNoStartServer, &status);
    if (client == nullptr)
        error = "cannot reach the JACK server \"" + jackServerName() +
                "\": start one (for example `jackd -d alsa`, or run under PipeWire's "
                "pw-jack) or name it in JACK_DEFAULT_SERVER";
    return client;
}

std::unique_ptr<PlayOutput> openJackOutput(const std::optional<std::string>& connectTo, int tempo,
                                           std::string& error)
{
    // On the heap: JACK's threads hold its address until the client is closed.
    auto state = std::make_unique<JackState>();
    state->client = openJackClient(error);
    if (state->client == nullptr)
        return nullptr;
    JackState& s = *state;
    s.port = jack_port_register(s.client, PORT_NAME, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    s.ring = jack_ringbuffer_create(RING_EVENTS * sizeof(RingEvent));
    if (s.port == nullptr || s.ring == nullptr)
    {
        error = "cannot make the JACK MIDI port " + std::string(CLIENT_NAME) + ":" + PORT_NAME;
        return nullptr;
    }
    jack_set_process_callback(s.client, process, state.get());
    jack_on_shutdown(s.client, serverShutdown, state.get());
    s.framesPerTick = jack_get_sample_rate(s.client) * (tempo / 1e6) / TICKS_PER_QUARTER;
    if (jack_activate(s.client) != 0)
    {
        error = "cannot start playing on the JACK server \"" + jackServerName() + "\"";
        return nullptr;
    }
    std::string description = std::string("JACK port ") + jack_port_name(s.port);
    if (connectTo)
    {
        const std::optional<std::string> target = findInputPort(s.client, *connectTo);
        if (!target || jack_connect(s.client, jack_port_name(s.port), target->c_str()) != 0)
        {
            error = "cannot connect to JACK MIDI port \"" + *connectTo +
                    "\": no such input port (see zavizov-play --jack --list)";
            return nullptr;
        }
        description += ", connected to " + *target;
    }
    // Tick 0 is placed on JACK's clock once the clock runs.
    const auto waitUntil = std::chrono::steady_clock::now() + SILENCE_TIMEOUT;
    while (s.clock.load() == 0 && !s.serverGone.load() &&
           std::chrono::steady_clock::now() < waitUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s.clock.load() == 0)
    {
        error = "the JACK server \"" + jackServerName() + "\" does not run its clients";
        return nullptr;
    }

    return std::make_unique<JackOutput>(std::move(state), std::move(description));
}

bool listJackPorts(std::string& error)
{
    jack_client_t* client = openJackClient(error);
    if (client == nullptr)
        return false;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p)
        std::printf("%s\n", *p);
    // An empty list would look like a listing that failed.
    if (ports == nullptr || *ports == nullptr)
        std::printf("no MIDI input port on the JACK server \"%s\": start a synthesiser first\n",
                    jackServerName().c_str());
    jack_free(ports);
    jack_client_close(client);
    return true;
}
