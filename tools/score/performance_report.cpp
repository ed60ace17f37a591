/*
 * Measures how a merged MIDI sequence is played and reports it. measurePerformance counts clipped
 * notes on the raw events, pairs a copy and splits it into performed notes, tempos and pedal
 * changes, then builds one Clock so every timing in seconds follows the tempo map. measureTempo,
 * measurePedal and measureMelody each fill their part of the same PerformanceFigures, and
 * f.seconds must be set before measurePedal reads it. performanceGoalsMet checks the figures
 * against fixed ranges, and formatPerformanceTable writes them as a Markdown table with a goal row
 * and a mean row.
 */
#include "score/performance_report.h"

#include "midi/midi_vocabulary.h"
#include "output/midi_output.h"
#include "perform/performed_sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

namespace
{
// A harmony change counts as pedalled through only when one pedal span stays down at least this
// long after it.
constexpr double PEDAL_CHANGE_SECONDS = 0.060;
constexpr double CHORD_SECONDS = 0.070; // notes struck this close make one chord
// A gap with no key and no pedal down lasting at least this long counts as a breath.
constexpr double BREATH_SECONDS = 0.120;
// A note clipped by its key's next release counts only when it is shorter than this many ticks.
constexpr std::int64_t CLIPPED_TICKS = 30;
// Segment length in ticks, two quarter notes, handed to harmonyChanges and clashingSegments.
constexpr std::int64_t SEGMENT = 2 * TICKS_PER_QUARTER;
// Melody gaps are grouped into windows of this many bars, and a window needs at least four gaps to
// count in melodyOverChordSd.
constexpr int WINDOW_BARS = 8;
constexpr int TAIL_BARS = 4; // the end, left out of the tempo's movement

// Seconds at each tick under a tempo map.
struct Clock
{
    // Sorted by tick and index-aligned with `at`.
    std::vector<PerformedTempo> map; // the first at tick 0
    // at[i] is the time in seconds of map[i].tick.
    std::vector<double> at;          // seconds at each change

    // With no tempo at tick 0, a default of 500000 microseconds a quarter (120 quarter notes a
    // minute) is put first. stable_sort keeps file order among changes on one tick, so they add no
    // time and the last of them governs.
    explicit Clock(std::vector<PerformedTempo> tempos)
    {
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const auto& a, const auto& b) { return a.tick < b.tick; });
        if (tempos.empty() || tempos.front().tick > 0)
            tempos.insert(tempos.begin(), {0, 500000});
        double seconds = 0;
        for (std::size_t i = 0; i < tempos.size(); ++i)
        {
            // Each change adds the time of the span before it at the previous tempo: at 960 ticks
            // a quarter, 1920 ticks at 500000 microseconds add 1.0 s.
            if (i > 0)
                seconds += static_cast<double>(tempos[i].tick - tempos[i - 1].tick) *
                           tempos[i - 1].microsecondsPerQuarter / 1e6 / TICKS_PER_QUARTER;
            map.push_back(tempos[i]);
            at.push_back(seconds);
        }
    }
    // upper_bound finds the first change after `tick`, and stepping back one gives the last change
    // at or before it. A tick before 0 clamps to the first entry and is extrapolated back at its
    // tempo.
    double seconds(double tick) const
    {
        const auto it = std::upper_bound(map.begin(), map.end(), tick,
                                         [](double t, const PerformedTempo& p)
                                         { return t < static_cast<double>(p.tick); });
        const std::size_t i =
            static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - map.begin() - 1));
        return at[i] + (tick - static_cast<double>(map[i].tick)) * map[i].microsecondsPerQuarter /
                           1e6 / TICKS_PER_QUARTER;
    }
};

