// answer_phrase PHRASE.mid SECONDS: JACK clients "phrase" and "heard" that play a phrase from
// a Standard MIDI File into zavizov-play --answer and record what it plays back. Once both
// ports exist, phrase:out is connected to zavizov:in and zavizov:out to heard:in; half a
// second later the file's notes go out at its first tempo, its tick 0 on the origin frame.
// SECONDS after the origin, prints every event sent and heard, one a line, as
// "sent|heard TICK PITCH VELOCITY" (TICK in quarter notes of 960 from the origin, at the
// file's tempo; velocity 0 for a note-off), then "skipped N" (frames of cycles the server
// skipped). Exits 0, or 1 when the file, the server or the ports cannot be had.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Ticks per quarter note in the printed times; the file's ticks are rescaled to this from its own
// division.
constexpr double TICKS = 960;

struct Event
{
    std::uint64_t time; // file ticks to begin with, frames from the origin once sent
    // A MIDI status byte and two data bytes. A note-off, or a note-on of velocity 0, is kept with
    // velocity 0.
    unsigned char bytes[3];
};

// Two JACK clients: this one sends the phrase through out, and listener records what comes back
// through in.
jack_client_t* client = nullptr;
jack_client_t* listener = nullptr;
jack_port_t* out = nullptr;
jack_port_t* in = nullptr;
// Carries heard events from listen's realtime thread to main, with one writer and one reader.
jack_ringbuffer_t* heard = nullptr;
std::vector<Event> toSend;
// Index of the next event in toSend, which process alone advances.
std::size_t nextToSend = 0;
// The frame on which file tick 0 plays; while it is 0, process sends nothing.
std::atomic<std::uint64_t> origin{0};
// End of the latest process cycle in 64-bit frames, published for main to time its start and its
// end.
std::atomic<std::uint64_t> clock64{0};
std::atomic<std::uint64_t> skipped{0};
// State that only process touches, used to extend JACK's 32-bit frame time to 64 bits and to count
// skipped frames.
bool cycled = false;
jack_nframes_t lastStart = 0;
jack_nframes_t expectedStart = 0;
std::uint64_t cycleStart = 0;

// The notes of every track of a format 0 or 1 file, by time, and its first tempo; false
// when it is no such file.
bool readNotes(const std::string& path, std::vector<Event>& notes, int& division, int& tempo)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(file), {}};
    // 14 bytes cover the header chunk: "MThd", its length, format, track count and division.
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd")
        return false;
    division = b[12] << 8 | b[13];
    // The Standard MIDI File default of 120 quarter notes a minute, used when the file has no
    // tempo event.
    tempo = 500000;
    bool tempoSeen = false;
    std::size_t at = 14;
    while (at + 8 <= b.size())
    {
        const std::size_t length = static_cast<std::size_t>(b[at + 4]) << 24 | b[at + 5] << 16 |
                                   b[at + 6] << 8 | b[at + 7];
        // Clamped to the file's size, so a truncated chunk is read as far as it goes.
        const std::size_t end = std::min(b.size(), at + 8 + length);
        std::size_t p = at + 8;
        std::uint64_t tick = 0;
        unsigned char status = 0;
        // Reads a variable-length quantity: 7 bits a byte, with the high bit set while more bytes
        // follow; 0x81 0x00 gives 128.
        const auto number = [&]
        {
            std::uint64_t n = 0;
            while (p < end)
            {
                const unsigned char c = b[p++];
                n = n << 7 | (c & 0x7F);
                if ((c & 0x80) == 0)
                    break;
            }
            return n;
        };
        while (p < end)
        {
            tick += number();
            if (p >= end)
                break;
            // A data byte here means running status: the previous status byte applies again.
            if (b[p] & 0x80)
                status = b[p++];
            if (status == 0xFF && p < end)
            {
                const unsigned char type = b[p++];
                const std::uint64_t size = number();
                // Only the first three-byte tempo meta event counts; its value is big-endian
                // microseconds per quarter note.
                if (type == 0x51 && size == 3 && !tempoSeen && p + 3 <= end)
                {
                    tempo = b[p] << 16 | b[p + 1] << 8 | b[p + 2];
                    tempoSeen = true;
                }
                p += size;
                continue;
            }
            if (status == 0xF0 || status == 0xF7)
            {
                p += number();
                continue;
            }
            const int kind = status & 0xF0;
            // Program change and channel pressure carry one data byte, and the other channel
            // messages carry two.
            const int size = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (p + size > end)
                break;
            if (kind == 0x90 || kind == 0x80)
            {
                const unsigned char velocity = kind == 0x80 ? 0 : b[p + 1];
                notes.push_back(
                    {tick, {static_cast<unsigned char>(velocity ? 0x90 : 0x80), b[p], velocity}});
            }
            p += size;
        }
        at = end;
    }
    // Merges the tracks by tick. At equal ticks the lower velocity comes first, so note-offs at 0
    // precede note-ons.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Event& x, const Event& y)
                     { return x.time < y.time || (x.time == y.time && x.bytes[2] < y.bytes[2]); });
    // A division with its top bit set counts SMPTE frames rather than ticks a quarter, and it is
    // refused like a division of 0.
    return !notes.empty() && division > 0 && (division & 0x8000) == 0;
}

