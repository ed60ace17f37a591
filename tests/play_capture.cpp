// play_capture MIDI_LOG PEAK_FILE [PORT_PREFIX...]: a JACK client "capture" for the player's
// tests. Its MIDI input port capture:midi_in records every event as one line
// "FRAME STATUS DATA1 DATA2" (FRAME: JACK frame time of the event, the cycle's first frame
// plus the event's offset) in MIDI_LOG, and every stretch of frames the server skipped (a
// cycle that started later than the last one ended, on an overloaded machine) as
// "gap FIRST_FRAME NEXT_CYCLE_START"; its audio input port capture:audio_in sums every
// output port whose name begins with one of the PORT_PREFIXes (connected as they appear),
// and the loudest sample it heard goes to PEAK_FILE when the client stops. Prints "ready"
// once its ports exist; SIGINT or SIGTERM ends it (exit 0).

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A MIDI event, or (size 0) a gap: frames from `frame` to `gapEnd` that the server skipped,
// so that nothing could be played in them.
struct Captured
{
    jack_nframes_t frame;
    unsigned char bytes[3];
    unsigned char size;
    jack_nframes_t gapEnd;
};

jack_client_t* client = nullptr;
jack_port_t* midiIn = nullptr;
jack_port_t* audioIn = nullptr;
jack_ringbuffer_t* ring = nullptr;
std::atomic<float> peak{0.0f};
std::atomic<bool> stop{false};
bool cycled = false;
jack_nframes_t expectedCycleStart = 0;

void push(const Captured& captured)
{
    if (jack_ringbuffer_write_space(ring) >= sizeof captured)
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&captured), sizeof captured);
}

int process(jack_nframes_t frames, void*)
{
    const jack_nframes_t cycleStart = jack_last_frame_time(client);
    if (cycled && cycleStart != expectedCycleStart)
        push({expectedCycleStart, {0, 0, 0}, 0, cycleStart});
    cycled = true;
    expectedCycleStart = cycleStart + frames;
    void* midi = jack_port_get_buffer(midiIn, frames);
    const jack_nframes_t count = jack_midi_get_event_count(midi);
    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) != 0)
            continue;
        Captured captured{cycleStart + event.time,
                          {0, 0, 0},
                          static_cast<unsigned char>(event.size < 3 ? event.size : 3),
                          0};
        std::memcpy(captured.bytes, event.buffer, captured.size);
        if (jack_ringbuffer_write_space(ring) >= sizeof captured)
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&captured), sizeof captured);
    }
    const auto* audio = static_cast<const float*>(jack_port_get_buffer(audioIn, frames));
    float loudest = peak.load();
    for (jack_nframes_t i = 0; i < frames; ++i)
        loudest = std::fmax(loudest, std::fabs(audio[i]));
    peak.store(loudest);
    return 0;
}

void drain(std::FILE* log)
{
    Captured captured;
    while (jack_ringbuffer_read_space(ring) >= sizeof captured)
    {
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(&captured), sizeof captured);
        if (captured.size == 0)
            std::fprintf(log, "gap %u %u\n", captured.frame, captured.gapEnd);
        else
            std::fprintf(log, "%u %u %u %u\n", captured.frame, captured.bytes[0], captured.bytes[1],
                         captured.bytes[2]);
    }
    std::fflush(log);
}

// Connects every audio output port that begins with a prefix and is not connected yet.
void connectAudio(const std::vector<std::string>& prefixes)
{
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p)
        for (const std::string& prefix : prefixes)
            if (std::strncmp(*p, prefix.c_str(), prefix.size()) == 0 &&
                !jack_port_connected_to(audioIn, *p))
                jack_connect(client, *p, jack_port_name(audioIn));
    jack_free(ports);
}

void requestStop(int)
{
    stop.store(true);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: play_capture MIDI_LOG PEAK_FILE [PORT_PREFIX...]\n");
        return 2;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    const std::vector<std::string> prefixes(argv + 3, argv + argc);
    std::FILE* log = std::fopen(argv[1], "w");
    client = jack_client_open("capture", JackNoStartServer, nullptr);
    if (log == nullptr || client == nullptr)
    {
        std::fprintf(stderr, "play_capture: cannot open %s or reach the JACK server\n", argv[1]);
        return 1;
    }
    midiIn = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    audioIn = jack_port_register(client, "audio_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ring = jack_ringbuffer_create(1 << 20);
    jack_set_process_callback(client, process, nullptr);
    if (midiIn == nullptr || audioIn == nullptr || jack_activate(client) != 0)
    {
        std::fprintf(stderr, "play_capture: cannot start the client\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop.load())
    {
        drain(log);
        connectAudio(prefixes);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jack_deactivate(client);
    drain(log);
    std::fclose(log);
    jack_client_close(client);
    std::FILE* peakFile = std::fopen(argv[2], "w");
    if (peakFile != nullptr)
    {
        std::fprintf(peakFile, "%.6f\n", static_cast<double>(peak.load()));
        std::fclose(peakFile);
    }
    return 0;
}
