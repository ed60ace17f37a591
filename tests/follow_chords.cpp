// follow_chords [--on-beats] [--channel N] [--to CLIENT] QPM CHORD...: JACK clients "chords"
// and "heard" that play block chords into zavizov-play --follow (or the plugin under jalv,
// CLIENT) and measure its answers in JACK frames. --on-beats: the first chord comes on a beat
// of JACK's transport, which must be rolling at QPM from its frame 0 (a timebase master of
// the test's); --channel: the chords' MIDI channel, 1..16 (1 unless given). Each CHORD is one
// beat's keys, note numbers joined by commas ("48,64,67,72"), or "-" to hold the chord before. Its
// port chords:out is connected to CLIENT:in and CLIENT:out to heard:in once both exist
// (CLIENT zavizov unless given).
// Half a second after that, chord i is struck at frame ORIGIN + i beats, its keys FRAMES_APART
// apart, the keys before released at the same frame; after the last, a beat later, all are
// released. Once every answer has had a beat to come, prints for each chord struck "chord I
// delay D" (D: frames from its last key to the first note-on heard after it of a pitch class
// the chord has and the chord before has not, its own answer rather than a late note of the
// one before; or "none"),
// "delays MIN MAX" over them all, "skipped N" (frames of cycles the server skipped: a
// late machine) and "origin F" (the transport's frame of the first chord, with --on-beats),
// then exits 0; 1 when the server or the ports cannot be reached.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr std::uint64_t FRAMES_APART = 2;

struct Sent
{
    std::uint64_t frame;
    unsigned char bytes[3];
};

// Two clients, so that the graph runs chords -> zavizov -> heard in one cycle: a client
// that both fed zavizov and listened to it would make a loop, which JACK breaks by a period.
jack_client_t* client = nullptr;
jack_client_t* listener = nullptr;
jack_port_t* out = nullptr;
jack_port_t* in = nullptr;
jack_ringbuffer_t* heard = nullptr; // the note-ons heard

struct Heard
{
    std::uint64_t frame;
    int pitch;
};
std::vector<Sent> toSend;             // by frame, filled before the client is activated
std::atomic<std::uint64_t> origin{0}; // set by the main thread once the ports are connected
// --on-beats: frames a beat lasts, and a frame the first chord is no earlier than; the
// process callback sets `origin` on the first beat of the transport from there.
std::atomic<std::uint64_t> alignAfter{0};
std::uint64_t beatFrames = 0;
std::atomic<std::uint64_t> originOnTransport{0};
// --channel: the chords' own, passed through by a plugin: no answer.
int ownChannel = -1;
std::atomic<std::uint64_t> clock64{0};
std::atomic<std::uint64_t> skipped{0};
std::size_t nextToSend = 0;
bool cycled = false;
jack_nframes_t lastStart = 0;
std::uint64_t cycleStart = 0;
jack_nframes_t expectedStart = 0;

int listen(jack_nframes_t frames, void*)
{
    // Frame times are the server's, the same for every client; a fresh test server's stay
    // far from wrapping.
    const jack_nframes_t now = jack_last_frame_time(listener);
    void* input = jack_port_get_buffer(in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(input);
    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, input, i) == 0 && event.size == 3 &&
            (event.buffer[0] & 0xF0) == 0x90 && event.buffer[2] > 0 &&
            (event.buffer[0] & 0x0F) != ownChannel)
        {
            const Heard note{static_cast<std::uint64_t>(now) + event.time, event.buffer[1]};
            if (jack_ringbuffer_write_space(heard) >= sizeof note)
                jack_ringbuffer_write(heard, reinterpret_cast<const char*>(&note), sizeof note);
        }
    }
    return 0;
}

int process(jack_nframes_t frames, void*)
{
    const jack_nframes_t now = jack_last_frame_time(client);
    // A cycle that starts later than the last one ended; the difference of two frame
    // times read as signed, as they wrap.
    const auto late = static_cast<std::int32_t>(now - expectedStart);
    if (cycled && late > 0)
        skipped.fetch_add(static_cast<std::uint64_t>(late));
    cycleStart = cycled ? cycleStart + static_cast<jack_nframes_t>(now - lastStart) : now;
    cycled = true;
    lastStart = now;
    expectedStart = now + frames;
    const std::uint64_t cycleEnd = cycleStart + frames;
    if (const std::uint64_t after = alignAfter.load(); after != 0 && origin.load() == 0)
    {
        jack_position_t position{};
        if (jack_transport_query(client, &position) == JackTransportRolling &&
            cycleStart + frames >= after)
        {
            const std::uint64_t beat =
                (static_cast<std::uint64_t>(position.frame) + beatFrames - 1) / beatFrames *
                beatFrames;
            originOnTransport.store(beat);
            origin.store(cycleStart + (beat - position.frame));
        }
    }

    void* output = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(output);
    const std::uint64_t start = origin.load();
    while (start != 0 && nextToSend < toSend.size())
    {
        const Sent& sent = toSend[nextToSend];
        const std::uint64_t frame = start + sent.frame;
        if (frame >= cycleEnd)
            break;
        const auto offset =
            static_cast<jack_nframes_t>(frame > cycleStart ? frame - cycleStart : 0);
        if (jack_midi_event_write(output, offset, sent.bytes, 3) != 0)
            break;
        ++nextToSend;
    }
    clock64.store(cycleEnd);
    return 0;
}