// Notes under CLIPPED_TICKS whose key was released again before it was next struck: the
// release that cut them belonged to the note before.
int clippedNotes(const juce::MidiMessageSequence& merged)
{
    struct Key
    {
        bool down = false;
        std::int64_t start = 0;
        std::int64_t lastLength = -1; // of the note ended last, until its key is struck again
    };
    // Keyed by channel and note number, so one pitch on two channels is tracked as two keys.
    std::map<std::pair<int, int>, Key> keys;
    int clipped = 0;
    for (const auto* holder : merged)
    {
        const juce::MidiMessage& m = holder->message;
        // Channel 10 is the General MIDI percussion channel, so its notes are left out.
        if (!m.isNoteOnOrOff() || m.getChannel() == 10)
            continue;
        Key& key = keys[{m.getChannel(), m.getNoteNumber()}];
        const auto tick = std::llround(m.getTimeStamp());
        // JUCE's isNoteOn is false for velocity 0 by default, so those messages take the release
        // path.
        if (m.isNoteOn())
        {
            // A strike forgets the last length, so only two releases with no strike between them
            // can count.
            key = {true, tick, -1};
            continue;
        }
        if (key.down)
        {
            key.down = false;
            key.lastLength = tick - key.start;
        }
        else if (key.lastLength >= 0)
        {
            // Key struck at 1000 and again at 1010, released at 1015 and 1500: the first release
            // ends the second note after 5 ticks, and the second release finds the key up with
            // lastLength 5, so it counts.
            clipped += key.lastLength < CLIPPED_TICKS;
            key.lastLength = -1;
        }
    }
    return clipped;
}

// For an even count this takes the upper middle value: {1, 2, 3, 4} gives 3. Empty gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sample standard deviation, dividing by n - 1. Fewer than two values give 0.
double standardDeviation(const std::vector<double>& values)
{
    if (values.size() < 2)
        return 0;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    double sum = 0;
    for (const double v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / (values.size() - 1));
}

// Only the first time signature in the sequence counts. Without one the bar is 4/4.
std::int64_t barOf(const juce::MidiMessageSequence& merged)
{
    for (const auto* holder : merged)
        if (holder->message.isTimeSignatureMetaEvent())
        {
            int numerator = 4, denominator = 4;
            holder->message.getTimeSignatureInfo(numerator, denominator);
            return barTicksOf(numerator, denominator, TICKS_PER_QUARTER);
        }
    return barTicksOf(4, 4, TICKS_PER_QUARTER);
}

void measureTempo(const Clock& clock, std::int64_t lastOnset, std::int64_t bar,
                  PerformanceFigures& f)
{
    std::vector<double> tempos; // quarter notes a minute, each beat up to the last onset
    // Beats run from tick 0, not from the first note, and each beat is one quarter note: a quarter
    // lasting 0.5 s gives 120.
    for (std::int64_t beat = 0; beat + TICKS_PER_QUARTER <= lastOnset; beat += TICKS_PER_QUARTER)
        tempos.push_back(60.0 / (clock.seconds(static_cast<double>(beat + TICKS_PER_QUARTER)) -
                                 clock.seconds(static_cast<double>(beat))));
    f.quarterNotesPerMinute = median(tempos);
    // Number of beats before the last TAIL_BARS bars, clamped at 0: a last onset at quarter 96
    // with 4-quarter bars gives 80, so the changes cover beats 1 to 79.
    const std::int64_t body =
        std::max<std::int64_t>(0, (lastOnset - TAIL_BARS * bar) / TICKS_PER_QUARTER);
    std::vector<double> changes;
    for (std::size_t i = 1; i < tempos.size() && static_cast<std::int64_t>(i) < body; ++i)
        changes.push_back(100.0 * (tempos[i] / tempos[i - 1] - 1));
    f.tempoSd = standardDeviation(changes);
    // The tempo of the bar ending at the last onset is compared with the median: a median of 120
    // and a last bar at 90 give 25, and a faster ending gives a negative value. The figure is
    // skipped when the piece is no longer than one bar.
    if (lastOnset > bar && f.quarterNotesPerMinute > 0)
    {
        const double seconds = clock.seconds(static_cast<double>(lastOnset)) -
                               clock.seconds(static_cast<double>(lastOnset - bar));
        const double lastBar = 60.0 * static_cast<double>(bar) / TICKS_PER_QUARTER / seconds;
        f.ritardando = 100.0 * (1 - lastBar / f.quarterNotesPerMinute);
    }
}

