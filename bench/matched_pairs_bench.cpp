// Times the note pairing of real output sequences: the program's linear update against
// JUCE's inserting one, on identical copies. Usage: zavizov_matched_pairs_bench Nbeats...
// Prints one line per length: events, insertions, milliseconds for each, and the ratio.

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "random/random.h"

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

void juceUpdate(juce::MidiMessageSequence& s) { s.updateMatchedPairs(); }
} // namespace

int main(int argc, char** argv)
{
    juce::MidiMessageSequence referenceSequence;
    loadReferencePiece(referenceSequence);
    loadLabelList();
    buildSegmentTable(referenceSequence, labelList);
    buildTransitionTable(labelList);

    std::printf("%10s %12s %10s %12s %12s %8s\n", "Nbeats", "events", "inserted", "linear ms",
                "JUCE ms", "ratio");
    for (int a = 1; a < argc; ++a)
    {
        const int Nbeats = std::atoi(argv[a]);
        seedRandom(BENCH_SEED);
        transposition = drawModulo(12) - 4;
        juce::MidiMessageSequence walked = createOutputSequence();
        runProgressionWalk(Nbeats, walked);

        juce::MidiMessageSequence linear = walked;
        juce::MidiMessageSequence inserting = walked;
        const double linearMs = millisecondsOf(updateMatchedPairs, linear);
        const double juceMs = millisecondsOf(juceUpdate, inserting);
        if (serialiseMidiFile(linear) != serialiseMidiFile(inserting))
        {
            std::printf("Nbeats %d: the two updates disagree\n", Nbeats);
            return 1;
        }
        std::printf("%10d %12d %10d %12.1f %12.1f %8.0f\n", Nbeats, walked.getNumEvents(),
                    linear.getNumEvents() - walked.getNumEvents(), linearMs, juceMs,
                    juceMs / linearMs);
    }
    return 0;
}
