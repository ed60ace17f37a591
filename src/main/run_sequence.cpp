#include "run_sequence.h"

#include "corpus/embedded_corpus.h"
#include "decimal.h"
#include "output/midi_output.h"
#include "run/run.h"

#include <chrono>
#include <cstdio>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace
{
// The output sequence is left to the process's end: freeing its events one by one just
// before exit would cost the longest runs seconds. Held here, it stays reachable, so leak
// checkers see no leak.
juce::MidiMessageSequence* outputSequence = nullptr;

// Bits 10 to 41 of the processor's time-stamp counter: they change fast enough that two
// runs never share a seed, without the low bits' bias.
std::uint32_t timestampSeed()
{
#if defined(__x86_64__) || defined(__i386__)
    const std::uint64_t counter = __rdtsc();
#else
    const auto counter =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
    return static_cast<std::uint32_t>(counter >> 10);
}

void printOpening()
{
    std::printf("zavizov %s\n", ZAVIZOV_VERSION);
    std::printf("Writes a new piano piece as a Standard MIDI File, recombining the half-bars "
                "of its built-in reference piece.\n");
}

void printUsage()
{
    std::printf("usage: zavizov outfile.mid [Nbeats] [randomSeed]\n");
}
} // namespace

int runZavizov(int argc, char** argv)
{
    std::uint32_t seed = timestampSeed();
    std::int32_t Nbeats = DEFAULT_NBEATS;
    printOpening();
    if (argc < 2)
    {
        printUsage();
        return -1;
    }
    if (argc > 2)
        Nbeats = parseDecimal(argv[2]);
    // Refused before any draw or file access: a longer run's ticks would overflow.
    if (Nbeats > MAX_NBEATS)
    {
        std::printf("Nbeats must be at most %d.\n", static_cast<int>(MAX_NBEATS));
        printUsage();
        return -1;
    }
    // The time-stamp seed gives way to randomSeed before anything is drawn, so the run
    // depends on randomSeed alone.
    if (argc > 3)
        seed = static_cast<std::uint32_t>(parseDecimal(argv[3]));

    // A corpus the tables cannot be built from ends the run here, before the output path
    // is looked at. Reading it draws nothing, so the draws start where they always did.
    Corpus corpus;
    if (const auto problem = loadEmbeddedCorpus(corpus))
    {
        std::printf("%s\n", problem->toLatin1().constData());
        return -1;
    }
    outputSequence = new juce::MidiMessageSequence(runToSequence(corpus, seed, Nbeats));
    const int status = writeMidiFile(*outputSequence, argv[1]);
#if JUCE_CHECK_MEMORY_LEAKS
    // JUCE's leak detector (debug builds) counts every event still alive at exit, reachable
    // or not; there the run's end is not what is being measured.
    delete outputSequence;
    outputSequence = nullptr;
#endif
    return status;
}
