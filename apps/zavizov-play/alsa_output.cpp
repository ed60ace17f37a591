/*
 * Plays the player's note events through an ALSA sequencer client: openAlsaOutput opens the
 * sequencer, makes a readable port and a named queue at the given tempo and TICKS_PER_QUARTER
 * resolution, may connect the port to another, and wraps this state in an AlsaOutput. Events
 * handed to schedule wait on the queue until start runs it; playedTicks reads the queue's
 * position, and silence drops what waits and ends sounding notes directly. AlsaState owns the
 * handle and queue, so every early return in openAlsaOutput releases them. listAlsaPorts opens a
 * sequencer of its own just to print ports.
 */
#include "outputs.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <memory>

namespace
{
constexpr char CLIENT_NAME[] = "zavizov";
constexpr char PORT_NAME[] = "zavizov";
// Named only in the error message; snd_seq_open itself is given "default".
constexpr char SEQUENCER_DEVICE[] = "/dev/snd/seq";
// Enough kernel-side room for the events of the player's lead.
constexpr int OUTPUT_POOL_EVENTS = 2000;

// Owns the sequencer handle and queue; the destructor frees the queue before closing the handle it
// belongs to, and does nothing when opening failed.
struct AlsaState
{
    snd_seq_t* seq = nullptr;
    int port = -1;
    int queue = -1;

    ~AlsaState()
    {
        if (seq == nullptr)
            return;
        if (queue >= 0)
            snd_seq_free_queue(seq, queue);
        snd_seq_close(seq);
    }
};

// Has alsa-lib's error-handler signature and discards every message.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// The sequencer, or nothing with the reason in `error`. alsa-lib's own messages are
// silenced: the caller prints one line.
snd_seq_t* openSequencer(int mode, std::string& error)
{
    silenceAlsaLibrary();
    snd_seq_t* seq = nullptr;
    // The caller picks output or duplex mode; the final 0 asks for blocking mode.
    const int result = snd_seq_open(&seq, "default", mode, 0);
    if (result < 0)
    {
        error = std::string("cannot open the ALSA sequencer (") + SEQUENCER_DEVICE +
                "): " + snd_strerror(result) +
                "; load the snd-seq module, or play with --jack or --synth";
        return nullptr;
    }
    snd_seq_set_client_name(seq, CLIENT_NAME);
    return seq;
}

// A direct event bypasses the queue, so it sounds at once even after the queued events are
// removed. Any type other than a controller becomes a note-off, and `value` is then ignored.
void sendNow(AlsaState& s, int type, std::uint8_t channel, std::uint8_t note, int value)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, s.port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    if (type == SND_SEQ_EVENT_CONTROLLER)
        snd_seq_ev_set_controller(&ev, channel, note, value);
    else
        snd_seq_ev_set_noteoff(&ev, channel, note, 0);
    snd_seq_event_output_direct(s.seq, &ev);
}

double queueTicks(const AlsaState& s)
{
    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    // A queue that has not started stands just before tick 0.
    if (snd_seq_get_queue_status(s.seq, s.queue, status) < 0 ||
        !snd_seq_queue_status_get_status(status))
        return -1;
    return static_cast<double>(snd_seq_queue_status_get_tick_time(status));
}

// A queue on the sequencer, at the piece's tempo and resolution: the kernel sends each
// event at its tick.
class AlsaOutput final : public PlayOutput
{
  public:
    AlsaOutput(std::unique_ptr<AlsaState> state, std::string description)
        : state(std::move(state)), text(std::move(description))
    {
    }

    std::string description() const override { return text; }

    double playedTicks() override { return queueTicks(*state); }

    // The events handed over so far wait in the stopped queue; they start with it.
    void start() override
    {
        snd_seq_start_queue(state->seq, state->queue, nullptr);
        snd_seq_drain_output(state->seq);
    }

    // Stops at the first event the sequencer refuses and returns how many it took, so the caller
    // can hand over the rest later: with five events and a pool full at the third, it returns 2.
    std::size_t schedule(std::span<const StreamEvent> events) override
    {
        std::size_t taken = 0;
        while (taken < events.size() && scheduleOne(events[taken]))
            ++taken;
        return taken;
    }

    // The order matters: events still buffered in the library are dropped first, then those
    // already waiting in the queue, and only then are the note-offs sent, so nothing queued can
    // restart a note.
    void silence(const std::vector<SoundingNote>& sounding) override
    {
        snd_seq_drop_output(state->seq);
        snd_seq_remove_events_t* remove = nullptr;
        snd_seq_remove_events_alloca(&remove);
        snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
        snd_seq_remove_events_set_queue(remove, state->queue);
        snd_seq_remove_events(state->seq, remove);
        for (const SoundingNote& note : sounding)
            sendNow(*state, SND_SEQ_EVENT_NOTEOFF, note.channel, note.note, 0);
        // A final All Notes Off on channel 0, the first channel, covers notes the list missed.
        sendNow(*state, SND_SEQ_EVENT_CONTROLLER, 0, ALL_NOTES_OFF_CONTROLLER, 0);
    }

