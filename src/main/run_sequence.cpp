#include "run_sequence.h"

#include "corpus/embedded_corpus.h"
#include "decimal.h"
#include "generate/progression_walk.h"
#include "run/midi_stream.h"
#include "run/run.h"

#include <chrono>
#include <cstdio>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace
{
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
    // The file is written as the walk goes, so its path is opened before the first step.
    std::optional<EventStream> stream = runToStream(corpus, seed, walkStepCount(Nbeats));
    // Unreachable: the corpus check leaves at least three labels.
    if (!stream)
        return -1;
    return writeMidiStream(*stream, argv[1]);
}