// Down intervals of the pedal, in ticks, the last closed at `end`.
std::vector<std::pair<std::int64_t, std::int64_t>> pedalSpans(std::vector<PedalChange> pedal,
                                                              std::int64_t end)
{
    // Changes may arrive out of order. The stable sort keeps file order on equal ticks.
    std::stable_sort(pedal.begin(), pedal.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::optional<std::int64_t> down;
    for (const PedalChange& c : pedal)
    {
        // A press while already down and a release while already up are ignored, so spans never
        // nest.
        if (c.down && !down)
            down = c.tick;
        else if (!c.down && down)
        {
            spans.push_back({*down, c.tick});
            down.reset();
        }
    }
    // A pedal still down at the end is closed at `end`, or at its own start if it went down later,
    // so no span has negative length.
    if (down)
        spans.push_back({*down, std::max(*down, end)});
    return spans;
}

void measurePedal(const Clock& clock, const std::vector<PerformedNote>& notes,
                  const std::vector<PedalChange>& pedal, std::int64_t first, std::int64_t last,
                  PerformanceFigures& f)
{
    const auto spans = pedalSpans(pedal, last);
    double down = 0;
    for (const auto& [from, to] : spans)
    {
        // Spans are clipped to the first onset and last note end, so pedal outside the notes does
        // not count toward f.seconds.
        const double a = clock.seconds(static_cast<double>(std::max(from, first)));
        const double b = clock.seconds(static_cast<double>(std::min(to, last)));
        down += std::max(0.0, b - a);
    }
    f.pedalShare = f.seconds > 0 ? down / f.seconds : 0;
    const auto changes = harmonyChanges(notes, TICKS_PER_QUARTER, SEGMENT);
    f.harmonyChanges = static_cast<int>(changes.size());
    // A change counts as pedal changed unless a single span starts at or before it and lasts 60 ms
    // past it. A change with no pedal at all therefore counts as changed.
    for (const std::int64_t c : changes)
    {
        const double t = clock.seconds(static_cast<double>(c));
        const bool held = std::any_of(spans.begin(), spans.end(),
                                      [&](const auto& s)
                                      {
                                          return clock.seconds(static_cast<double>(s.first)) <= t &&
                                                 clock.seconds(static_cast<double>(s.second)) >=
                                                     t + PEDAL_CHANGE_SECONDS;
                                      });
        f.pedalChangedAtHarmony += !held;
    }
    std::vector<std::int64_t> keyEnds;
    for (const PerformedNote& n : notes)
        keyEnds.push_back(n.end);
    const auto share = [](const std::vector<bool>& flags)
    {
        return flags.empty() ? 0.0
                             : static_cast<double>(std::count(flags.begin(), flags.end(), true)) /
                                   static_cast<double>(flags.size());
    };
    // The same segments are measured twice, once with the notes' own ends and once with their ends
    // as the pedal extends them.
    f.clashKeysOnly = share(clashingSegments(notes, keyEnds, SEGMENT));
    f.clashWithPedal = share(clashingSegments(notes, pedalledEnds(notes, pedal), SEGMENT));
    // Breaths: no key down and no pedal for a while.
    std::vector<std::pair<std::int64_t, std::int64_t>> held;
    // Notes and pedal spans together, sorted by start, mark where anything is sounding.
    for (const PerformedNote& n : notes)
        held.push_back({n.start, n.end});
    held.insert(held.end(), spans.begin(), spans.end());
    std::sort(held.begin(), held.end());
    int breaths = 0;
    // heldTo is the furthest end reached so far, so overlapping intervals merge. Held to 2.00 s
    // with the next start at 2.15 s gives a breath, while a start exactly at heldTo is no gap.
    std::int64_t heldTo = held.empty() ? 0 : held.front().second;
    for (std::size_t i = 1; i < held.size(); ++i)
    {
        if (held[i].first > heldTo && clock.seconds(static_cast<double>(held[i].first)) -
                                              clock.seconds(static_cast<double>(heldTo)) >=
                                          BREATH_SECONDS)
            ++breaths;
        heldTo = std::max(heldTo, held[i].second);
    }
    f.breathsPerMinute = f.seconds > 0 ? breaths * 60.0 / f.seconds : 0;
}

void measureMelody(const Clock& clock, const std::vector<PerformedNote>& notes, std::int64_t bar,
                   PerformanceFigures& f)
{
    std::vector<std::size_t> order(notes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return notes[a].start < notes[b].start; });
    std::vector<double> gaps;
    std::map<std::int64_t, std::vector<double>> windows;
    std::vector<double> on, off;
    std::size_t i = 0;
    while (i < order.size())
    {
        const double from = clock.seconds(static_cast<double>(notes[order[i]].start));
        std::vector<std::size_t> chord;
        // Onsets within 70 ms of the group's first onset form one chord, measured from that first
        // onset and not chained: onsets at 0, 50 and 100 ms give two chords.
        while (i < order.size() &&
               clock.seconds(static_cast<double>(notes[order[i]].start)) < from + CHORD_SECONDS)
            chord.push_back(order[i++]);
        // The highest pitch is the top, and on equal pitches max_element keeps the earlier one.
        const auto top =
            *std::max_element(chord.begin(), chord.end(),
                              [&](auto a, auto b) { return notes[a].pitch < notes[b].pitch; });
        // Where the chord stands: its latest onset, as a melody lead strikes the top early.
        std::int64_t at = 0;
        for (const std::size_t k : chord)
            at = std::max(at, notes[k].start);
        // Top velocity 80 over others of 60 and 70 gives a gap of 15. A single note adds no gap
        // but still counts for downbeat emphasis.
        if (chord.size() >= 2)
        {
            double under = 0;
            for (const std::size_t k : chord)
                under += k == top ? 0 : notes[k].velocity;
            const double gap = notes[top].velocity - under / static_cast<double>(chord.size() - 1);
            gaps.push_back(gap);
            // The window is the index of the WINDOW_BARS-bar block holding the chord's latest
            // onset.
            windows[at / (WINDOW_BARS * bar)].push_back(gap);
        }
        // A top note is on the downbeat when its start, or the chord's latest onset, is within
        // `near` ticks of a bar line on either side. At 960 ticks a quarter, near is 120, and a
        // start 10 ticks before a bar gives (start + 120) % bar = 110 < 240, which counts.
        const std::int64_t near = TICKS_PER_QUARTER / 8;
        const std::int64_t inBar = (notes[top].start + near) % bar;
        (inBar < 2 * near || (at + near) % bar < 2 * near ? on : off)
            .push_back(notes[top].velocity);
    }
    const auto mean = [](const std::vector<double>& v)
    { return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
    f.melodyOverChord = mean(gaps);
    std::vector<double> windowMeans;
    for (const auto& [w, values] : windows)
        if (values.size() >= 4)
            windowMeans.push_back(mean(values));
    f.melodyOverChordSd = standardDeviation(windowMeans);
    // If either list is empty its mean is 0, so the difference is the other list's mean or its
    // negative.
    f.downbeatEmphasis = mean(on) - mean(off);
}
} // namespace

