/*
 * Turns MIDI sequences into performed ones and back. splitSequence takes a paired sequence apart
 * into notes, tempo changes, sustain-pedal changes and the remaining events. perform() turns the
 * notes into a Performance, and performedSequence writes that Performance back over the remaining
 * events. performanceOfRun and performRun do this for a run's sequence with the caller's settings,
 * while performFileImage does it for a whole Standard MIDI File, taking bar, mean tempo and seed
 * from the file itself. atOneTempo and barEndsAtOneTempo carry times under a sequence's tempo map
 * onto the ticks of a clock running at one fixed tempo.
 */
#include "performed_sequence.h"

#include "midi/midi_vocabulary.h"
#include "output/midi_output.h"
#include "output/midi_sequence_reading.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
constexpr int PERCUSSION = 10; // JUCE counts channels from 1
// 500000 microseconds a quarter note is 120 quarter notes a minute, the tempo a MIDI sequence has
// before any tempo event.
constexpr int DEFAULT_MICROSECONDS = 500000;
constexpr int PEDAL_DOWN_VALUE = 127;
constexpr int PEDAL_UP_VALUE = 0;

// Timestamps hold ticks as doubles; rounding to the nearest keeps a value such as 959.9999 from
// falling to 959 as truncation would.
std::int64_t tickOf(const juce::MidiMessage& message)
{
    return std::llround(message.getTimeStamp());
}

// Only a tempo at tick 0 counts as the opening one; a first change that comes later leaves the
// start at the default.
int firstTempo(const SequenceParts& parts)
{
    return !parts.tempos.empty() && parts.tempos.front().tick == 0
               ? parts.tempos.front().microsecondsPerQuarter
               : DEFAULT_MICROSECONDS;
}

// The tempo of the whole piece as one: its tempo changes averaged over its notes' span.
int meanTempo(const SequenceParts& parts)
{
    // The span runs from tick 0 to the latest note end, so a rest before the first note is
    // weighted too.
    std::int64_t end = 0;
    for (const PerformedNote& n : parts.notes)
        end = std::max(end, n.end);
    // With no tempo changes, or no note reaching past tick 0, the opening tempo stands for the
    // whole piece.
    if (parts.tempos.empty() || end <= 0)
        return firstTempo(parts);
    double sum = 0;
    std::int64_t from = 0;
    int tempo = DEFAULT_MICROSECONDS;
    // Each change closes the stretch played at the tempo before it, weighted by its length in
    // ticks, and changes past `end` are clipped to it. Example: 600000 at 0 and 400000 at 960,
    // with notes ending at 1920, give (960×600000 + 960×400000) / 1920 = 500000.
    for (const PerformedTempo& t : parts.tempos)
    {
        const std::int64_t to = std::min(t.tick, end);
        sum += static_cast<double>(std::max<std::int64_t>(0, to - from)) * tempo;
        from = std::max(from, to);
        tempo = t.microsecondsPerQuarter;
    }
    sum += static_cast<double>(end - from) * tempo;
    return static_cast<int>(std::lround(sum / static_cast<double>(end)));
}

// The time signature that opens `sequence`, as a bar in ticks.
std::int64_t openingBar(const juce::MidiMessageSequence& sequence, int quarterTicks)
{
    // Sequence order is time order, so the first time signature found is the earliest; with none
    // the bar is 4/4.
    for (const auto* holder : sequence)
        if (holder->message.isTimeSignatureMetaEvent())
        {
            int numerator = 4, denominator = 4;
            holder->message.getTimeSignatureInfo(numerator, denominator);
            return barTicksOf(numerator, denominator, quarterTicks);
        }
    return barTicksOf(4, 4, quarterTicks);
}
} // namespace

