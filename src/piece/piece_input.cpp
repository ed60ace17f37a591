#include "piece_input.h"

#include "corpus/segment_table.h"
#include "midi/midi_events.h"
#include "output/midi_output.h"

#include <QFile>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace
{
constexpr int NOTE_NUMBERS = 128;
constexpr int CHANNELS = 16;
constexpr int OCTAVE = 12;

// The latest tick a note may reach.
constexpr std::int64_t LAST_PIECE_TICK = MAX_HALF_BARS * SEGMENT_TICKS;

// How long before a segment's end, or a change of harmony, the pedal lets go: the run loosens
// each note by up to 49 ticks, so a note held to the seam could still ring over the next
// segment's first strikes.
constexpr std::int64_t PEDAL_LIFT_TICKS = 50;

MidiBytes midiBytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// Ticks from the pedal going down to its lifting.
using PedalSpan = std::pair<std::int64_t, std::int64_t>;

// A note-on waiting for its release, and the pedal and program of one channel, while a
// track is read.
struct TrackState
{
    std::array<std::array<int, NOTE_NUMBERS>, CHANNELS> open; // index into notes, or -1
    std::array<std::int64_t, CHANNELS> pedalDownSince;        // -1 while up
    std::array<int, CHANNELS> program;                        // -1 until a program change
};

// Everything read from the tracks, times rescaled, before parts are chosen.
struct PieceEvents
{
    QList<PieceNote> notes; // part: partCode of its track and channel
    std::vector<PedalSpan> pedalHeld;
    std::map<int, PiecePart> parts; // by partCode
    std::vector<std::pair<std::int64_t, Meter>> meters;
    std::optional<std::pair<int, bool>> keySignature;
    QList<TempoChange> tempos;
};

int partCode(int track, int channel)
{
    return track * CHANNELS + channel;
}

// Reads the meta events a piece keeps: the track's name, time and key signatures, tempos.
void readMeta(const MidiEvent& event, std::int64_t time, QString& trackName, PieceEvents& events)
{
    const std::span<const std::uint8_t> data = event.data;
    const int type = event.metaType;
    const auto byte = [&](std::size_t i) { return static_cast<int>(data[i]); };
    if (type == META_TRACK_NAME && trackName.isEmpty())
        trackName = QString::fromLatin1(reinterpret_cast<const char*>(data.data()),
                                        static_cast<qsizetype>(data.size()))
                        .trimmed();
    else if (type == META_TEMPO && data.size() >= 3)
    {
        const int microseconds = (byte(0) << 16) | (byte(1) << 8) | byte(2);
        if (microseconds > 0)
            events.tempos.append({time, microseconds});
    }
    else if (type == META_TIME_SIGNATURE && data.size() >= 2 && byte(0) > 0 && byte(1) <= 6)
        events.meters.push_back({time, Meter{byte(0), 1 << byte(1)}});
    else if (type == META_KEY_SIGNATURE && data.size() >= 2 && !events.keySignature)
    {
        const int sharps = static_cast<signed char>(data[0]);
        if (sharps >= -7 && sharps <= 7)
            events.keySignature = std::pair{sharps, byte(1) == 1};
    }
}

// Ticks of the file rescaled to PIECE_PPQ, to the nearest tick, halves upward.
std::int64_t rescaled(std::int64_t tick, int division)
{
    return (tick * PIECE_PPQ + division / 2) / division;
}

// What stopped the reading of track `track` (counted from 1), whose chunk is `chunk`.
QString trackProblemLine(const TrackProblem& problem, const MidiChunk& chunk, int track)
{
    switch (problem.fault)
    {
    case TrackFault::NoStatus:
        return QStringLiteral("not a MIDI event at byte %1 of track %2 (a data byte with no "
                              "status before it)")
            .arg(problem.at)
            .arg(track);
    case TrackFault::SystemMessage:
        return QStringLiteral("not a MIDI file event at byte %1 of track %2 (status %3)")
            .arg(problem.at)
            .arg(track)
            .arg(problem.status, 2, 16, QLatin1Char('0'));
    case TrackFault::CutOff:
        break;
    }
    return QStringLiteral("cut off: an event of track %1 runs past its chunk's end at byte %2")
        .arg(track)
        .arg(chunk.end());
}

// Reads one track chunk's events into `events` (times rescaled, soundEnd still keyEnd),
// closing notes never released at the track's last event, its pedal's spans, its parts
// and its meta events. Returns a problem line or nothing.
std::optional<QString> readTrack(MidiBytes bytes, const MidiChunk& chunk, int track, int division,
                                 PieceEvents& events)
{
    TrackState state;
    for (auto& channel : state.open)
        channel.fill(-1);
    state.pedalDownSince.fill(-1);
    state.program.fill(-1);
    QList<PieceNote> trackNotes;
    QString trackName;
    std::vector<PedalSpan>& pedalHeld = events.pedalHeld;

    TrackReading reading = trackReading(bytes, chunk);
    MidiEvent event;
    while (readEvent(reading, event))
    {
        const std::uint8_t status = event.status;
        if (status == META_STATUS)
            readMeta(event, rescaled(event.tick, division), trackName, events);
        if (status >= SYSEX_STATUS)
            continue;
        const int kind = status & 0xF0;
        const int first = event.data[0] & 0x7F;
        const int second = event.data.size() == 2 ? event.data[1] & 0x7F : 0;

        const int channel = status & 0x0F;
        const std::int64_t time = rescaled(event.tick, division);
        if (event.isSustain() && channel != PERCUSSION_CHANNEL)
        {
            std::int64_t& since = state.pedalDownSince[static_cast<size_t>(channel)];
            if (second >= SUSTAIN_DOWN_FROM && since < 0)
                since = time;
            else if (second < SUSTAIN_DOWN_FROM && since >= 0)
            {
                pedalHeld.push_back({since, time});
                since = -1;
            }
            continue;
        }
        if (kind == 0xC0)
            state.program[static_cast<size_t>(channel)] = first;
        if (kind != 0x80 && kind != 0x90)
            continue;
        if (event.isNoteOn())
        {
            PiecePart& part = events.parts[partCode(track, channel)];
            if (part.notes++ == 0)
            {
                part.track = track;
                part.channel = channel + 1;
                part.program = state.program[static_cast<size_t>(channel)];
            }
        }
        int& open = state.open[static_cast<size_t>(channel)][static_cast<size_t>(first)];
        if (open >= 0)
            trackNotes[open].keyEnd = time;
        open = -1;
        if (event.isNoteOn())
        {
            open = static_cast<int>(trackNotes.size());
            trackNotes.append({time, -1, -1, first, second, partCode(track, channel)});
        }
    }

    if (reading.problem)
        return trackProblemLine(*reading.problem, chunk, track);

    const std::int64_t trackEnd = rescaled(reading.tick, division);
    for (const std::int64_t since : state.pedalDownSince)
        if (since >= 0)
            pedalHeld.push_back({since, trackEnd});
    for (PieceNote& note : trackNotes)
    {
        if (note.keyEnd < 0)
            note.keyEnd = trackEnd;
        note.keyEnd = std::max(note.keyEnd, note.start + 1);
        note.soundEnd = note.keyEnd;
        events.notes.append(note);
    }
    // Only this track's parts: visiting every part read so far would make reading grow
    // with the square of the number of tracks.
    for (auto part = events.parts.lower_bound(partCode(track, 0));
         part != events.parts.end() && part->second.track == track; ++part)
        part->second.name = trackName;
    return std::nullopt;
}

// Chunk layout: the header, then chunks whose lengths must fit the file. Returns a problem
// line or nothing; on success `division` and the track chunks are filled in.
std::optional<QString> readLayout(MidiBytes bytes, int& division, std::vector<MidiChunk>& tracks)
{
    const auto size = static_cast<qsizetype>(bytes.size());
    if (size < 4 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "MThd")
        return QStringLiteral("not a Standard MIDI File (it does not begin with \"MThd\")");
    if (bytes.size() < MIDI_HEADER_CHUNK_BYTES)
        return QStringLiteral("cut off in the header chunk at byte %1").arg(size);
    const MidiChunk header = *chunkAt(bytes, 0);
    if (header.length < 6 || !header.fitsIn(bytes))
        return QStringLiteral("cut off: the header chunk declares %1 bytes at byte 4")
            .arg(header.length);
    const std::uint32_t format = bigEndianAt(bytes, 8, 2);
    const std::uint32_t declaredTracks = bigEndianAt(bytes, 10, 2);
    const std::uint32_t timing = bigEndianAt(bytes, 12, 2);
    if (format > 1)
        return QStringLiteral("format %1 at byte 8; only formats 0 and 1 are read").arg(format);
    if ((timing & 0x8000) != 0)
        return QStringLiteral("SMPTE time division at byte 12 (%1 frames per second); only "
                              "ticks per quarter note are read")
            .arg(256 - (timing >> 8));
    if (timing == 0)
        return QStringLiteral("0 ticks per quarter note at byte 12");
    division = static_cast<int>(timing);

    std::size_t at = header.end();
    while (tracks.size() < declaredTracks)
    {
        const std::optional<MidiChunk> chunk = chunkAt(bytes, at);
        if (!chunk)
            return QStringLiteral("cut off at byte %1: the header announces %2 tracks, %3 found")
                .arg(size)
                .arg(declaredTracks)
                .arg(tracks.size());
        if (!chunk->fitsIn(bytes))
            return QStringLiteral("cut off: the chunk at byte %1 declares %2 bytes, %3 follow")
                .arg(at)
                .arg(chunk->length)
                .arg(bytes.size() - chunk->body());
        // Chunks of other types are skipped, as the file format asks of readers.
        if (chunk->type == "MTrk")
            tracks.push_back(*chunk);
        at = chunk->end();
    }
    // Track chunks past the announced count would be left unread without a word, and their
    // notes with them.
    qsizetype unannounced = 0;
    for (auto chunk = chunkAt(bytes, at); chunk && chunk->fitsIn(bytes);
         chunk = chunkAt(bytes, chunk->end()))
        if (chunk->type == "MTrk")
            ++unannounced;
    if (unannounced > 0)
        return QStringLiteral("the header announces %1 tracks at byte 10, but %2 more track "
                              "chunks follow them; correct the count to read them")
            .arg(declaredTracks)
            .arg(unannounced);
    return std::nullopt;
}

// Merged notes of one number never overlap: one sounding note per key, as on a piano and
// in the generator's one-channel output. A note struck at the same tick as another of its
// number is one strike, the longer and louder of the two.
void joinUnisons(QList<PieceNote>& notes)
{
    std::array<qsizetype, NOTE_NUMBERS> last;
    last.fill(-1);
    QList<PieceNote> joined;
    joined.reserve(notes.size());
    for (const PieceNote& note : notes)
    {
        qsizetype& previous = last[static_cast<size_t>(note.pitch)];
        if (previous >= 0)
        {
            PieceNote& before = joined[previous];
            if (before.start == note.start)
            {
                before.keyEnd = std::max(before.keyEnd, note.keyEnd);
                before.soundEnd = std::max(before.soundEnd, note.soundEnd);
                before.velocity = std::max(before.velocity, note.velocity);
                continue;
            }
            before.keyEnd = std::min(before.keyEnd, note.start);
            before.soundEnd = std::min(before.soundEnd, note.start);
        }
        previous = joined.size();
        joined.append(note);
    }
    notes = std::move(joined);
}

// One piano, one pedal: a key released while the pedal of any track or channel is down,
// or as it goes down, sounds until it lifts. A pedal lifted and pressed again at one tick
// is a change that stops the sound.
void foldPedal(QList<PieceNote>& notes, std::vector<PedalSpan> pedalHeld)
{
    std::sort(pedalHeld.begin(), pedalHeld.end());
    std::vector<PedalSpan> spans; // disjoint, in order
    for (const PedalSpan& span : pedalHeld)
        if (!spans.empty() && span.first < spans.back().second)
            spans.back().second = std::max(spans.back().second, span.second);
        else
            spans.push_back(span);
    for (PieceNote& note : notes)
    {
        const auto after = std::upper_bound(spans.begin(), spans.end(), note.keyEnd,
                                            [](std::int64_t tick, const PedalSpan& span)
                                            { return tick < span.first; });
        if (after != spans.begin() && note.keyEnd < std::prev(after)->second)
            note.soundEnd = std::max(note.soundEnd, std::prev(after)->second);
    }
}

int movedIntoRange(int pitch)
{
    while (pitch < LOWEST_PIECE_NOTE)
        pitch += OCTAVE;
    while (pitch > HIGHEST_PIECE_NOTE)
        pitch -= OCTAVE;
    return pitch;
}

// General MIDI programs 112..119 are percussive (bells, drums, cymbal).
constexpr int FIRST_PERCUSSIVE_PROGRAM = 112;
constexpr int LAST_PERCUSSIVE_PROGRAM = 119;
// The keys of the General MIDI drum kit, and the longest a drum hit's key is held, in
// quarter notes: a part of such keys whose notes are mostly this short is drums.
constexpr int LOWEST_DRUM_KEY = 35;
constexpr int HIGHEST_DRUM_KEY = 81;
constexpr double DRUM_HIT_QUARTERS = 0.0625;
constexpr size_t MIN_DRUM_HITS = 8; // fewer short notes may be a melody's grace notes
// The kit's bass drums, snares, hi-hats and ride: a drum part strikes mostly these, and
// strikes two of them together (kick and hi-hat) far more often than a bass line strikes
// two notes at once.
constexpr std::array<int, 9> KIT_CORE_KEYS{35, 36, 38, 40, 42, 44, 46, 49, 51};
constexpr double KIT_CORE_SHARE = 0.7;
constexpr double KIT_TOGETHER_SHARE = 0.25;

// What a part plays on the drum kit's keys, gathered for every part in one pass over the
// notes: a part with a note off the kit's keys has no entry (it is no drum part).
struct DrumEvidence
{
    std::vector<std::int64_t> lengths;  // key lengths of its notes
    std::size_t core = 0;               // notes on the kit's core keys
    std::map<std::int64_t, int> coreAt; // core keys struck at each tick
};

std::map<int, DrumEvidence> drumEvidence(const QList<PieceNote>& notes)
{
    std::map<int, DrumEvidence> evidence;
    std::map<int, bool> offTheKit;
    for (const PieceNote& note : notes)
    {
        bool& off = offTheKit[note.part];
        off = off || note.pitch < LOWEST_DRUM_KEY || note.pitch > HIGHEST_DRUM_KEY;
        if (off)
            continue;
        DrumEvidence& part = evidence[note.part];
        part.lengths.push_back(note.keyEnd - note.start);
        if (std::find(KIT_CORE_KEYS.begin(), KIT_CORE_KEYS.end(), note.pitch) !=
            KIT_CORE_KEYS.end())
        {
            ++part.core;
            ++part.coreAt[note.start];
        }
    }
    for (const auto& [code, off] : offTheKit)
        if (off)
            evidence.erase(code);
    return evidence;
}

// Drums by what the part plays, never by its name: a percussive program, or hits on the
// drum kit's keys (short ones, or the kit's core keys struck together).
bool drumLike(const PiecePart& part, std::map<int, DrumEvidence>& evidence, int code)
{
    if (part.program >= FIRST_PERCUSSIVE_PROGRAM && part.program <= LAST_PERCUSSIVE_PROGRAM)
        return true;
    const auto found = evidence.find(code);
    if (found == evidence.end() || found->second.lengths.size() < MIN_DRUM_HITS)
        return false;
    std::vector<std::int64_t>& lengths = found->second.lengths;
    std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
    if (lengths[lengths.size() / 2] <= std::lround(DRUM_HIT_QUARTERS * PIECE_PPQ))
        return true;
    const auto& coreAt = found->second.coreAt;
    const auto together =
        std::count_if(coreAt.begin(), coreAt.end(), [](const auto& at) { return at.second > 1; });
    return static_cast<double>(found->second.core) >=
               KIT_CORE_SHARE * static_cast<double>(lengths.size()) &&
           static_cast<double>(together) >= KIT_TOGETHER_SHARE * static_cast<double>(coreAt.size());
}

// Fills piece.parts from `events` (by track, then channel) and marks the chosen ones.
// Returns a problem line or nothing.
std::optional<QString> chooseParts(const PieceEvents& events, const PieceChoice& choice,
                                   Piece& piece, std::vector<int>& chosenCodes)
{
    std::vector<int> codes;
    std::map<int, DrumEvidence> drumLengths = drumEvidence(events.notes);
    for (const auto& [code, part] : events.parts)
    {
        PiecePart listed = part;
        listed.drumLike =
            part.channel != PERCUSSION_CHANNEL + 1 && drumLike(part, drumLengths, code);
        piece.parts.append(listed);
        codes.push_back(code);
    }
    const auto melodic = [](const PiecePart& part)
    { return part.channel != PERCUSSION_CHANNEL + 1 && !part.drumLike; };
    if (choice.parts)
    {
        for (const int number : *choice.parts)
        {
            if (number < 1 || number > piece.parts.size())
                return QStringLiteral("no part %1: the piece has %2 (see --list-parts)")
                    .arg(number)
                    .arg(piece.parts.size());
            PiecePart& part = piece.parts[number - 1];
            if (part.channel == PERCUSSION_CHANNEL + 1)
                return QStringLiteral("part %1 is on channel 10, which is percussion").arg(number);
            part.chosen = true;
        }
    }
    else if (choice.plain)
        for (PiecePart& part : piece.parts)
            part.chosen = part.channel != PERCUSSION_CHANNEL + 1;
    else
        // A pianist playing a band's file plays its tune and its bass as well as its piano.
        for (PiecePart& part : piece.parts)
            part.chosen = melodic(part);
    for (qsizetype i = 0; i < piece.parts.size(); ++i)
        if (piece.parts[i].chosen)
            chosenCodes.push_back(codes[static_cast<size_t>(i)]);
    return std::nullopt;
}

// The notes of the chosen parts, each with its part's index in piece.parts. `chosenCodes`
// are in order, as chooseParts leaves them.
QList<PieceNote> chosenNotes(const PieceEvents& events, const std::vector<int>& chosenCodes)
{
    std::map<int, int> index;
    int i = 0;
    for (const auto& [code, part] : events.parts)
        index[code] = i++;
    QList<PieceNote> notes;
    for (PieceNote note : events.notes)
        if (std::binary_search(chosenCodes.begin(), chosenCodes.end(), note.part))
        {
            note.part = index[note.part];
            notes.append(note);
        }
    return notes;
}

// Ticks of a bar of `meter` at PIECE_PPQ: the denominator is a power of two up to 64.
std::int64_t barTicksOf(Meter meter)
{
    return std::int64_t{4} * PIECE_PPQ * meter.numerator / meter.denominator;
}

// A stretch of the piece in one meter, in ticks at PIECE_PPQ, and where it lies once cut:
// from `cutFrom`, a segment's start, in ticks at the piece's quarterTicks.
struct MeterRegion
{
    std::int64_t from;
    std::int64_t to; // the next region's start, or past every note
    Meter meter;
    bool kept = true;
    std::int64_t cutFrom = 0;
    int segmentsInBar = 1;
};

// The regions of `meters` (by tick) up to `end`, each of a meter's first tick; 4/4 until
// the first.
std::vector<MeterRegion> meterRegions(const std::vector<std::pair<std::int64_t, Meter>>& meters,
                                      std::int64_t end)
{
    std::vector<MeterRegion> regions{{0, end, Meter{}}};
    for (const auto& [tick, meter] : meters)
    {
        if (tick >= end)
            break;
        if (tick <= regions.back().from)
            regions.back().meter = meter;
        else
        {
            regions.back().to = tick;
            regions.push_back({tick, end, meter});
        }
    }
    return regions;
}

// The meter that is in force over most of `regions`, the earlier where two tie.
Meter mainMeter(const std::vector<MeterRegion>& regions)
{
    std::vector<std::pair<Meter, std::int64_t>> spans;
    for (const MeterRegion& region : regions)
    {
        auto known = std::find_if(spans.begin(), spans.end(),
                                  [&](const auto& span) { return span.first == region.meter; });
        if (known == spans.end())
            spans.push_back({region.meter, 0});
        known = std::find_if(spans.begin(), spans.end(),
                             [&](const auto& span) { return span.first == region.meter; });
        known->second += region.to - region.from;
    }
    return std::max_element(spans.begin(), spans.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

std::int64_t scaledTick(std::int64_t tick, int quarterTicks)
{
    return (tick * quarterTicks + PIECE_PPQ / 2) / PIECE_PPQ;
}

// Where the piece's regions go once cut at `quarterTicks`: a pickup bar in a meter of its
// own and bars whose segments would be of another length are left out, and each kept
// region starts a segment.
void placeRegions(std::vector<MeterRegion>& regions, Meter main, int quarterTicks)
{
    const MeterRegion& first = regions.front();
    if (regions.size() > 1 && !(first.meter == main) &&
        first.to - first.from <= barTicksOf(first.meter) &&
        first.to - first.from < barTicksOf(main))
        regions.front().kept = false;
    std::int64_t cut = 0;
    for (MeterRegion& region : regions)
    {
        region.kept = region.kept && quarterTicksFor(region.meter) == quarterTicks;
        if (!region.kept)
            continue;
        region.cutFrom = cut;
        region.segmentsInBar =
            std::max<int>(1, static_cast<int>(scaledTick(barTicksOf(region.meter), quarterTicks) /
                                              SEGMENT_TICKS));
        const std::int64_t cutTo = cut + scaledTick(region.to - region.from, quarterTicks);
        cut = (cutTo + SEGMENT_TICKS - 1) / SEGMENT_TICKS * SEGMENT_TICKS;
    }
}

// The region that holds `tick`.
const MeterRegion& regionAt(const std::vector<MeterRegion>& regions, std::int64_t tick)
{
    auto after = std::upper_bound(regions.begin(), regions.end(), tick,
                                  [](std::int64_t t, const MeterRegion& r) { return t < r.from; });
    return after == regions.begin() ? regions.front() : *std::prev(after);
}

std::int64_t cutTick(const MeterRegion& region, std::int64_t tick, int quarterTicks)
{
    return region.cutFrom + scaledTick(tick - region.from, quarterTicks);
}

// Cuts the notes and tempos (ticks at PIECE_PPQ) by the regions: times move to
// `quarterTicks` a quarter note within their region, a note struck in a region left out
// goes, and a tempo change there takes effect where the next kept region starts. Returns
// the notes left out.
int cutByRegions(const std::vector<MeterRegion>& regions, int quarterTicks, QList<PieceNote>& notes,
                 QList<TempoChange>& tempos)
{
    QList<PieceNote> kept;
    kept.reserve(notes.size());
    for (PieceNote note : notes)
    {
        const MeterRegion& region = regionAt(regions, note.start);
        if (!region.kept)
            continue;
        note.start = cutTick(region, note.start, quarterTicks);
        note.keyEnd = std::max(cutTick(region, note.keyEnd, quarterTicks), note.start + 1);
        note.soundEnd = std::max(cutTick(region, note.soundEnd, quarterTicks), note.keyEnd);
        kept.append(note);
    }
    const auto left = static_cast<int>(notes.size() - kept.size());
    notes = std::move(kept);
    for (TempoChange& tempo : tempos)
    {
        auto region =
            std::find_if(regions.begin(), regions.end(),
                         [&](const MeterRegion& r) { return r.kept && r.to > tempo.tick; });
        if (region == regions.end())
            region = std::prev(regions.end());
        tempo.tick = region->kept && tempo.tick >= region->from
                         ? cutTick(*region, tempo.tick, quarterTicks)
                         : region->cutFrom;
    }
    return left;
}

// Each segment's place in its bar, over `halfBars` segments.
QList<BarPlace> barPlacesOf(const std::vector<MeterRegion>& regions, std::int64_t halfBars)
{
    QList<BarPlace> places(halfBars);
    for (auto region = regions.rbegin(); region != regions.rend(); ++region)
    {
        if (!region->kept)
            continue;
        for (std::int64_t k = region->cutFrom / SEGMENT_TICKS; k < halfBars; ++k)
        {
            const auto inRegion = static_cast<int>(k - region->cutFrom / SEGMENT_TICKS);
            places[k] = {inRegion % region->segmentsInBar, region->segmentsInBar};
        }
        halfBars = std::min(halfBars, region->cutFrom / SEGMENT_TICKS);
    }
    return places;
}

// A humanised chord struck a little before a segment's start belongs to that segment: a
// note up to `early` ticks before it, still held `early` ticks after it, moves to it when
// another note is struck within `early` ticks after it. Returns the notes moved; `notes`
// stay ordered by start.
int moveEarlyNotes(QList<PieceNote>& notes, std::int64_t early)
{
    if (notes.isEmpty() || early <= 0)
        return 0;
    // The segments with a note struck at their start, in order: as many as there are notes
    // at most, however far apart their ticks lie.
    std::vector<std::int64_t> struckAtStart;
    for (const PieceNote& note : notes)
        if (note.start % SEGMENT_TICKS < early &&
            (struckAtStart.empty() || struckAtStart.back() != note.start / SEGMENT_TICKS))
            struckAtStart.push_back(note.start / SEGMENT_TICKS);
    int moved = 0;
    for (PieceNote& note : notes)
    {
        const std::int64_t next = (note.start / SEGMENT_TICKS + 1) * SEGMENT_TICKS;
        if (next - note.start <= early && note.keyEnd >= next + early &&
            std::binary_search(struckAtStart.begin(), struckAtStart.end(), next / SEGMENT_TICKS))
        {
            note.start = next;
            ++moved;
        }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    return moved;
}
} // namespace

std::optional<QString> readPiece(const QByteArray& bytes, Piece& piece, const PieceChoice& choice)
{
    piece = Piece{};
    if (bytes.size() > MAX_PIECE_BYTES)
        return QStringLiteral("larger than %1 bytes, the most this program reads")
            .arg(MAX_PIECE_BYTES);
    const MidiBytes file = midiBytes(bytes);
    std::vector<MidiChunk> tracks;
    if (auto problem = readLayout(file, piece.division, tracks))
        return problem;

    PieceEvents events;
    for (size_t t = 0; t < tracks.size(); ++t)
        if (auto problem =
                readTrack(file, tracks[t], static_cast<int>(t) + 1, piece.division, events))
            return problem;
    std::vector<int> chosenCodes;
    if (auto problem = chooseParts(events, choice, piece, chosenCodes))
        return problem;
    QList<PieceNote> notes = chosenNotes(events, chosenCodes);
    if (notes.isEmpty())
    {
        if (events.notes.isEmpty())
            return QStringLiteral("no notes");
        const bool percussionOnly = std::all_of(piece.parts.begin(), piece.parts.end(),
                                                [](const PiecePart& part)
                                                { return part.channel == PERCUSSION_CHANNEL + 1; });
        return percussionOnly
                   ? QStringLiteral("no notes outside channel 10 (percussion), which is not used")
                   : QStringLiteral("no notes in the parts chosen (see --list-parts)");
    }

    foldPedal(notes, std::move(events.pedalHeld));
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    std::stable_sort(events.tempos.begin(), events.tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    std::stable_sort(events.meters.begin(), events.meters.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    piece.meterWritten = !events.meters.empty();
    if (piece.meterWritten)
        piece.meter = events.meters.front().second;
    piece.keySignature = events.keySignature;
    // The file's own ticks, for a message.
    const auto fileTick = [&](std::int64_t tick)
    { return (tick * piece.division + PIECE_PPQ / 2) / PIECE_PPQ; };
    const std::int64_t lastStart = notes.last().start;
    std::vector<MeterRegion> regions;
    if (!choice.plain)
    {
        regions = meterRegions(events.meters, lastStart + 1);
        piece.meter = mainMeter(regions);
        piece.quarterTicks = quarterTicksFor(piece.meter);
        placeRegions(regions, piece.meter, piece.quarterTicks);
        piece.skippedNotes = cutByRegions(regions, piece.quarterTicks, notes, events.tempos);
        if (notes.isEmpty())
            return QStringLiteral("no notes in bars of %1/%2, the meter of most of the piece")
                .arg(piece.meter.numerator)
                .arg(piece.meter.denominator);
        piece.earlyNotes =
            moveEarlyNotes(notes, std::llround(EARLY_NOTE_QUARTERS * piece.quarterTicks));
    }
    piece.tempos = events.tempos;
    if (notes.last().start >= LAST_PIECE_TICK)
        return QStringLiteral("too long: a note starts at tick %1 (at %2 per quarter note), "
                              "beyond the %3 segments of %4 quarter notes a piece may span")
            .arg(fileTick(lastStart))
            .arg(piece.division)
            .arg(LAST_PIECE_TICK / SEGMENT_TICKS)
            .arg(static_cast<double>(SEGMENT_TICKS) / piece.quarterTicks);
    for (PieceNote& note : notes)
    {
        const int moved = movedIntoRange(note.pitch);
        piece.movedNotes += moved != note.pitch;
        note.pitch = moved;
        note.keyEnd = std::min(note.keyEnd, LAST_PIECE_TICK);
        note.soundEnd = std::min(note.soundEnd, LAST_PIECE_TICK);
    }
    joinUnisons(notes);

    piece.halfBars = notes.last().start / SEGMENT_TICKS + 1;
    if (piece.halfBars < MIN_HALF_BARS)
        return QStringLiteral("too short: its notes start within %1 segment%2 of %3 quarter "
                              "notes (%4 ticks each at the file's %5 per quarter note); at "
                              "least %6 are needed")
            .arg(piece.halfBars)
            .arg(piece.halfBars == 1 ? "" : "s")
            .arg(static_cast<double>(SEGMENT_TICKS) / piece.quarterTicks)
            .arg(static_cast<double>(SEGMENT_TICKS) * piece.division / piece.quarterTicks)
            .arg(piece.division)
            .arg(MIN_HALF_BARS);
    if (!choice.plain)
        piece.barPlaces = barPlacesOf(regions, piece.halfBars);
    piece.notes = std::move(notes);
    return std::nullopt;
}

int quarterTicksFor(Meter meter)
{
    // A bar of numerator units of 4 / denominator quarter notes.
    const int barUnits4 = 4 * meter.numerator; // quarters x denominator
    if (barUnits4 == 2 * meter.denominator || barUnits4 == 4 * meter.denominator)
        return PIECE_PPQ;
    int units = meter.numerator;
    while (4 * units > 3 * meter.denominator && units % 2 == 0)
        units /= 2;
    if (4 * units > 3 * meter.denominator && units % 3 == 0)
        units = 3;
    const int numerator = SEGMENT_TICKS * meter.denominator;
    // A bar of seven or eleven units cannot be halved or cut in thirds: a segment is a unit.
    if (numerator % (4 * units) != 0)
        units = 1;
    return numerator / (4 * units);
}

int segmentsPerBar(const Piece& piece)
{
    const double barTicks =
        4.0 * piece.meter.numerator / piece.meter.denominator * piece.quarterTicks;
    return std::max(1, static_cast<int>(std::lround(barTicks / SEGMENT_TICKS)));
}

int meanMicrosecondsPerQuarter(const Piece& piece)
{
    const std::int64_t end = std::max<std::int64_t>(1, piece.halfBars * SEGMENT_TICKS);
    double microseconds = 0;
    std::int64_t from = 0;
    int tempo = DEFAULT_MICROSECONDS_PER_QUARTER;
    for (const TempoChange& change : piece.tempos)
    {
        const std::int64_t to = std::clamp<std::int64_t>(change.tick, 0, end);
        microseconds += static_cast<double>(tempo) * static_cast<double>(to - from);
        from = std::max(from, to);
        tempo = change.microsecondsPerQuarter;
    }
    microseconds += static_cast<double>(tempo) * static_cast<double>(end - from);
    return static_cast<int>(std::lround(microseconds / static_cast<double>(end)));
}

QByteArray pieceImage(const Piece& piece, bool foldPedal,
                      const std::vector<std::int64_t>& harmonyChanges)
{
    juce::MidiMessageSequence sequence;
    for (const PieceNote& note : piece.notes)
    {
        // The pedal is lifted before each segment's end, so that nothing of a segment sounds
        // into whatever segment comes to follow it even when the run's timing loosens it,
        // and where the harmony changes inside it.
        const std::int64_t segmentEnd = (note.start / SEGMENT_TICKS + 1) * SEGMENT_TICKS;
        std::int64_t pedalEnd = std::max(note.start + 1, segmentEnd - PEDAL_LIFT_TICKS);
        const auto change =
            std::upper_bound(harmonyChanges.begin(), harmonyChanges.end(), note.start);
        if (change != harmonyChanges.end() && *change < segmentEnd)
            pedalEnd = std::min(
                pedalEnd, std::max({*change - PEDAL_LIFT_TICKS, note.keyEnd, note.start + 1}));
        const auto end =
            static_cast<double>(foldPedal ? std::min(note.soundEnd, pedalEnd) : note.keyEnd);
        sequence.addEvent(
            juce::MidiMessage::noteOn(1, note.pitch, static_cast<juce::uint8>(note.velocity)),
            static_cast<double>(note.start));
        sequence.addEvent(juce::MidiMessage::noteOff(1, note.pitch), end);
    }
    return serialiseMidiFile(sequence);
}

std::optional<QString> readFileBytes(const char* path, qint64 limit, QByteArray& bytes)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open: %1").arg(file.errorString());
    bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read: %1").arg(file.errorString());
    return std::nullopt;
}

std::optional<QString> readPieceFile(const char* path, Piece& piece, const PieceChoice& choice)
{
    QByteArray bytes;
    if (auto problem = readFileBytes(path, MAX_PIECE_BYTES, bytes))
        return problem;
    return readPiece(bytes, piece, choice);
}

std::optional<QList<int>> parsePartList(const QString& text)
{
    QList<int> parts;
    for (const QString& item : text.split(QLatin1Char(',')))
    {
        bool ok = false;
        const int number = item.toInt(&ok);
        if (!ok || number < 1 || item.trimmed() != item || item.startsWith(QLatin1Char('+')))
            return std::nullopt;
        parts.append(number);
    }
    return parts;
}

QString partListing(const Piece& piece)
{
    QStringList lines{QStringLiteral("part track channel program notes  name")};
    for (qsizetype i = 0; i < piece.parts.size(); ++i)
    {
        const PiecePart& part = piece.parts[i];
        const QString use = part.chosen                              ? QStringLiteral("read")
                            : part.channel == PERCUSSION_CHANNEL + 1 ? QStringLiteral("percussion")
                            : part.drumLike                          ? QStringLiteral("drum-like")
                                                                     : QStringLiteral("not chosen");
        lines.append(
            QStringLiteral("%1 %2 %3 %4 %5  %6 (%7)")
                .arg(i + 1, 4)
                .arg(part.track, 5)
                .arg(part.channel, 7)
                .arg(part.program < 0 ? QStringLiteral("-") : QString::number(part.program), 7)
                .arg(part.notes, 5)
                .arg(part.name.isEmpty() ? QStringLiteral("(no name)") : part.name, use));
    }
    return lines.join(QLatin1Char('\n'));
}

QString drumPartsNotice(const Piece& piece)
{
    QStringList left;
    for (qsizetype i = 0; i < piece.parts.size(); ++i)
        if (piece.parts[i].drumLike && !piece.parts[i].chosen)
            left.append(QStringLiteral("%1 (track %2, channel %3%4)")
                            .arg(i + 1)
                            .arg(piece.parts[i].track)
                            .arg(piece.parts[i].channel)
                            .arg(piece.parts[i].name.isEmpty()
                                     ? QString()
                                     : QStringLiteral(", ") + piece.parts[i].name));
    if (left.isEmpty())
        return {};
    return QStringLiteral("left out part%1 %2 as drums; --parts takes %3 back")
        .arg(left.size() == 1 ? "" : "s", left.join(QStringLiteral(", ")),
             left.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}
