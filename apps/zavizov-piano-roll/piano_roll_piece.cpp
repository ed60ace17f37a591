/*
 * A Standard MIDI File is parsed into a RollPiece. readTracks walks the file's chunks and hands
 * each track to collectTrack, which appends its notes, markers, tempos and meters to the one
 * piece. readRollPiece then orders each list by tick and gives tempos and meters a default first
 * entry when none lies at tick 0. Hands come from track names only when every track holding notes
 * is named for one; otherwise shareHands splits each group of notes struck together by register.
 * secondsAtTick and barStartTicks rely on those ordered lists and their entry at tick 0.
 */
#include "piano_roll_piece.h"

#include "midi/midi_events.h"
#include "output/midi_output.h"
#include "output/midi_sequence_reading.h"
#include "piece/hand_split.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace
{
constexpr int QUARTERS_PER_WHOLE_NOTE = 4;
constexpr double MICROSECONDS_PER_SECOND = 1.0e6;
// These are the meta event types of a Standard MIDI File: 3 is a track name and 6 is a marker.
constexpr int TRACK_NAME = 3;
constexpr int MARKER = 6;
// A player's chord is struck over a moment rather than at one tick: notes that start
// within a 64th note (in quarter notes) of the first count as struck with it.
constexpr double STRUCK_TOGETHER_QUARTERS = 1.0 / 16.0;

QString textOf(const juce::MidiMessage& message)
{
    return QString::fromUtf8(message.getTextFromTextMetaEvent().toRawUTF8());
}

// The hand a track is named for, if any.
std::optional<Hand> handOfTrack(const juce::MidiMessageSequence& track)
{
    // Only the first track name decides, and "right" is tested first: "Right and Left" gives
    // Right, and "Piano" gives no hand.
    for (const auto* holder : track)
    {
        const auto& message = holder->message;
        if (!message.isTextMetaEvent() || message.getMetaEventType() != TRACK_NAME)
            continue;
        const QString name = textOf(message);
        if (name.contains(QLatin1String("right"), Qt::CaseInsensitive))
            return Hand::Right;
        if (name.contains(QLatin1String("left"), Qt::CaseInsensitive))
            return Hand::Left;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> tempoOf(const juce::MidiMessage& message)
{
    if (!message.isTempoMetaEvent() || message.getMetaEventLength() < 3)
        return std::nullopt;
    const auto* data = message.getMetaEventData();
    // The tempo's three data bytes form one big-endian number. For example, 07 A1 20 is 500000 µs
    // per quarter.
    const int microseconds = (data[0] << 16) | (data[1] << 8) | data[2];
    // A zero tempo would stop time; such an event is ignored.
    if (microseconds <= 0)
        return std::nullopt;
    return microseconds;
}

std::optional<MeterChange> meterOf(const juce::MidiMessage& message)
{
    if (!message.isTimeSignatureMetaEvent() || message.getMetaEventLength() < 2)
        return std::nullopt;
    int numerator = 0;
    int denominator = 0;
    message.getTimeSignatureInfo(numerator, denominator);
    if (numerator < 1 || denominator < 1)
        return std::nullopt;
    return MeterChange{message.getTimeStamp(), numerator, denominator};
}

void collectTrack(const juce::MidiMessageSequence& track, Hand hand, RollPiece& piece)
{
    const double trackEnd = track.getEndTime();
    piece.endTick = std::max(piece.endTick, trackEnd);

    for (const auto* holder : track)
    {
        const auto& message = holder->message;
        if (message.isNoteOn())
        {
            // A note-on left without a matching note-off lasts to its track's end. The std::max
            // keeps a note's end from falling before its start.
            const double end = holder->noteOffObject != nullptr
                                   ? holder->noteOffObject->message.getTimeStamp()
                                   : trackEnd;
            piece.notes.push_back({message.getTimeStamp(), std::max(end, message.getTimeStamp()),
                                   message.getNoteNumber(), message.getVelocity(),
                                   message.getChannel(), hand});
        }
        else if (message.isTextMetaEvent() && message.getMetaEventType() == MARKER)
        {
            piece.markers.push_back({message.getTimeStamp(), textOf(message)});
        }
        else if (const auto tempo = tempoOf(message))
        {
            piece.tempos.push_back({message.getTimeStamp(), *tempo});
        }
        else if (const auto meter = meterOf(message))
        {
            piece.meters.push_back(*meter);
        }
    }
}

template <typename Change> void orderAndStartAtZero(std::vector<Change>& changes)
{
    // The sort is stable, so changes at the same tick keep the order in which tracks were read.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.tick < b.tick; });
    // The inserted default makes index 0 cover tick 0. barStartTicks reads meters[0] without
    // testing for an empty list.
    if (changes.empty() || changes.front().tick > 0.0)
        changes.insert(changes.begin(), Change{});
}

double ticksPerBar(const RollPiece& piece, const MeterChange& meter)
{
    // For example, at 480 ticks per quarter, 3/4 gives 480·4·3/4 = 1440 ticks, and 6/8 also gives
    // 1440.
    return static_cast<double>(piece.ticksPerQuarter) * QUARTERS_PER_WHOLE_NOTE * meter.numerator /
           meter.denominator;
}
// Reads the header and every track chunk of `bytes`, handing each track to `use` in turn,
// in time linear in the file's size. The header's count covers chunks of every type, and
// nothing may follow the last of them. False, with `*problem` set where a reason beyond
// "not a Standard MIDI File" is worth giving, when the bytes are no such file.
template <typename Use>
bool readTracks(const QByteArray& bytes, int& timeFormat, QString* problem, Use&& use)
{
    const MidiBytes midi{reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size())};
    // A short or wrongly tagged start returns false with no problem set, so the caller calls the
    // bytes no Standard MIDI File.
    if (midi.size() < MIDI_HEADER_CHUNK_BYTES ||
        std::string_view(reinterpret_cast<const char*>(midi.data()), 4) != "MThd")
        return false;
    const MidiChunk header = *chunkAt(midi, 0);
    if (header.length < 6 || !header.fitsIn(midi))
        return false;
    // The track count and time division sit at fixed offsets in the header: bytes 10–11 and 12–13.
    const std::uint32_t chunks = bigEndianAt(midi, 10, 2);
    const std::uint32_t division = bigEndianAt(midi, 12, 2);
    // A division with its top bit set counts SMPTE frames rather than quarter notes.
    if ((division & 0x8000) != 0 || division == 0)
    {
        // The high byte holds the frame rate negated in two's complement, so 256 minus it gives
        // the rate. For example, 0xE7 gives 25.
        if (problem != nullptr && division != 0)
            *problem = QStringLiteral("SMPTE time division (%1 frames per second); only files "
                                      "timed in ticks per quarter note are drawn")
                           .arg(256 - (division >> 8));
        return false;
    }
    timeFormat = static_cast<int>(division);
    std::size_t at = header.end();
    // Chunks that are not MTrk are passed over but still counted against the header's number.
    for (std::uint32_t c = 0; c < chunks; ++c)
    {
        const std::optional<MidiChunk> chunk = chunkAt(midi, at);
        if (!chunk || !chunk->fitsIn(midi))
            return false;
        if (chunk->type == "MTrk")
        {
            juce::MidiMessageSequence track = readTrackSequence(midi, *chunk);
            updateMatchedPairs(track);
            use(track);
        }
        at = chunk->end();
    }
    // Bytes left after the counted chunks make the whole file invalid.
    return at == midi.size();
}
} // namespace

std::optional<RollPiece> readRollPiece(const QByteArray& bytes, QString* problem)
{
    RollPiece piece;
    // This starts true and is cleared by any track that adds notes without being named for a hand.
    // Tracks with no notes, such as tempo tracks, never clear it.
    piece.handsFromTracks = true;
    const auto collect = [&](const juce::MidiMessageSequence& track)
    {
        const auto hand = handOfTrack(track);
        const std::size_t notesBefore = piece.notes.size();
        // Notes of an unnamed track are marked Right for now; shareHands reassigns them below.
        collectTrack(track, hand.value_or(Hand::Right), piece);
        if (piece.notes.size() > notesBefore && !hand)
            piece.handsFromTracks = false;
    };
    if (!readTracks(bytes, piece.ticksPerQuarter, problem, collect))
        return std::nullopt;

    std::stable_sort(piece.notes.begin(), piece.notes.end(),
                     [](const RollNote& a, const RollNote& b)
                     { return a.startTick < b.startTick; });
    std::stable_sort(piece.markers.begin(), piece.markers.end(),
                     [](const RollMarker& a, const RollMarker& b) { return a.tick < b.tick; });
    orderAndStartAtZero(piece.tempos);
    orderAndStartAtZero(piece.meters);
    // A piece with no notes is also marked as not split by tracks, and shareHands then has nothing
    // to do.
    if (!piece.handsFromTracks || piece.notes.empty())
    {
        piece.handsFromTracks = false;
        shareHands(piece);
    }
    return piece;
}

void shareHands(RollPiece& piece)
{
    // This converts the window to ticks, e.g. 30 at 480 ticks per quarter.
    const double together = STRUCK_TOGETHER_QUARTERS * piece.ticksPerQuarter;
    std::vector<RollNote*> struck;
    std::vector<int> pitches;
    std::size_t first = 0;
    // Each group starts at the earliest note not yet taken and measures from that note, not from
    // its neighbour. Notes start in order here. For example, with a window of 30, starts 0, 20 and
    // 40 make the groups {0, 20} and {40}.
    while (first < piece.notes.size())
    {
        struck.clear();
        for (std::size_t i = first;
             i < piece.notes.size() &&
             piece.notes[i].startTick - piece.notes[first].startTick <= together;
             ++i)
            struck.push_back(&piece.notes[i]);
        first += struck.size();
        // Only the pointers are sorted, lowest pitch first, so the first leftCount notes of a
        // group go to the left hand. piece.notes keeps its order by start.
        std::sort(struck.begin(), struck.end(),
                  [](const RollNote* a, const RollNote* b)
                  { return a->noteNumber < b->noteNumber; });
        pitches.clear();
        for (const RollNote* note : struck)
            pitches.push_back(note->noteNumber);
        const std::size_t left = splitHands(pitches).leftCount;
        for (std::size_t i = 0; i < struck.size(); ++i)
            struck[i]->hand = i < left ? Hand::Left : Hand::Right;
    }
}

double secondsAtTick(const RollPiece& piece, double tick)
{
    // Time is summed tempo span by tempo span up to `tick`. For example, at 480 ticks per quarter
    // and 500000 µs per quarter from 0, tick 960 gives 960·500000/(10⁶·480) = 1.0 s.
    double seconds = 0.0;
    for (std::size_t i = 0; i < piece.tempos.size(); ++i)
    {
        const double from = piece.tempos[i].tick;
        // Tempos at or after `tick` add nothing, so a tick of 0 or less gives 0 seconds.
        if (from >= tick)
            break;
        const double until =
            i + 1 < piece.tempos.size() ? std::min(piece.tempos[i + 1].tick, tick) : tick;
        seconds += (until - from) * piece.tempos[i].microsecondsPerQuarter /
                   (MICROSECONDS_PER_SECOND * piece.ticksPerQuarter);
    }
    return seconds;
}

std::vector<double> barStartTicks(const RollPiece& piece)
{
    std::vector<double> bars;
    std::size_t meterIndex = 0;
    double tick = 0.0;
    // Bars start until one would start at or past endTick, so the last bar reaches the end. An
    // empty piece, whose end is 0, has no bars.
    while (tick < piece.endTick && bars.size() < MAX_BAR_LINES)
    {
        // This moves on to the last meter starting at or before this bar.
        while (meterIndex + 1 < piece.meters.size() && piece.meters[meterIndex + 1].tick <= tick)
            ++meterIndex;
        bars.push_back(tick);

        double next = tick + ticksPerBar(piece, piece.meters[meterIndex]);
        if (meterIndex + 1 < piece.meters.size())
            next = std::min(next, piece.meters[meterIndex + 1].tick);
        tick = next;
    }
    return bars;
}
