// plugin_transport LOG TEMPO...: a JACK client "transport" for the plugin's tests: the
// transport's timebase master with a tempo map in 4/4, and a recorder of what the plugin sends.
//
// TEMPO: QUARTERS:BPM, the tempo from that many quarter notes after bar 1 on (the first at 0).
// JACK hands a client the position only at the start of a period, so each change takes effect
// at the first period boundary at or after its quarter; the map as it stands is written to the
// log as "tempo FRAME QUARTERS BPM" lines.
//
// Commands, one a line on standard input: "locate QUARTERS" (to the last period boundary at
// or before it, counting periods from frame 0, so that the tempo changes fall on them), "play",
// "stop", "send B0 B1 B2" (a MIDI event out of transport:midi_out at the next period's first
// frame), "wait FRAMES" (until the transport has run that many frames past where it is; prints
// "waited"), "freewheel 1|0" (the server runs its periods back to back, every client in each of
// them, without a clock), "quit". Every MIDI event into transport:midi_in is logged as "event FRAME
// ROLLING B0 B1 B2", FRAME counted on the transport (its position at the period's start plus the
// event's offset), so that no event moves with the server's clock; each start and stop of the
// transport as "roll FRAME" and "halt FRAME". A wait gives up after a minute ("timeout").
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double TICKS_PER_BEAT = 1e6; // fine enough that the host's beat is exact
constexpr int BEATS_PER_BAR = 4;

struct Tempo
{
    double frame;    // where it takes effect
    double quarters; // the position there
    double bpm;
};

// An event, or (size 0) the transport starting or stopping at `frame`.
struct Logged
{
    jack_nframes_t frame;
    unsigned char rolling;
    unsigned char size;
    unsigned char bytes[3];
};

jack_client_t* client = nullptr;
jack_port_t* midiIn = nullptr;
jack_port_t* midiOut = nullptr;
jack_ringbuffer_t* logRing = nullptr;
jack_ringbuffer_t* sendRing = nullptr;
std::vector<Tempo> tempoMap; // made before the client starts; read only after
std::atomic<jack_nframes_t> lastFrame{0};
bool wasRolling = false; // the process thread's own

const Tempo& tempoAtFrame(double frame)
{
    std::size_t i = 0;
    while (i + 1 < tempoMap.size() && tempoMap[i + 1].frame <= frame)
        ++i;
    return tempoMap[i];
}

double quartersAtFrame(double frame, double rate)
{
    const Tempo& t = tempoAtFrame(frame);
    return t.quarters + (frame - t.frame) * t.bpm / (60.0 * rate);
}

double frameAtQuarters(double quarters, double rate)
{
    std::size_t i = 0;
    while (i + 1 < tempoMap.size() && tempoMap[i + 1].quarters <= quarters)
        ++i;
    const Tempo& t = tempoMap[i];
    return t.frame + (quarters - t.quarters) * 60.0 * rate / t.bpm;
}

void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void*)
{
    const double rate = pos->frame_rate;
    const double quarters = quartersAtFrame(pos->frame, rate);
    const double beats = std::floor(quarters);
    const auto bar = static_cast<std::int64_t>(beats) / BEATS_PER_BAR;
    pos->valid = JackPositionBBT;
    pos->bar = static_cast<std::int32_t>(bar + 1);
    pos->beat =
        static_cast<std::int32_t>(static_cast<std::int64_t>(beats) - bar * BEATS_PER_BAR + 1);
    pos->tick = static_cast<std::int32_t>((quarters - beats) * TICKS_PER_BEAT);
    pos->bar_start_tick = static_cast<double>(bar) * BEATS_PER_BAR * TICKS_PER_BEAT;
    pos->beats_per_bar = BEATS_PER_BAR;
    pos->beat_type = 4;
    pos->ticks_per_beat = TICKS_PER_BEAT;
    pos->beats_per_minute = tempoAtFrame(pos->frame).bpm;
}

int process(jack_nframes_t frames, void*)
{
    jack_position_t pos;
    const bool rolling = jack_transport_query(client, &pos) == JackTransportRolling;
    if (rolling != wasRolling)
    {
        const Logged change{pos.frame, static_cast<unsigned char>(rolling), 0, {0, 0, 0}};
        if (jack_ringbuffer_write_space(logRing) >= sizeof change)
            jack_ringbuffer_write(logRing, reinterpret_cast<const char*>(&change), sizeof change);
        wasRolling = rolling;
    }
    void* in = jack_port_get_buffer(midiIn, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0)
            continue;
        Logged logged{pos.frame + (rolling ? event.time : 0),
                      rolling,
                      static_cast<unsigned char>(event.size < 3 ? event.size : 3),
                      {0, 0, 0}};
        std::memcpy(logged.bytes, event.buffer, logged.size);
        if (jack_ringbuffer_write_space(logRing) >= sizeof logged)
            jack_ringbuffer_write(logRing, reinterpret_cast<const char*>(&logged), sizeof logged);
    }
    void* out = jack_port_get_buffer(midiOut, frames);
    jack_midi_clear_buffer(out);
    unsigned char bytes[3];
    while (jack_ringbuffer_read_space(sendRing) >= sizeof bytes)
    {
        jack_ringbuffer_read(sendRing, reinterpret_cast<char*>(bytes), sizeof bytes);
        jack_midi_event_write(out, 0, bytes, sizeof bytes);
    }
    lastFrame.store(pos.frame + (rolling ? frames : 0));
    return 0;
}