int listen(jack_nframes_t frames, void*)
{
    // The cycle's first frame; each event's time is its offset within the cycle, so their sum is
    // an absolute frame.
    const jack_nframes_t now = jack_last_frame_time(listener);
    void* input = jack_port_get_buffer(in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(input);
    for (jack_nframes_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, input, i) != 0 || event.size != 3)
            continue;
        const int kind = event.buffer[0] & 0xF0;
        if (kind != 0x90 && kind != 0x80)
            continue;
        const Event note{static_cast<std::uint64_t>(now) + event.time,
                         {event.buffer[0], event.buffer[1],
                          static_cast<unsigned char>(kind == 0x80 ? 0 : event.buffer[2])}};
        // When the ring buffer is full, an event is dropped rather than blocking the realtime
        // thread.
        if (jack_ringbuffer_write_space(heard) >= sizeof note)
            jack_ringbuffer_write(heard, reinterpret_cast<const char*>(&note), sizeof note);
    }
    return 0;
}

int process(jack_nframes_t frames, void*)
{
    const jack_nframes_t now = jack_last_frame_time(client);
    // Taken as a signed 32-bit difference, so the frame counter's wraparound still gives a small
    // gap.
    const auto late = static_cast<std::int32_t>(now - expectedStart);
    if (cycled && late > 0)
        skipped.fetch_add(static_cast<std::uint64_t>(late));
    // Adding each cycle's 32-bit distance keeps a 64-bit count that does not wrap; the first cycle
    // starts from now itself.
    cycleStart = cycled ? cycleStart + static_cast<jack_nframes_t>(now - lastStart) : now;
    cycled = true;
    lastStart = now;
    expectedStart = now + frames;
    const std::uint64_t cycleEnd = cycleStart + frames;
    void* output = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(output);
    const std::uint64_t start = origin.load();
    while (start != 0 && nextToSend < toSend.size())
    {
        const Event& sent = toSend[nextToSend];
        const std::uint64_t frame = start + sent.time;
        // Events at or past this cycle's end wait for a later cycle.
        if (frame >= cycleEnd)
            break;
        const auto offset =
            static_cast<jack_nframes_t>(frame > cycleStart ? frame - cycleStart : 0);
        // A failed write, such as a full buffer, leaves the event for the next cycle.
        if (jack_midi_event_write(output, offset, sent.bytes, 3) != 0)
            break;
        ++nextToSend;
    }
    clock64.store(cycleEnd);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: answer_phrase PHRASE.mid SECONDS\n");
        // Exit status 2 for a usage error, which differs from 1 for a missing file, server or
        // port.
        return 2;
    }
    int division = 0;
    int tempo = 0;
    if (!readNotes(argv[1], toSend, division, tempo))
    {
        std::fprintf(stderr, "answer_phrase: %s: no notes read\n", argv[1]);
        return 1;
    }
    // JackNoStartServer makes the open fail when no server runs, and main then exits with 1.
    client = jack_client_open("phrase", JackNoStartServer, nullptr);
    listener = jack_client_open("heard", JackNoStartServer, nullptr);
    if (client == nullptr || listener == nullptr)
        return 1;
    const double rate = jack_get_sample_rate(client);
    // Frames per 960-tick: at 48000 Hz and 500000 microseconds a quarter, 48000 × 0.5 / 960 = 25.
    const double framesPerTick = rate * tempo / 1e6 / TICKS;
    std::vector<Event> sent = toSend;
    for (Event& event : sent)
        event.time = static_cast<std::uint64_t>(event.time * TICKS / division + 0.5);
    for (std::size_t i = 0; i < toSend.size(); ++i)
        toSend[i].time = static_cast<std::uint64_t>(sent[i].time * framesPerTick + 0.5);

    out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in = jack_port_register(listener, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    heard = jack_ringbuffer_create(1 << 20);
    jack_set_process_callback(client, process, nullptr);
    jack_set_process_callback(listener, listen, nullptr);
    if (out == nullptr || in == nullptr || heard == nullptr || jack_activate(client) != 0 ||
        jack_activate(listener) != 0)
        return 1;
    bool connected = false;
    // Waits up to 200 tries 50 ms apart, about ten seconds, for zavizov's ports to appear.
    for (int tries = 0; tries < 200 && !connected; ++tries)
    {
        connected = jack_connect(client, "phrase:out", "zavizov:in") == 0 &&
                    jack_connect(client, "zavizov:out", "heard:in") == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected)
    {
        std::fprintf(stderr, "answer_phrase: cannot connect to zavizov:in and zavizov:out\n");
        return 1;
    }
    // The short pause lets process run, so clock64 holds a live cycle's end before the origin is
    // set from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Half a second of margin, so the first events fall in a cycle that has not yet begun.
    const std::uint64_t start = clock64.load() + static_cast<std::uint64_t>(rate / 2);
    origin.store(start);
    // Ends SECONDS after the origin, measured on the server's clock rather than the wall clock.
    const std::uint64_t until = start + static_cast<std::uint64_t>(std::atof(argv[2]) * rate);
    while (clock64.load() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    for (const Event& event : sent)
        std::printf("sent %llu %d %d\n", static_cast<unsigned long long>(event.time),
                    event.bytes[1], event.bytes[2]);
    Event note{};
    while (jack_ringbuffer_read_space(heard) >= sizeof note)
    {
        jack_ringbuffer_read(heard, reinterpret_cast<char*>(&note), sizeof note);
        // Heard frames turn back into 960-ticks from the origin. An event heard before the origin
        // prints a negative tick.
        const double tick =
            (static_cast<double>(note.time) - static_cast<double>(start)) / framesPerTick;
        std::printf("heard %.1f %d %d\n", tick, note.bytes[1], note.bytes[2]);
    }
    std::printf("skipped %llu\n", static_cast<unsigned long long>(skipped.load()));
    // Both clients are deactivated before the ring buffer is freed, so no callback still writes to
    // it.
    jack_deactivate(listener);
    jack_client_close(listener);
    jack_deactivate(client);
    jack_client_close(client);
    jack_ringbuffer_free(heard);
    return 0;
}