SequenceParts splitSequence(const juce::MidiMessageSequence& sequence)
{
    SequenceParts parts;
    std::int64_t last = 0;
    // The latest event of any kind, not only of notes, is where a note-on with no matching
    // note-off is taken to end.
    for (const auto* holder : sequence)
        last = std::max(last, tickOf(holder->message));
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const juce::MidiMessage& message = sequence.getEventPointer(i)->message;
        // By JUCE's defaults isNoteOn rejects velocity 0 and isNoteOff accepts it, so such a
        // note-on is a release; releases are skipped because each note took its end from its
        // note-on's paired note-off.
        if (message.isNoteOn())
        {
            const auto* off = sequence.getEventPointer(i)->noteOffObject;
            const std::int64_t start = tickOf(message);
            const std::int64_t end = off != nullptr ? tickOf(off->message) : last;
            // The end is pushed to at least one tick past the start, the channel is stored from 0,
            // and only notes off channel 10 are marked performed.
            parts.notes.push_back({start, std::max(end, start + 1), message.getNoteNumber(),
                                   message.getVelocity(), message.getChannel() - 1,
                                   message.getChannel() != PERCUSSION});
        }
        else if (message.isNoteOff())
            continue;
        else if (message.isTempoMetaEvent())
            parts.tempos.push_back(
                {tickOf(message),
                 static_cast<int>(std::lround(message.getTempoSecondsPerQuarterNote() * 1e6))});
        else if (message.isController() &&
                 message.getControllerNumber() == SUSTAIN_PEDAL_CONTROLLER)
        {
            // Sustain on channel 10 is dropped altogether, not passed on to `others`.
            if (message.getChannel() != PERCUSSION)
                parts.pedal.push_back({tickOf(message), message.getControllerValue() >= 64});
        }
        else if (!message.isEndOfTrackMetaEvent())
            parts.others.addEvent(message);
    }
    return parts;
}

juce::MidiMessageSequence performedSequence(const Performance& performance,
                                            const juce::MidiMessageSequence& others)
{
    // At one tick: tempo, releases, the pedal, strikes.
    std::vector<std::tuple<std::int64_t, int, juce::MidiMessage>> events;
    // The middle field orders events at one tick: tempo 0, release 1, pedal up 2, pedal down 3,
    // strike 4.
    for (const PerformedTempo& tempo : performance.tempos)
        events.emplace_back(tempo.tick, 0,
                            juce::MidiMessage::tempoMetaEvent(tempo.microsecondsPerQuarter));
    // Lifting before pressing at one tick keeps a quick pedal change as up then down.
    for (const PedalChange& change : performance.pedal)
        events.emplace_back(
            change.tick, change.down ? 3 : 2,
            juce::MidiMessage::controllerEvent(1, SUSTAIN_PEDAL_CONTROLLER,
                                               change.down ? PEDAL_DOWN_VALUE : PEDAL_UP_VALUE));
    for (const PerformedNote& n : performance.notes)
    {
        events.emplace_back(n.start, 4,
                            juce::MidiMessage::noteOn(n.channel + 1, n.pitch,
                                                      static_cast<juce::uint8>(n.velocity)));
        // A release sorts before a strike at its tick, so a key struck again where it ends is
        // released first and updateMatchedPairs pairs each note-on with its own note-off.
        events.emplace_back(n.end, 1, juce::MidiMessage::noteOff(n.channel + 1, n.pitch));
    }
    // The sort is stable: events of equal tick and order keep the order they were added in.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) {
                         return std::tie(std::get<0>(a), std::get<1>(a)) <
                                std::tie(std::get<0>(b), std::get<1>(b));
                     });
    // JUCE's addEvent places a message after those already at its timestamp, so at one tick the
    // events of `others` come first.
    juce::MidiMessageSequence sequence = others;
    for (auto& [tick, order, message] : events)
    {
        message.setTimeStamp(static_cast<double>(tick));
        sequence.addEvent(message);
    }
    // Pairing sets each note-on's noteOffObject, which splitSequence reads.
    sequence.updateMatchedPairs();
    return sequence;
}

std::int64_t barTicksOf(int numerator, int denominator, int quarterTicks)
{
    // A zero or negative field falls back to a 4/4 bar.
    if (numerator <= 0 || denominator <= 0)
        return 4 * std::int64_t{quarterTicks};
    // Integer division truncates: at 960 ticks, 7/16 gives 4×960×7/16 = 1680 and 6/8 gives 2880;
    // the result is at least one tick.
    return std::max<std::int64_t>(1, 4 * std::int64_t{quarterTicks} * numerator / denominator);
}