std::vector<int> keysOf(const std::string& text)
{
    std::vector<int> keys;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        keys.push_back(std::atoi(text.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return keys;
}

void waitUntilFrame(std::uint64_t frame)
{
    while (clock64.load() < frame)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
} // namespace

int main(int argc, char** argv)
{
    bool onBeats = false;
    unsigned char channel = 0;
    std::string target = "zavizov";
    int first = 1;
    for (; first < argc && std::string(argv[first]).starts_with("--"); ++first)
    {
        const std::string option = argv[first];
        if (option == "--on-beats")
            onBeats = true;
        else if (option == "--channel" && first + 1 < argc)
        {
            channel = static_cast<unsigned char>((std::atoi(argv[++first]) - 1) & 0x0F);
            ownChannel = channel;
        }
        else if (option == "--to" && first + 1 < argc)
            target = argv[++first];
        else
            first = argc;
    }
    if (argc - first < 2)
    {
        std::fprintf(
            stderr, "usage: follow_chords [--on-beats] [--channel N] [--to CLIENT] QPM CHORD...\n");
        return 2;
    }
    const double qpm = std::atof(argv[first]);
    client = jack_client_open("chords", JackNoStartServer, nullptr);
    if (client == nullptr)
        return 1;
    const double rate = jack_get_sample_rate(client);
    const auto beat = static_cast<std::uint64_t>(rate * 60.0 / qpm);

    // The chords, by frame from the origin; the last key of each struck.
    std::vector<std::uint64_t> lastKeys;
    std::vector<unsigned> newClasses; // bit n: pitch class n, of the chord and not the one before
    std::vector<int> down;
    int chords = 0;
    for (int i = first + 1; i < argc; ++i, ++chords)
    {
        const std::uint64_t at = static_cast<std::uint64_t>(chords) * beat;
        if (std::string(argv[i]) == "-")
            continue;
        unsigned before = 0, now = 0;
        for (const int key : down)
        {
            toSend.push_back(
                {at,
                 {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(key), 0}});
            before |= 1u << (key % 12);
        }
        down = keysOf(argv[i]);
        for (const int key : down)
            now |= 1u << (key % 12);
        newClasses.push_back(now & ~before);
        for (std::size_t k = 0; k < down.size(); ++k)
            toSend.push_back({at + k * FRAMES_APART,
                              {static_cast<unsigned char>(0x90 | channel),
                               static_cast<unsigned char>(down[k]), 90}});
        lastKeys.push_back(at + (down.size() - 1) * FRAMES_APART);
    }
    const std::uint64_t end = static_cast<std::uint64_t>(chords) * beat;
    for (const int key : down)
        toSend.push_back(
            {end,
             {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(key), 0}});

    out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    listener = jack_client_open("heard", JackNoStartServer, nullptr);
    if (listener == nullptr)
        return 1;
    in = jack_port_register(listener, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    heard = jack_ringbuffer_create(1 << 20);
    jack_set_process_callback(client, process, nullptr);
    jack_set_process_callback(listener, listen, nullptr);
    if (out == nullptr || in == nullptr || heard == nullptr || jack_activate(client) != 0 ||
        jack_activate(listener) != 0)
        return 1;
    bool connected = false;
    for (int tries = 0; tries < 200 && !connected; ++tries)
    {
        connected = jack_connect(client, "chords:out", (target + ":in").c_str()) == 0 &&
                    jack_connect(client, (target + ":out").c_str(), "heard:in") == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected)
    {
        std::fprintf(stderr, "follow_chords: cannot connect to %s:in and %s:out\n", target.c_str(),
                     target.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t start = clock64.load() + static_cast<std::uint64_t>(rate / 2);
    if (onBeats)
    {
        beatFrames = beat;
        alignAfter.store(start);
        for (int tries = 0; tries < 2000 && origin.load() == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (origin.load() == 0)
        {
            std::fprintf(stderr, "follow_chords: JACK's transport is not rolling\n");
            return 1;
        }
        start = origin.load();
    }
    else
        origin.store(start);
    waitUntilFrame(start + end + 2 * beat);

    std::vector<Heard> answers;
    Heard note{};
    while (jack_ringbuffer_read_space(heard) >= sizeof note)
    {
        jack_ringbuffer_read(heard, reinterpret_cast<char*>(&note), sizeof note);
        answers.push_back(note);
    }
    std::int64_t least = -1, most = -1;
    for (std::size_t c = 0; c < lastKeys.size(); ++c)
    {
        const std::uint64_t key = start + lastKeys[c];
        const auto first = std::find_if(answers.begin(), answers.end(),
                                        [&](const Heard& answer) {
                                            return answer.frame >= key &&
                                                   ((newClasses[c] >> (answer.pitch % 12)) & 1);
                                        });
        if (first == answers.end() || first->frame >= key + beat)
        {
            std::printf("chord %zu delay none\n", c + 1);
            continue;
        }
        const auto delay = static_cast<std::int64_t>(first->frame - key);
        std::printf("chord %zu delay %lld\n", c + 1, static_cast<long long>(delay));
        least = least < 0 ? delay : std::min(least, delay);
        most = std::max(most, delay);
    }
    std::printf("delays %lld %lld\nskipped %llu\n", static_cast<long long>(least),
                static_cast<long long>(most), static_cast<unsigned long long>(skipped.load()));
    if (onBeats)
        std::printf("origin %llu\n", static_cast<unsigned long long>(originOnTransport.load()));
    jack_deactivate(listener);
    jack_client_close(listener);
    jack_deactivate(client);
    jack_client_close(client);
    jack_ringbuffer_free(heard);
    return 0;
}
