#include "piece_input.h"

#include "corpus/segment_table.h"
#include "output/midi_output.h"

#include <QFile>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{
constexpr qsizetype HEADER_CHUNK_BYTES = 14; // "MThd", length, format, tracks, division
constexpr qsizetype CHUNK_HEADER_BYTES = 8;  // type and length
constexpr int SUSTAIN_PEDAL = 64;
constexpr int PEDAL_DOWN = 64; // controller values from here up hold the pedal down
constexpr int NOTE_NUMBERS = 128;
constexpr int CHANNELS = 16;
constexpr int OCTAVE = 12;

// The latest tick a note may reach: past it the generator's segment starts would leave
// the signed 32-bit range however short the run.
constexpr std::int64_t LAST_PIECE_TICK = 1'000'000LL * SEGMENT_TICKS;

std::uint32_t bigEndianAt(const QByteArray& bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Ticks from the pedal going down to its lifting.
using PedalSpan = std::pair<std::int64_t, std::int64_t>;

// A note-on waiting for its release, and the pedal of one channel, while a track is read.
struct TrackState
{
    std::array<std::array<int, NOTE_NUMBERS>, CHANNELS> open; // index into notes, or -1
    std::array<std::int64_t, CHANNELS> pedalDownSince;        // -1 while up
};

// Ticks of the file rescaled to PIECE_PPQ, to the nearest tick, halves upward.
std::int64_t rescaled(std::int64_t tick, int division)
{
    return (tick * PIECE_PPQ + division / 2) / division;
}

// Where a track's bytes are read: the chunk's span in the file and the reading position.
struct TrackReader
{
    const QByteArray& bytes;
    qsizetype at;
    qsizetype end;
    int track; // counted from 1 for messages

    QString cutOff() const
    {
        return QStringLiteral("cut off: an event of track %1 runs past its chunk's end at byte %2")
            .arg(track)
            .arg(end);
    }

    std::optional<std::uint32_t> variableLength()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (at >= end)
                return std::nullopt;
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// Reads one track chunk's events into `notes` (times rescaled, soundEnd still keyEnd),
// closing notes never released at the track's last event, and its pedal's spans into
// `pedalHeld`. Returns a problem line or nothing.
std::optional<QString> readTrack(TrackReader reader, int division, QList<PieceNote>& notes,
                                 std::vector<PedalSpan>& pedalHeld, int& skippedPercussion)
{
    TrackState state;
    for (auto& channel : state.open)
        channel.fill(-1);
    state.pedalDownSince.fill(-1);
    QList<PieceNote> trackNotes;

    std::int64_t tick = 0;
    unsigned char runningStatus = 0;
    while (reader.at < reader.end)
    {
        const auto delta = reader.variableLength();
        if (!delta)
            return reader.cutOff();
        tick += *delta;
        if (reader.at >= reader.end)
            return reader.cutOff();
        auto status = static_cast<unsigned char>(reader.bytes[reader.at]);
        if (status >= 0x80)
            ++reader.at;
        else if (runningStatus != 0)
            status = runningStatus;
        else
            return QStringLiteral("not a MIDI event at byte %1 of track %2 (a data byte with no "
                                  "status before it)")
                .arg(reader.at)
                .arg(reader.track);

        if (status == 0xFF || status == 0xF0 || status == 0xF7)
        {
            if (status == 0xFF && reader.at++ >= reader.end)
                return reader.cutOff();
            const auto length = reader.variableLength();
            if (!length || *length > static_cast<std::uint32_t>(reader.end - reader.at))
                return reader.cutOff();
            reader.at += *length;
            continue;
        }
        if (status > 0xF0)
            return QStringLiteral("not a MIDI file event at byte %1 of track %2 (status %3)")
                .arg(reader.at - 1)
                .arg(reader.track)
                .arg(status, 2, 16, QLatin1Char('0'));
        runningStatus = status;
        const int kind = status & 0xF0;
        const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (reader.end - reader.at < dataBytes)
            return reader.cutOff();
        const int first = static_cast<unsigned char>(reader.bytes[reader.at]) & 0x7F;
        const int second =
            dataBytes == 2 ? static_cast<unsigned char>(reader.bytes[reader.at + 1]) & 0x7F : 0;
        reader.at += dataBytes;

        const int channel = status & 0x0F;
        const std::int64_t time = rescaled(tick, division);
        if (kind == 0xB0 && first == SUSTAIN_PEDAL && channel != PERCUSSION_CHANNEL)
        {
            std::int64_t& since = state.pedalDownSince[static_cast<size_t>(channel)];
            if (second >= PEDAL_DOWN && since < 0)
                since = time;
            else if (second < PEDAL_DOWN && since >= 0)
            {
                pedalHeld.push_back({since, time});
                since = -1;
            }
            continue;
        }
        if (kind != 0x80 && kind != 0x90)
            continue;
        if (channel == PERCUSSION_CHANNEL)
        {
            skippedPercussion += kind == 0x90 && second > 0;
            continue;
        }
        int& open = state.open[static_cast<size_t>(channel)][static_cast<size_t>(first)];
        if (open >= 0)
            trackNotes[open].keyEnd = time;
        open = -1;
        if (kind == 0x90 && second > 0)
        {
            open = static_cast<int>(trackNotes.size());
            trackNotes.append({time, -1, -1, first, second});
        }
    }

    const std::int64_t trackEnd = rescaled(tick, division);
    for (const std::int64_t since : state.pedalDownSince)
        if (since >= 0)
            pedalHeld.push_back({since, trackEnd});
    for (PieceNote& note : trackNotes)
    {
        if (note.keyEnd < 0)
            note.keyEnd = trackEnd;
        note.keyEnd = std::max(note.keyEnd, note.start + 1);
        note.soundEnd = note.keyEnd;
        notes.append(note);
    }
    return std::nullopt;
}

// Chunk layout: the header, then chunks whose lengths must fit the file. Returns a problem
// line or nothing; on success `division` and the track chunks' spans are filled in.
std::optional<QString> readLayout(const QByteArray& bytes, int& division,
                                  std::vector<std::pair<qsizetype, qsizetype>>& tracks)
{
    if (bytes.size() < 4 || !bytes.startsWith("MThd"))
        return QStringLiteral("not a Standard MIDI File (it does not begin with \"MThd\")");
    if (bytes.size() < HEADER_CHUNK_BYTES)
        return QStringLiteral("cut off in the header chunk at byte %1").arg(bytes.size());
    const std::uint32_t headerLength = bigEndianAt(bytes, 4, 4);
    if (headerLength < 6 || headerLength > static_cast<std::uint32_t>(bytes.size() - 8))
        return QStringLiteral("cut off: the header chunk declares %1 bytes at byte 4")
            .arg(headerLength);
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

    qsizetype at = 8 + static_cast<qsizetype>(headerLength);
    while (tracks.size() < declaredTracks)
    {
        if (bytes.size() - at < CHUNK_HEADER_BYTES)
            return QStringLiteral("cut off at byte %1: the header announces %2 tracks, %3 found")
                .arg(bytes.size())
                .arg(declaredTracks)
                .arg(tracks.size());
        const std::uint32_t length = bigEndianAt(bytes, at + 4, 4);
        const qsizetype body = at + CHUNK_HEADER_BYTES;
        if (length > static_cast<std::uint32_t>(bytes.size() - body))
            return QStringLiteral("cut off: the chunk at byte %1 declares %2 bytes, %3 follow")
                .arg(at)
                .arg(length)
                .arg(bytes.size() - body);
        // Chunks of other types are skipped, as the file format asks of readers.
        if (bytes.mid(at, 4) == "MTrk")
            tracks.push_back({body, body + static_cast<qsizetype>(length)});
        at = body + static_cast<qsizetype>(length);
    }
    // Track chunks past the announced count would be left unread without a word, and their
    // notes with them.
    qsizetype unannounced = 0;
    while (bytes.size() - at >= CHUNK_HEADER_BYTES)
    {
        const std::uint32_t length = bigEndianAt(bytes, at + 4, 4);
        const qsizetype body = at + CHUNK_HEADER_BYTES;
        if (length > static_cast<std::uint32_t>(bytes.size() - body))
            break;
        if (bytes.mid(at, 4) == "MTrk")
            ++unannounced;
        at = body + static_cast<qsizetype>(length);
    }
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
} // namespace

std::optional<QString> readPiece(const QByteArray& bytes, Piece& piece)
{
    piece = Piece{};
    if (bytes.size() > MAX_PIECE_BYTES)
        return QStringLiteral("larger than %1 bytes, the most this program reads")
            .arg(MAX_PIECE_BYTES);
    std::vector<std::pair<qsizetype, qsizetype>> tracks;
    if (auto problem = readLayout(bytes, piece.division, tracks))
        return problem;

    QList<PieceNote> notes;
    std::vector<PedalSpan> pedalHeld;
    int skippedPercussion = 0;
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        TrackReader reader{bytes, tracks[t].first, tracks[t].second, static_cast<int>(t) + 1};
        if (auto problem = readTrack(reader, piece.division, notes, pedalHeld, skippedPercussion))
            return problem;
    }
    if (notes.isEmpty())
        return skippedPercussion > 0
                   ? QStringLiteral("no notes outside channel 10 (percussion), which is not used")
                   : QStringLiteral("no notes");

    foldPedal(notes, std::move(pedalHeld));
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    if (notes.last().start >= LAST_PIECE_TICK)
        return QStringLiteral("too long: a note starts at tick %1 (at %2 per quarter note), "
                              "beyond the %3 half-bars a piece may span")
            .arg(notes.last().start)
            .arg(PIECE_PPQ)
            .arg(LAST_PIECE_TICK / SEGMENT_TICKS);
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
        return QStringLiteral("too short: its notes start within %1 half-bar%2 (%3 ticks each "
                              "at %4 per quarter note); at least %5 are needed")
            .arg(piece.halfBars)
            .arg(piece.halfBars == 1 ? "" : "s")
            .arg(SEGMENT_TICKS)
            .arg(PIECE_PPQ)
            .arg(MIN_HALF_BARS);
    piece.notes = std::move(notes);
    return std::nullopt;
}

QByteArray pieceImage(const Piece& piece, bool foldPedal)
{
    juce::MidiMessageSequence sequence;
    for (const PieceNote& note : piece.notes)
    {
        const auto end = static_cast<double>(foldPedal ? note.soundEnd : note.keyEnd);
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

std::optional<QString> readPieceFile(const char* path, Piece& piece)
{
    QByteArray bytes;
    if (auto problem = readFileBytes(path, MAX_PIECE_BYTES, bytes))
        return problem;
    return readPiece(bytes, piece);
}