namespace
{
PerformInput inputOfRun(SequenceParts& parts, const PerformSettings& settings)
{
    PerformInput input;
    input.notes = std::move(parts.notes);
    input.quarterTicks = settings.quarterTicks;
    // The segment is two quarter notes at TICKS_PER_QUARTER, whatever settings.quarterTicks says.
    input.segmentTicks = 2 * std::int64_t{TICKS_PER_QUARTER};
    input.barTicks = settings.barTicks;
    // firstTempo reads only parts.tempos, so it still works after the notes were moved out.
    input.microsecondsPerQuarter = firstTempo(parts);
    input.fixedTempo = settings.fixedTempo;
    input.tempoWritten = settings.tempoWritten;
    input.labels = settings.labels;
    input.labelTextures = settings.labelTextures;
    input.phraseEnds.assign(settings.phraseEnds.begin(), settings.phraseEnds.end());
    input.seed = settings.seed;
    return input;
}

// A run's sequence taken apart once paired: a run written as it streams (a remix's) is not
// paired yet, and a note-on without its note-off would sound to the end. Pairing a paired
// sequence changes nothing.
SequenceParts partsOfRun(const juce::MidiMessageSequence& sequence)
{
    juce::MidiMessageSequence paired(sequence);
    updateMatchedPairs(paired);
    return splitSequence(paired);
}
} // namespace

Performance performanceOfRun(const juce::MidiMessageSequence& sequence,
                             const PerformSettings& settings)
{
    SequenceParts parts = partsOfRun(sequence);
    return perform(inputOfRun(parts, settings));
}

juce::MidiMessageSequence performRun(const juce::MidiMessageSequence& sequence,
                                     const PerformSettings& settings)
{
    SequenceParts parts = partsOfRun(sequence);
    return performedSequence(perform(inputOfRun(parts, settings)), parts.others);
}

std::uint32_t seedOfNotes(const std::vector<PerformedNote>& notes)
{
    // FNV-1a over what makes the notes.
    std::uint32_t hash = 2166136261u;
    // Each value is mixed as its eight bytes, lowest first, so negative ticks and values beyond 32
    // bits all count.
    const auto mix = [&](std::int64_t value)
    {
        for (int byte = 0; byte < 8; ++byte)
        {
            hash ^= static_cast<std::uint32_t>((value >> (8 * byte)) & 0xFF);
            hash *= 16777619u;
        }
    };
    for (const PerformedNote& n : notes)
    {
        mix(n.start);
        mix(n.end);
        // MIDI pitch and velocity both lie below 128, so pitch×128+velocity keeps them apart in
        // one value; channels are not mixed in, and note order changes the seed.
        mix(n.pitch * 128 + n.velocity);
    }
    return hash;
}

std::optional<QString> readMergedSequence(const QByteArray& bytes,
                                          juce::MidiMessageSequence& merged)
{
    const SequenceFile file = readSequenceFile(bytes);
    if (!file.complete)
        return QStringLiteral("is not a Standard MIDI File");
    // A division with its top bit set counts SMPTE frames.
    const int division = file.division;
    if (division <= 0 || division >= 0x8000)
        return QStringLiteral("counts time in SMPTE frames, not in quarter notes");
    // Example: a file division of 480 with TICKS_PER_QUARTER at 960 gives a scale of 2, so tick
    // 240 becomes 480.
    const double scale = static_cast<double>(TICKS_PER_QUARTER) / division;
    for (const juce::MidiMessageSequence& track : file.tracks)
        for (const auto* holder : track)
        {
            juce::MidiMessage message = holder->message;
            // Each track's end-of-track event is dropped so that none lands in the middle of the
            // merged sequence.
            if (message.isEndOfTrackMetaEvent())
                continue;
            message.setTimeStamp(std::round(message.getTimeStamp() * scale));
            merged.addEvent(message);
        }
    return std::nullopt;
}