PerformanceFigures measurePerformance(const juce::MidiMessageSequence& merged)
{
    PerformanceFigures f;
    // Counted on the unpaired sequence in file order, where the release order of each key is still
    // visible.
    f.clippedNotes = clippedNotes(merged);
    // merged is const, so the pairing runs on a copy. updateMatchedPairs links each note-on to its
    // note-off before splitSequence reads the notes.
    juce::MidiMessageSequence paired = merged;
    updateMatchedPairs(paired);
    SequenceParts parts = splitSequence(paired);
    // Notes not marked performed are dropped before anything is counted.
    std::erase_if(parts.notes, [](const PerformedNote& n) { return !n.performed; });
    f.notes = static_cast<int>(parts.notes.size());
    // With no notes, only clippedNotes and notes are set and every other figure stays 0.
    if (parts.notes.empty())
        return f;
    const Clock clock(parts.tempos);
    std::int64_t first = parts.notes.front().start, last = 0, lastOnset = 0;
    for (const PerformedNote& n : parts.notes)
    {
        first = std::min(first, n.start);
        last = std::max(last, n.end);
        lastOnset = std::max(lastOnset, n.start);
    }
    // Measured from the earliest onset to the latest note end, through the tempo map.
    f.seconds =
        clock.seconds(static_cast<double>(last)) - clock.seconds(static_cast<double>(first));
    f.notesPerSecond = f.seconds > 0 ? f.notes / f.seconds : 0;
    const std::int64_t bar = barOf(merged);
    // This order is required: measurePedal divides by f.seconds, which is set above.
    measureTempo(clock, lastOnset, bar, f);
    measurePedal(clock, parts.notes, parts.pedal, first, last, f);
    measureMelody(clock, parts.notes, bar, f);
    return f;
}

