/*
 * Turns a parsed Score into a one-track Standard MIDI File. layoutChannelEvents flattens the notes
 * and pedal marks of each segment into channel events ordered by tick. statusBytePlan then picks
 * from that order the events that restate their status byte. serialisePiece writes the meta
 * events, the deltas, the channel events and the chunk headers.
 */
#include "score/piece_writer.h"

#include "output/midi_bytes.h"

#include <algorithm>
#include <string>

namespace
{
constexpr uint8_t noteOnStatus = 0x90;
constexpr uint8_t controllerStatus = 0xB0;
constexpr uint8_t pedalPressed = 127;
constexpr uint8_t pedalReleased = 0;

// Rank of an event among the events of its tick.
enum Rank
{
    // The declaration order breaks ties at one tick: a note ending where the same pitch is struck
    // again must end first, or its velocity-0 note-on would cut off the new note.
    noteEnd,
    noteStart,
    pedalRelease,
    pedalPress
};

struct RankedEvent
{
    ChannelEvent event;
    Rank rank;
};

void appendMeta(std::vector<uint8_t>& track, uint8_t type, const std::vector<uint8_t>& data)
{
    track.push_back(0); // delta: every leading meta event sits at tick 0
    track.push_back(0xFF);
    track.push_back(type);
    appendVariableLength(track, static_cast<uint32_t>(data.size()));
    track.insert(track.end(), data.begin(), data.end());
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}
} // namespace

std::vector<ChannelEvent> layoutChannelEvents(const Score& score)
{
    std::vector<RankedEvent> ranked;
    for (size_t k = 0; k < score.segments.size(); ++k)
    {
        const int64_t start = static_cast<int64_t>(k) * SCORE_SEGMENT_TICKS;
        const ScoreSegment& segment = score.segments[k];
        for (const ScoreNote& note : segment.notes)
        {
            const auto pitch = static_cast<uint8_t>(note.pitch);
            ranked.push_back({{start + note.onsetTicks, noteOnStatus, pitch,
                               static_cast<uint8_t>(note.velocity)},
                              noteStart});
            // Note ends are note-ons of velocity 0 and share status 0x90 with note starts; a
            // duration may reach past the end of its segment.
            ranked.push_back(
                {{start + note.onsetTicks + note.durationTicks, noteOnStatus, pitch, 0}, noteEnd});
        }
        for (const ScorePedal& pedal : segment.pedals)
        {
            const int64_t tick = start + pedal.onsetTicks;
            // A change mark adds both a release and a press at its tick; down adds only the press,
            // and up adds only the release.
            if (pedal.mark != PedalMark::down)
                ranked.push_back(
                    {{tick, controllerStatus, SUSTAIN_CONTROLLER, pedalReleased}, pedalRelease});
            if (pedal.mark != PedalMark::up)
                ranked.push_back(
                    {{tick, controllerStatus, SUSTAIN_CONTROLLER, pedalPressed}, pedalPress});
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedEvent& a, const RankedEvent& b) {
                         return a.event.tick != b.event.tick ? a.event.tick < b.event.tick
                                                             : a.rank < b.rank;
                     });
    std::vector<ChannelEvent> events;
    events.reserve(ranked.size());
    for (const RankedEvent& r : ranked)
        events.push_back(r.event);
    return events;
}

std::vector<bool> statusBytePlan(const std::vector<ChannelEvent>& events, int resyncEvery,
                                 int resyncFrom)
{
    // Example: resyncFrom 4 and resyncEvery 2 give blocks starting at beats 4, 6, 8 and so on; a
    // tick in beat 5 is in block 0, one in beat 6 is in block 1, and one before beat 4 is in block
    // -1.
    const int64_t firstResync = static_cast<int64_t>(resyncFrom) * PIECE_PPQ;
    const int64_t resyncTicks = static_cast<int64_t>(resyncEvery) * PIECE_PPQ;
    // Index of the resynchronisation block a tick falls in; -1 before the first.
    auto block = [&](int64_t tick)
    { return resyncTicks == 0 || tick < firstResync ? -1 : (tick - firstResync) / resyncTicks; };

    std::vector<bool> plan(events.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        if (i == 0)
        {
            plan[i] = true;
            continue;
        }
        const ChannelEvent& previous = events[i - 1];
        const ChannelEvent& event = events[i];
        // The first event whose block differs from that of the event before it restates its
        // status, and this includes an event entering block 0 from -1.
        plan[i] = event.status != previous.status ||
                  event.tick - previous.tick >= LONG_PAUSE_TICKS ||
                  block(event.tick) != block(previous.tick);
    }
    return plan;
}

std::vector<uint8_t> serialisePiece(const Score& score)
{
    std::vector<uint8_t> track;
    appendMeta(track, 0x03, bytesOf(score.title));
    appendMeta(track, 0x02, bytesOf(score.copyright));
    appendMeta(track, 0x01, bytesOf(score.text));
    appendMeta(track, 0x58, {4, 2, 24, 8}); // 4/4, 24 clocks per click, 8 32nds per quarter
    appendMeta(track, 0x59, {0, 0});        // C major
    std::vector<uint8_t> tempo;
    appendBigEndian(tempo, PIECE_TEMPO_MICROSECONDS, 3);
    appendMeta(track, 0x51, tempo);

    const auto events = layoutChannelEvents(score);
    const auto plan = statusBytePlan(events, score.resyncEvery, score.resyncFrom);
    int64_t lastTick = 0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const ChannelEvent& event = events[i];
        // Events are sorted by tick, so each delta is zero or more; every event writes both data
        // bytes, since note-ons and controllers each take two.
        appendVariableLength(track, static_cast<uint32_t>(event.tick - lastTick));
        lastTick = event.tick;
        if (plan[i])
            track.push_back(event.status);
        track.push_back(event.data1);
        track.push_back(event.data2);
    }
    track.insert(track.end(), {0, 0xFF, 0x2F, 0}); // end of track at the last event's tick

    std::vector<uint8_t> file{'M', 'T', 'h', 'd'};
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2); // format 0
    appendBigEndian(file, 1, 2); // one track
    appendBigEndian(file, PIECE_PPQ, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The track length is known only once every event is written, so the track is built first and
    // copied in after its length.
    appendBigEndian(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}