void drain(std::FILE* log)
{
    Logged logged;
    while (jack_ringbuffer_read_space(logRing) >= sizeof logged)
    {
        jack_ringbuffer_read(logRing, reinterpret_cast<char*>(&logged), sizeof logged);
        if (logged.size == 0)
            std::fprintf(log, "%s %u\n", logged.rolling ? "roll" : "halt", logged.frame);
        else
            std::fprintf(log, "event %u %u %u %u %u\n", logged.frame, logged.rolling,
                         logged.bytes[0], logged.bytes[1], logged.bytes[2]);
    }
    std::fflush(log);
}

bool readTempoMap(int count, char** args, double rate, double period)
{
    for (int i = 0; i < count; ++i)
    {
        double quarters = 0.0, bpm = 0.0;
        if (std::sscanf(args[i], "%lf:%lf", &quarters, &bpm) != 2 || bpm <= 0.0 ||
            (i == 0 && quarters != 0.0) || (i > 0 && quarters <= tempoMap.back().quarters))
            return false;
        if (i == 0)
        {
            tempoMap.push_back({0.0, 0.0, bpm});
            continue;
        }
        const double frame = std::ceil(frameAtQuarters(quarters, rate) / period) * period;
        tempoMap.push_back({frame, quartersAtFrame(frame, rate), bpm});
    }
    return !tempoMap.empty();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: plugin_transport LOG QUARTERS:BPM...\n");
        return 2;
    }
    std::FILE* log = std::fopen(argv[1], "w");
    client = jack_client_open("transport", JackNoStartServer, nullptr);
    if (log == nullptr || client == nullptr)
    {
        std::fprintf(stderr, "plugin_transport: cannot open %s or reach the JACK server\n",
                     argv[1]);
        return 1;
    }
    const double rate = jack_get_sample_rate(client);
    if (!readTempoMap(argc - 2, argv + 2, rate, jack_get_buffer_size(client)))
    {
        std::fprintf(stderr, "plugin_transport: bad tempo map\n");
        return 2;
    }
    for (const Tempo& t : tempoMap)
        std::fprintf(log, "tempo %.3f %.9f %.6f\n", t.frame, t.quarters, t.bpm);
    midiIn = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    midiOut = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    logRing = jack_ringbuffer_create(1 << 20);
    sendRing = jack_ringbuffer_create(1 << 12);
    jack_set_process_callback(client, process, nullptr);
    if (midiIn == nullptr || midiOut == nullptr || jack_activate(client) != 0 ||
        jack_set_timebase_callback(client, 0, timebase, nullptr) != 0)
    {
        std::fprintf(stderr, "plugin_transport: cannot start the client\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "locate")
        {
            double quarters = 0.0;
            words >> quarters;
            const double period = jack_get_buffer_size(client);
            jack_transport_locate(
                client, static_cast<jack_nframes_t>(
                            std::floor(frameAtQuarters(quarters, rate) / period) * period));
        }
        else if (command == "freewheel")
        {
            int on = 0;
            words >> on;
            jack_set_freewheel(client, on);
        }
        else if (command == "play")
            jack_transport_start(client);
        else if (command == "stop")
            jack_transport_stop(client);
        else if (command == "send")
        {
            unsigned bytes[3] = {0, 0, 0};
            words >> bytes[0] >> bytes[1] >> bytes[2];
            const unsigned char event[3] = {static_cast<unsigned char>(bytes[0]),
                                            static_cast<unsigned char>(bytes[1]),
                                            static_cast<unsigned char>(bytes[2])};
            jack_ringbuffer_write(sendRing, reinterpret_cast<const char*>(event), sizeof event);
        }
        else if (command == "wait")
        {
            jack_nframes_t frames = 0;
            words >> frames;
            const jack_nframes_t until = lastFrame.load() + frames;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (lastFrame.load() < until && std::chrono::steady_clock::now() < giveUp)
            {
                drain(log);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::printf(lastFrame.load() < until ? "timeout\n" : "waited\n");
            std::fflush(stdout);
        }
        else if (command == "quit")
            break;
        drain(log);
    }
    // Back on the clock before leaving: a client that leaves a freewheeling server blocks.
    jack_set_freewheel(client, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    jack_release_timebase(client);
    jack_deactivate(client);
    drain(log);
    std::fclose(log);
    jack_client_close(client);
    return 0;
}
