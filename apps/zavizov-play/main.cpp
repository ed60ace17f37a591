// zavizov-play: plays the piece `zavizov` would write, live, as it is generated.

#include "corpus/embedded_corpus.h"
#include "follow_jack.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "outputs.h"
#include "perform/performed_sequence.h"
#include "play_options.h"
#include "player.h"
#include "run/own_piece.h"
#include "run/remix_run.h"
#include "run/run.h"
#include "run/run_arguments.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace
{
constexpr char PROGRAM[] = "zavizov-play";
constexpr char ALSA_SEQUENCER_DEVICE[] = "/dev/snd/seq";

int failure(const std::string& message)
{
    return ::failure(PROGRAM, "", message);
}

void requestStop(int)
{
    stopRequested.store(true);
}

void requestSuspend(int)
{
    suspendRequested.store(true);
}

// Stops the process, now that its notes are released; returns once it is continued
// (SIGCONT). SIGSTOP rather than SIGTSTP's own default: the kernel discards a SIGTSTP stop
// in a process group with no parent outside it (a player started by a script that went
// away, or under setsid), and the player would then play on after being asked to stop.
void stopAsSuspended()
{
    std::raise(SIGSTOP);
}

// Every catchable signal that would end the player by default stops it instead, so that the
// sounding notes are released on the way out: a synthesiser keeps a note that is never
// released sounding.
void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF})
        sigaction(signal, &action, nullptr);
    // Ctrl-Z suspends the play, its notes released first; unless it was started with
    // SIGTSTP ignored, which keeps it so.
    struct sigaction before = {};
    if (sigaction(SIGTSTP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
    {
        action.sa_handler = requestSuspend;
        sigaction(SIGTSTP, &action, nullptr);
    }
    // A reader of the progress lines that goes away is a failed write, which stops the play.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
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

std::unique_ptr<PlayOutput> openOutput(const PlayOptions& options, int tempo, std::string& error)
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
    if (options.plain)
        command += "--plain ";
    if (options.form)
        command += "--form ";
    if (options.parts)
        command += "--parts " + shellWord(*options.parts) + " ";
    if (options.key)
        command += "--key " + shellWord(*options.key) + " ";
    if (options.tempo)
        command += "--tempo " + shellWord(options.tempoText) + " ";
    if (options.perform)
        command += "--perform ";
    return command + shellWord(*options.piece) + " out.mid";
}

// What the command writes, where it is not exactly what plays: zavizov knows no choices.
const char* writtenDifference(const PlayOptions& options)
{
    if (!options.piece && options.perform)
        return " unperformed";
    if (!options.piece && options.form)
        return options.key || options.tempo ? " in the seed's own key and tempo, without form"
                                            : " without form";
    return !options.piece && (options.key || options.tempo) ? " in the seed's own key and tempo"
                                                            : "";
}

// `defaultNbeats`: the length the opening line names for a run without one; `quarterTicks`:
// the ticks of a quarter note in the stream (a piece's own division, which the stream's tempo
// is scaled for to be played at TICKS_PER_QUARTER).
void printOpening(const PlayOptions& options, std::int32_t defaultNbeats, std::int32_t seed,
                  const EventStream& stream, const PlayOutput& output, int quarterTicks)
{
    const std::int32_t Nbeats = options.Nbeats.value_or(defaultNbeats);
    const std::string command = writingCommand(options);
    if (options.endless || !options.Nbeats)
        std::printf("seed %d, playing until stopped (%s %d %d writes its first %d bars%s)\n", seed,
                    command.c_str(), Nbeats, seed, Nbeats, writtenDifference(options));
    else
        std::printf("seed %d, %d bars (%s %d %d writes this piece%s)\n", seed, Nbeats,
                    command.c_str(), Nbeats, seed, writtenDifference(options));
    std::printf("tempo %.1f quarter notes per minute, transposition %+d\n",
                60e6 * TICKS_PER_QUARTER / (static_cast<double>(stream.tempo) * quarterTicks),
                stream.walk.generator().transposition);
    std::printf("playing on %s\n", output.description().c_str());
}

// The run performed, as a stream that hands out its events at the performance's first
// tempo: the tempo map is folded into the events' ticks, and `barEnds` says where the
// performed bars end in them.
std::optional<EventStream> performedStream(const Corpus& corpus, std::int32_t seed,
                                           std::int32_t Nbeats, std::int64_t stepCount,
                                           const RunChoices& choices, std::int64_t barTicks,
                                           std::optional<int> tempo,
                                           std::vector<std::int64_t>& barEnds)
{
    // The stream keeps the run's generator, which says the run's transposition.
    auto generator = std::make_unique<Generator>(
        makeGenerator(corpus, static_cast<std::uint32_t>(seed), choices));
    juce::MidiMessageSequence sequence =
        runStepsToSequence(*generator, static_cast<std::int32_t>(stepCount), choices);
    updateMatchedPairs(sequence);
    PerformSettings settings;
    settings.seed = static_cast<std::uint32_t>(seed);
    settings.barTicks = barTicks;
    settings.fixedTempo = tempo;
    if (choices.form != nullptr)
        settings.phraseEnds = choices.form->plan.phraseEnds;
    const juce::MidiMessageSequence performed = performRun(sequence, settings);
    EventStream stream;
    stream.generator = std::move(generator);
    stream.walk.keys.generator = stream.generator.get();
    stream.tempo = 500000;
    for (const auto* holder : performed)
        if (holder->message.isTempoMetaEvent())
        {
            stream.tempo = static_cast<int>(
                std::lround(holder->message.getTempoSecondsPerQuarterNote() * 1e6));
            break;
        }
    stream.ready = atOneTempo(performed, TICKS_PER_QUARTER, stream.tempo);
    barEnds = barEndsAtOneTempo(performed, barTicks, Nbeats, TICKS_PER_QUARTER, stream.tempo);
    return stream;
}

int run(int argc, char** argv)
{
    PlayOptions options;
    options.target = access(ALSA_SEQUENCER_DEVICE, F_OK) == 0 ? PlayTarget::Alsa : PlayTarget::Jack;
    int targets = 0;
    const Command command = playCommand(options, targets);
    if (const auto status = readPlayOptions(command, targets, argc, argv, MAX_NBEATS, options))
        return *status;
    const auto usageError = [&command](const std::string& what)
    { return ::usageError(command, what); };
    if (options.list)
        return listPorts(options.target);

    // The length named for a run without one: zavizov's default, or less where a piece
    // given here allows no more.
    std::int32_t defaultNbeats = DEFAULT_NBEATS;
    std::optional<OwnPiece> own;
    Corpus builtIn;
    RunChoices choices;
    if (options.piece)
    {
        // Read, checked and keyed as zavizov-remix does, so that the command printed below
        // writes the piece that plays.
        std::optional<QList<int>> parts;
        if (options.parts)
        {
            parts = parsePartList(QString::fromStdString(*options.parts));
            if (!parts)
                return usageError("--parts takes part numbers from 1 with commas between, "
                                  "not \"" +
                                  *options.parts + "\"");
        }
        own.emplace();
        const RemixRequest request{{options.piece->c_str()},
                                   options.labels ? options.labels->c_str() : nullptr,
                                   options.keepDurations,
                                   options.plain,
                                   parts,
                                   options.key ? options.key->c_str() : nullptr,
                                   options.Nbeats.value_or(0)};
        if (const auto problem = prepareRemix(request, *own, choices))
            return problem->usage
                       ? usageError(problem->what.toStdString())
                       : failure(std::string(problem->path) + ": " + problem->what.toStdString());
        defaultNbeats = static_cast<std::int32_t>(
            std::min<std::int64_t>(defaultNbeats, remixLongestBars(*own)));
        if (own->movedNotes > 0 && !options.quiet)
            std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, options.piece->c_str(),
                         movedNotesNotice(own->movedNotes).toUtf8().constData());
    }
    else if (const std::optional<QString> problem = loadEmbeddedCorpus(builtIn))
        return failure(problem->toStdString());

    const Corpus& corpus = own ? *own : builtIn;
    if (options.follow || options.answer)
    {
        catchStopSignals();
        setenv("JACK_NO_START_SERVER", "1", 1);
        return followOnJack(corpus, options.seed.value_or(freshSeed()), options.tempo,
                            options.connectTo, options.quiet,
                            PlayAlong{options.answer, options.saveLearnt});
    }
    choices.tempo = options.tempo;
    // A piece of one's own plays with the remix's choices and at its own tempo, as
    // zavizov-remix writes it; the stream counts TICKS_PER_QUARTER where the piece's file
    // counts quarterTicks. --plain plays it as zavizov-remix --plain writes it: the plain
    // draws, and the seed's tempo unless one is asked for.
    std::unique_ptr<WalkChoices> remixChoices;
    if (own && options.plain)
    {
        if (options.tempo)
            choices.tempo = static_cast<int>(std::lround(static_cast<double>(*options.tempo) *
                                                         TICKS_PER_QUARTER / own->quarterTicks));
    }
    else if (own)
    {
        remixChoices = makeRemixChoices(own->choiceSource);
        choices.walk = remixChoices.get();
        choices.tempo = static_cast<int>(
            std::lround(static_cast<double>(options.tempo.value_or(own->microsecondsPerQuarter)) *
                        TICKS_PER_QUARTER / own->quarterTicks));
    }
    if (options.key && !own)
    {
        std::string problem;
        choices.transposition = transpositionForKey(*options.key, corpus, problem);
        if (!choices.transposition)
            return usageError("--key: " + problem);
    }

    FormedRun formed;
    if (options.form)
        choices.form = &formed;
    const std::int32_t seed = options.seed.value_or(freshSeed());
    const bool endless = options.endless || !options.Nbeats;
    // Nbeats counts bars of the piece's own meter, as zavizov-remix counts them.
    const std::int64_t stepCount = endless ? ENDLESS_STEPS
                                   : own   ? remixStepCount(*own, *options.Nbeats)
                                           : walkStepCount(*options.Nbeats);
    std::vector<std::int64_t> barEnds;
    std::optional<EventStream> stream =
        options.perform
            ? performedStream(
                  corpus, seed, *options.Nbeats, stepCount, choices,
                  own ? barTicksOf(own->meter.numerator, own->meter.denominator, own->quarterTicks)
                      : BAR_TICKS,
                  options.tempo ? choices.tempo : std::nullopt, barEnds)
            : runToStream(corpus, static_cast<std::uint32_t>(seed), stepCount, choices);
    // The tables hold what the walk needs; the piece's own copy would only hold memory for
    // as long as it plays.
    const int quarterTicks = own ? own->quarterTicks : TICKS_PER_QUARTER;
    own.reset();
    builtIn = Corpus();
    if (!stream)
        return failure("the label list is empty");
    if (!options.quiet)
        for (const QString& notice : formed.plan.notices)
            std::fprintf(stderr, "%s: --form: %s\n", PROGRAM, notice.toUtf8().constData());

    catchStopSignals();
    // Neither the player nor FluidSynth's JACK driver may start a JACK server of its own.
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::string error;
    const std::unique_ptr<PlayOutput> output = openOutput(options, stream->tempo, error);
    if (!output)
        return failure(error);
    printOpening(options, defaultNbeats, seed, *stream, *output, quarterTicks);
    // No one hears of the play: said with the reason of the write that failed, which the
    // stream forgets by the time it is closed.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        return failure(std::string("standard output: cannot write: ") +
                       std::strerror(errno != 0 ? errno : EIO));
    return playStream(*stream, *output, options.quiet, endless ? 0 : *options.Nbeats,
                      stopAsSuspended, barEnds);
}
} // namespace

int main(int argc, char** argv)
{
    return companionMain(PROGRAM, argc, argv, run);
}
