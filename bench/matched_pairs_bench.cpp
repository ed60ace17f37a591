// Times the note pairing: the program's linear update against JUCE's inserting one, on
// identical copies of real output sequences and of denser material with 7% of notes
// overlapping a note of their pitch. Usage: zavizov_matched_pairs_bench Nbeats...
// Prints one line per length and material: events, insertions, milliseconds, the ratio.

#include "output/midi_output.h"
#include "random/random.h"
#include "run/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr std::uint32_t BENCH_SEED = 42;

double millisecondsOf(void (*update)(juce::MidiMessageSequence&), juce::MidiMessageSequence& s)
{
    const auto start = std::chrono::steady_clock::now();
    update(s);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void juceUpdate(juce::MidiMessageSequence& s)
{
    s.updateMatchedPairs();
}

// A denser kind of material than the reference piece gives: ten notes per segment, of
// which about `overlapPercent` start while a note of the same pitch still sounds.
juce::MidiMessageSequence syntheticSequence(int segments, int overlapPercent)
{
    constexpr int NOTES_PER_SEGMENT = 10;
    constexpr int NOTE_TICKS = 180;
    juce::MidiMessageSequence sequence;
    RandomSource random = seededRandom(BENCH_SEED);
    for (int segment = 0; segment < segments; ++segment)
        for (int n = 0; n < NOTES_PER_SEGMENT; ++n)
        {
            const double start = segment * 1920.0 + n * 192.0;
            const bool overlaps = random.drawModulo(100) < overlapPercent;
            // An overlapping note repeats the previous note's pitch before it ends.
            const int pitch = overlaps && n > 0 ? 40 + (n - 1) * 3 : 40 + n * 3;
            const double shift = overlaps && n > 0 ? -100.0 : 0.0;
            auto on = juce::MidiMessage::noteOn(1, pitch, static_cast<juce::uint8>(80));
            on.setTimeStamp(start + shift);
            auto off = juce::MidiMessage::noteOff(1, pitch);
            off.setTimeStamp(start + shift + NOTE_TICKS);
            sequence.addEvent(on);
            sequence.addEvent(off);
        }
    return sequence;
}

// Times both updates on copies of `sequence` and prints one row; false when they disagree.
bool compare(const char* name, int size, const juce::MidiMessageSequence& sequence)
{
    juce::MidiMessageSequence linear = sequence;
    juce::MidiMessageSequence inserting = sequence;
    const double linearMs = millisecondsOf(updateMatchedPairs, linear);
    const double juceMs = millisecondsOf(juceUpdate, inserting);
    if (serialiseMidiFile(linear) != serialiseMidiFile(inserting))
    {
        std::printf("%s %d: the two updates disagree\n", name, size);
        return false;
    }
    std::printf("%-10s %10d %12d %10d %12.1f %12.1f %8.0f\n", name, size, sequence.getNumEvents(),
                linear.getNumEvents() - sequence.getNumEvents(), linearMs, juceMs,
                juceMs / linearMs);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    Corpus corpus;
    if (loadEmbeddedCorpus(corpus))
        return 1;

    std::printf("%-10s %10s %12s %10s %12s %12s %8s\n", "material", "size", "events", "inserted",
                "linear ms", "JUCE ms", "ratio");
    for (int a = 1; a < argc; ++a)
    {
        const int Nbeats = std::atoi(argv[a]);
        const juce::MidiMessageSequence walked = runToSequence(corpus, BENCH_SEED, Nbeats);
        if (!compare("piece", Nbeats, walked))
            return 1;
    }
    // The dense material at the same numbers of segments as the pieces above.
    for (int a = 1; a < argc; ++a)
    {
        const int segments = 2 * std::atoi(argv[a]);
        if (segments <= 60000 && !compare("dense 7%", segments / 2, syntheticSequence(segments, 7)))
            return 1;
    }
    return 0;
}
