// zavizov-play: plays the piece `zavizov` would write, live, as it is generated.

#include "corpus/corpus_check.h"
#include "corpus/embedded_corpus.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/event_stream.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "outputs.h"
#include "piece/own_piece.h"
#include "play_options.h"
#include "player.h"
#include "random/random.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <unistd.h>

namespace
{
constexpr char PROGRAM[] = "zavizov-play";
constexpr char ALSA_SEQUENCER_DEVICE[] = "/dev/snd/seq";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                 message.c_str(), PROGRAM);
    return 2;
}

int failure(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    return 1;
}

void requestStop(int)
{
    stopRequested.store(true);
}

void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A fresh seed that `zavizov` takes back as it is printed: within the positive 32-bit range.
std::int32_t freshSeed()
{
    std::random_device device;
    return static_cast<std::int32_t>(device() & 0x7FFFFFFFu);
}

int listPorts(PlayTarget target)
{
    std::string error;
    bool listed = true;
    if (target == PlayTarget::Alsa)
        listed = listAlsaPorts(error);
    else if (target == PlayTarget::Jack)
        listed = listJackPorts(error);
    else if (target == PlayTarget::Synth)
        listed = listAudioDrivers(error);
    return listed ? 0 : failure(error);
}

// Loads the embedded piece and labels and builds the tables, as `zavizov` does. Returns the
// problem that stops a corpus from being played, or nothing.
std::optional<QString> prepareCorpus()
{
    juce::MidiMessageSequence referenceSequence;
    const int referenceEventCount = loadReferencePiece(referenceSequence);
    loadLabelList();
    if (auto problem = findCorpusProblem(referenceEventCount, referenceSequence, labelList))
        return problem;
    buildSegmentTable(referenceSequence, labelList);
    buildTransitionTable(labelList);
    return std::nullopt;
}

std::optional<PlayOutput> openOutput(const PlayOptions& options, int tempo, std::string& error)
{
    switch (options.target)
    {
    case PlayTarget::Alsa:
        return openAlsaOutput(options.connectTo, tempo, error);
    case PlayTarget::Jack:
        return openJackOutput(options.connectTo, tempo, error);
    case PlayTarget::Synth:
        return openSynthOutput(options.audioDriver, tempo, error);
    case PlayTarget::DryRun:
        break;
    }
    return openDryRunOutput();
}

// `text` as one word of a POSIX shell command line, quoted only where it needs to be; a
// path that starts with '-' gets "./" so that it is not read as an option.
std::string shellWord(std::string text)
{
    if (text.starts_with('-'))
        text.insert(0, "./");
    const bool plain =
        !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789_./+,:=@%-") == std::string::npos;
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that writes the piece being played to a file, up to its length and seed.
std::string writingCommand(const PlayOptions& options)
{
    if (!options.piece)
        return "zavizov piece.mid";
    std::string command = "zavizov-remix ";
    if (options.labels)
        command += "--labels " + shellWord(*options.labels) + " ";
    if (options.keepDurations)
        command += "--keep-durations ";
    return command + shellWord(*options.piece) + " out.mid";
}

// `defaultNbeats`: the length the opening line names for a run without one.
void printOpening(const PlayOptions& options, std::int32_t defaultNbeats, std::int32_t seed,
                  const EventStream& stream, const PlayOutput& output)
{
    const std::int32_t Nbeats = options.Nbeats.value_or(defaultNbeats);
    const std::string command = writingCommand(options);
    if (options.endless || !options.Nbeats)
        std::printf("seed %d, playing until stopped (%s %d %d writes its first %d beats)\n", seed,
                    command.c_str(), Nbeats, seed, Nbeats);
    else
        std::printf("seed %d, %d beats (%s %d %d writes this piece)\n", seed, Nbeats,
                    command.c_str(), Nbeats, seed);
    std::printf("tempo %.1f quarter notes per minute, transposition %+d\n", 60e6 / stream.tempo,
                transposition);
    std::printf("playing on %s\n", output.description.c_str());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    const bool alsaAvailable = access(ALSA_SEQUENCER_DEVICE, F_OK) == 0;
    const ParsedOptions parsed = parsePlayOptions(argc, argv, alsaAvailable, MAX_NBEATS);
    if (!parsed.error.empty())
        return usageError(parsed.error);
    const PlayOptions& options = parsed.options;
    if (options.help)
    {
        std::fputs(playUsageText().c_str(), stdout);
        return 0;
    }
    if (options.version)
    {
        std::printf("%s %s\n", PROGRAM, ZAVIZOV_VERSION);
        return 0;
    }
    if (options.list)
        return listPorts(options.target);

    // The length named for a run without one: zavizov's default, or less where a piece
    // given here allows no more.
    std::int32_t defaultNbeats = 100;
    std::optional<OwnPiece> own;
    if (options.piece)
    {
        own.emplace();
        if (const auto problem = prepareOwnPiece(options.piece->c_str(),
                                                 options.labels ? options.labels->c_str() : nullptr,
                                                 !options.keepDurations, *own))
            return failure(std::string(problem->path) + ": " + problem->what.toStdString());
        if (options.Nbeats && *options.Nbeats > own->longestRun)
            return usageError("Nbeats " + std::to_string(*options.Nbeats) +
                              " is longer than the longest run this piece allows, " +
                              std::to_string(own->longestRun));
        defaultNbeats = std::min(defaultNbeats, own->longestRun);
        if (own->movedNotes > 0 && !options.quiet)
            std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, options.piece->c_str(),
                         movedNotesNotice(own->movedNotes).toUtf8().constData());
    }

    const std::int32_t seed = options.seed.value_or(freshSeed());
    seedRandom(static_cast<std::uint32_t>(seed));
    drawTransposition();
    // A piece of one's own plays with the remix's choices, as zavizov-remix writes it.
    std::unique_ptr<WalkChoices> choices;
    std::optional<int> pieceTempo; // microseconds per OUTPUT_PPQ ticks
    if (own)
    {
        useOwnPiece(*own);
        choices = makeRemixChoices(own->choiceSource);
        pieceTempo = static_cast<int>(std::lround(static_cast<double>(own->microsecondsPerQuarter) *
                                                  OUTPUT_PPQ / own->quarterTicks));
        own.reset();
    }
    else if (const std::optional<QString> problem = prepareCorpus())
        return failure(problem->toStdString());
    const bool endless = options.endless || !options.Nbeats;
    std::optional<EventStream> stream =
        startEventStream(endless ? ENDLESS_STEPS : 2 * static_cast<std::int64_t>(*options.Nbeats));
    if (!stream)
        return failure("the label list is empty");
    stream->walk.choices = choices.get();
    // After the stream's own tempo draw, which keeps the later draws in place.
    if (pieceTempo)
        stream->tempo = *pieceTempo;

    catchStopSignals();
    // Neither the player nor FluidSynth's JACK driver may start a JACK server of its own.
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::string error;
    const std::optional<PlayOutput> output = openOutput(options, stream->tempo, error);
    if (!output)
        return failure(error);
    printOpening(options, defaultNbeats, seed, *stream, *output);
    return playStream(*stream, *output, options.quiet);
}