std::optional<QString> performFileImage(const QByteArray& bytes, std::optional<std::uint32_t> seed,
                                        bool force, QByteArray& out, bool* kept)
{
    juce::MidiMessageSequence merged;
    if (auto problem = readMergedSequence(bytes, merged))
        return problem;
    updateMatchedPairs(merged);
    SequenceParts parts = splitSequence(merged);
    if (parts.notes.empty())
        return QStringLiteral("holds no notes");
    // `*kept` is written only once the file has been read and found to hold notes; on a problem it
    // is left as it was.
    if (kept != nullptr)
        *kept = false;
    if (!force && looksPerformed(parts.tempos, parts.pedal.size()))
    {
        out = bytes;
        if (kept != nullptr)
            *kept = true;
        return std::nullopt;
    }
    PerformInput input;
    input.quarterTicks = TICKS_PER_QUARTER;
    input.segmentTicks = 2 * std::int64_t{TICKS_PER_QUARTER};
    // The bar comes from the merged sequence, since splitSequence passes time signatures on to
    // `others`.
    input.barTicks = openingBar(merged, TICKS_PER_QUARTER);
    // The tempo and the seed are read from parts.notes before the notes are moved into the input;
    // moving them first would leave both with no notes.
    input.microsecondsPerQuarter = meanTempo(parts);
    input.tempoWritten = true;
    // value_or evaluates seedOfNotes even when a seed is given.
    input.seed = seed.value_or(seedOfNotes(parts.notes));
    input.notes = std::move(parts.notes);
    out = serialiseMidiFile(performedSequence(perform(input), parts.others));
    return std::nullopt;
}

std::vector<StreamEvent> atOneTempo(const juce::MidiMessageSequence& sequence, int quarterTicks,
                                    int microsecondsPerQuarter)
{
    std::vector<StreamEvent> events;
    double seconds = 0;
    double lastTick = 0;
    // Real time runs at the default 120 quarter notes a minute until the sequence's first tempo
    // event.
    double secondsPerTick = static_cast<double>(DEFAULT_MICROSECONDS) / 1e6 / quarterTicks;
    // Example: 960 ticks a quarter at 600000 microseconds gives 1600 ticks a second; an event at
    // tick 960 before any tempo event lies 0.5 s in and comes out at tick 800.
    const double ticksPerSecond = 1e6 * quarterTicks / microsecondsPerQuarter;
    for (const auto* holder : sequence)
    {
        const juce::MidiMessage& message = holder->message;
        const double tick = message.getTimeStamp();
        // Time up to this event is counted at the tempo in force before it, and a tempo event
        // changes the rate only from its own tick on.
        seconds += (tick - lastTick) * secondsPerTick;
        lastTick = tick;
        if (message.isTempoMetaEvent())
            secondsPerTick = message.getTempoSecondsPerQuarterNote() / quarterTicks;
        // Only three-byte channel messages go out: meta events, system messages and two-byte
        // messages such as program changes are left out.
        if (message.getRawDataSize() != 3 || (message.getRawData()[0] & 0xF0) == 0xF0)
            continue;
        const juce::uint8* data = message.getRawData();
        events.push_back({std::llround(seconds * ticksPerSecond), {data[0], data[1], data[2]}});
    }
    return events;
}

std::vector<std::int64_t> barEndsAtOneTempo(const juce::MidiMessageSequence& sequence,
                                            std::int64_t barTicks, std::int64_t bars,
                                            int quarterTicks, int microsecondsPerQuarter)
{
    // Sequence order is time order, so the tempos come out ascending, which the walk below relies
    // on.
    std::vector<std::pair<double, double>> tempos; // tick, seconds a tick from there
    for (const auto* holder : sequence)
        if (holder->message.isTempoMetaEvent())
            tempos.push_back({holder->message.getTimeStamp(),
                              holder->message.getTempoSecondsPerQuarterNote() / quarterTicks});
    const double ticksPerSecond = 1e6 * quarterTicks / microsecondsPerQuarter;
    std::vector<std::int64_t> ends;
    double seconds = 0, lastTick = 0;
    double secondsPerTick = static_cast<double>(DEFAULT_MICROSECONDS) / 1e6 / quarterTicks;
    std::size_t next = 0;
    for (std::int64_t bar = 1; bar <= bars; ++bar)
    {
        const auto end = static_cast<double>(bar * barTicks);
        // Every change at or before the bar's end is applied; one exactly at the end adds no time.
        for (; next < tempos.size() && tempos[next].first <= end; ++next)
        {
            seconds += (tempos[next].first - lastTick) * secondsPerTick;
            lastTick = tempos[next].first;
            secondsPerTick = tempos[next].second;
        }
        // Example: no tempo events, 960 ticks a quarter, bars of 3840 and a player at 500000
        // microseconds: the first bar ends 2 s in, at tick 3840, as written.
        ends.push_back(
            std::llround((seconds + (end - lastTick) * secondsPerTick) * ticksPerSecond));
    }
    return ends;
}