  private:
    // The tick is truncated to a whole tick and the channel taken from the status's low nibble;
    // any status other than note-on is sent as a note-off with the same data bytes. Draining after
    // each event makes a full pool fail this event rather than a later one.
    bool scheduleOne(const StreamEvent& event)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, state->port);
        snd_seq_ev_set_subs(&ev);
        // The queue's 32-bit tick wraps after about two weeks of playing at the fastest tempo.
        snd_seq_ev_schedule_tick(&ev, state->queue, 0,
                                 static_cast<snd_seq_tick_time_t>(event.tick));
        const int channel = event.bytes[0] & 0x0F;
        if ((event.bytes[0] & 0xF0) == NOTE_ON_STATUS)
            snd_seq_ev_set_noteon(&ev, channel, event.bytes[1], event.bytes[2]);
        else
            snd_seq_ev_set_noteoff(&ev, channel, event.bytes[1], event.bytes[2]);
        return snd_seq_event_output(state->seq, &ev) >= 0 && snd_seq_drain_output(state->seq) >= 0;
    }

    std::unique_ptr<AlsaState> state;
    std::string text;
};
} // namespace

void silenceAlsaLibrary()
{
    snd_lib_error_set_handler(quiet);
}

// `tempo` is in microseconds per quarter note and becomes the queue's tempo. On any failure it
// returns null with `error` set, and destroying `state` closes the sequencer.
std::unique_ptr<PlayOutput> openAlsaOutput(const std::optional<std::string>& connectTo, int tempo,
                                           std::string& error)
{
    auto state = std::make_unique<AlsaState>();
    AlsaState& s = *state;
    s.seq = openSequencer(SND_SEQ_OPEN_OUTPUT, error);
    if (s.seq == nullptr)
        return nullptr;
    s.port = snd_seq_create_simple_port(
        s.seq, PORT_NAME, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    s.queue = snd_seq_alloc_named_queue(s.seq, CLIENT_NAME);
    if (s.port < 0 || s.queue < 0)
    {
        error = "cannot make the ALSA sequencer port zavizov";
        return nullptr;
    }
    snd_seq_set_client_pool_output(s.seq, OUTPUT_POOL_EVENTS);
    snd_seq_queue_tempo_t* queueTempo = nullptr;
    snd_seq_queue_tempo_alloca(&queueTempo);
    snd_seq_queue_tempo_set_tempo(queueTempo, static_cast<unsigned>(tempo));
    snd_seq_queue_tempo_set_ppq(queueTempo, TICKS_PER_QUARTER);
    snd_seq_set_queue_tempo(s.seq, s.queue, queueTempo);
    // The address may be numeric, such as 128:0, or whatever else snd_seq_parse_address accepts.
    if (connectTo)
    {
        snd_seq_addr_t address;
        if (snd_seq_parse_address(s.seq, &address, connectTo->c_str()) < 0 ||
            snd_seq_connect_to(s.seq, s.port, address.client, address.port) < 0)
        {
            error = "cannot connect to ALSA sequencer port \"" + *connectTo +
                    "\": no such port (see zavizov-play --alsa --list)";
            return nullptr;
        }
    }

    // For example "ALSA sequencer port 129:0 (zavizov), connected to 128:0".
    std::string description = "ALSA sequencer port " + std::to_string(snd_seq_client_id(s.seq)) +
                              ":" + std::to_string(s.port) + " (" + PORT_NAME + ")";
    if (connectTo)
        description += ", connected to " + *connectTo;
    return std::make_unique<AlsaOutput>(std::move(state), std::move(description));
}

// Prints every port that takes both writes and write subscriptions. Setting the client and port to
// -1 starts each query from the first. It returns false only when the sequencer cannot be opened;
// finding no port still returns true after a hint.
bool listAlsaPorts(std::string& error)
{
    snd_seq_t* seq = openSequencer(SND_SEQ_OPEN_DUPLEX, error);
    if (seq == nullptr)
        return false;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    constexpr unsigned WRITABLE = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    snd_seq_client_info_set_client(client, -1);
    int listed = 0;
    while (snd_seq_query_next_client(seq, client) >= 0)
    {
        const int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            if ((snd_seq_port_info_get_capability(port) & WRITABLE) == WRITABLE)
            {
                std::printf("%3d:%-3d %-32s %s\n", id, snd_seq_port_info_get_port(port),
                            snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port));
                ++listed;
            }
    }
    if (listed == 0)
        std::printf("no ALSA sequencer port takes MIDI: start a synthesiser first\n");
    snd_seq_close(seq);
    return true;
}