// Ten goals in the order the header lists. The clash goal allows the pedal to add at most 0.02,
// two percentage points, over keys alone.
std::vector<bool> performanceGoalsMet(const PerformanceFigures& f)
{
    return {
        f.notesPerSecond >= 5 && f.notesPerSecond <= 11,
        f.tempoSd >= 1.5 && f.tempoSd <= 6,
        f.ritardando >= 10 && f.ritardando <= 40,
        f.pedalShare >= 0.40 && f.pedalShare <= 0.75,
        f.pedalChangedAtHarmony == f.harmonyChanges,
        f.clashWithPedal <= f.clashKeysOnly + 0.02,
        f.melodyOverChord >= 2 && f.melodyOverChord <= 16,
        f.downbeatEmphasis >= 3 && f.downbeatEmphasis <= 8,
        f.breathsPerMinute >= 1 && f.breathsPerMinute <= 10,
        f.clippedNotes == 0,
    };
}

std::string formatPerformanceTable(const std::vector<std::string>& names,
                                   const std::vector<PerformanceFigures>& figures)
{
    // Heading row, separator, then a row stating each goal under its column.
    std::string text =
        "| piece | notes/s | qpm | tempo sd % | rit. % | pedal down | pedal changed at harmony | "
        "clash pedal / keys | melody over chord (sd by 8 bars) | downbeat melody | breaths/min "
        "| clipped | goals met |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n"
        "| goal | 5 to 11 | | 1.5 to 6 | 10 to 40 | 0.40 to 0.75 | every change | at most keys "
        "+ 2 points | 2 to 16 | +3 to +8 | 1 to 10 | 0 | |\n";
    PerformanceFigures sum;
    // Each row is formatted into 512 bytes, and snprintf cuts off anything longer.
    const auto row = [&](const std::string& name, const PerformanceFigures& f, const char* met)
    {
        char line[512];
        std::snprintf(line, sizeof line,
                      "| %s | %.1f | %.0f | %.1f | %.0f | %.2f | %d of %d | %.1f %% / %.1f %% | "
                      "%.1f (%.1f) | %+.1f | %.1f | %d | %s |\n",
                      name.c_str(), f.notesPerSecond, f.quarterNotesPerMinute, f.tempoSd,
                      f.ritardando, f.pedalShare, f.pedalChangedAtHarmony, f.harmonyChanges,
                      100 * f.clashWithPedal, 100 * f.clashKeysOnly, f.melodyOverChord,
                      f.melodyOverChordSd, f.downbeatEmphasis, f.breathsPerMinute, f.clippedNotes,
                      met);
        text += line;
    };
    // names must hold an entry for every element of figures.
    for (std::size_t i = 0; i < figures.size(); ++i)
    {
        const PerformanceFigures& f = figures[i];
        const auto met = performanceGoalsMet(f);
        const std::string count = std::to_string(std::count(met.begin(), met.end(), true)) +
                                  " of " + std::to_string(met.size());
        row(names[i], f, count.c_str());
        sum.notesPerSecond += f.notesPerSecond;
        sum.quarterNotesPerMinute += f.quarterNotesPerMinute;
        sum.tempoSd += f.tempoSd;
        sum.ritardando += f.ritardando;
        sum.pedalShare += f.pedalShare;
        sum.pedalChangedAtHarmony += f.pedalChangedAtHarmony;
        sum.harmonyChanges += f.harmonyChanges;
        sum.clashWithPedal += f.clashWithPedal;
        sum.clashKeysOnly += f.clashKeysOnly;
        sum.melodyOverChord += f.melodyOverChord;
        sum.melodyOverChordSd += f.melodyOverChordSd;
        sum.downbeatEmphasis += f.downbeatEmphasis;
        sum.breathsPerMinute += f.breathsPerMinute;
        sum.clippedNotes += f.clippedNotes;
    }
    // The mean row appears only for two or more pieces. Count fields stay summed, as its label
    // says, and its goals column is left empty.
    if (figures.size() > 1)
    {
        const double n = static_cast<double>(figures.size());
        PerformanceFigures mean = sum;
        // Only the fractional figures are divided, which leaves the integer counts as sums.
        for (double* v :
             {&mean.notesPerSecond, &mean.quarterNotesPerMinute, &mean.tempoSd, &mean.ritardando,
              &mean.pedalShare, &mean.clashWithPedal, &mean.clashKeysOnly, &mean.melodyOverChord,
              &mean.melodyOverChordSd, &mean.downbeatEmphasis, &mean.breathsPerMinute})
            *v /= n;
        row("mean of " + std::to_string(figures.size()) + " (counts summed)", mean, "");
    }
    return text;
}
