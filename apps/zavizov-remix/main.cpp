// zavizov-remix: the generator over a piece given at run time. It reads any piano MIDI
// file, labels its half-bars (or takes a label text), and recombines them with the very
// stages that zavizov runs over its built-in piece.

#include "generate/progression_walk.h"
#include "output/file_save.h"
#include "output/midi_output.h"
#include "output/standard_output.h"
#include "piece/run_bounds.h"
#include "run/midi_stream.h"
#include "run/own_piece.h"
#include "run/run.h"
#include "run/run_arguments.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int EXIT_FAILURE_LINE = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::int32_t DEFAULT_NBEATS = 100;

const char USAGE[] = "usage: zavizov-remix [options] piece.mid outfile.mid [Nbeats] [randomSeed]\n";

struct Arguments
{
    const char* piecePath = nullptr;
    const char* outputPath = nullptr;
    const char* labelsPath = nullptr;
    std::int32_t Nbeats = DEFAULT_NBEATS;
    std::optional<std::int32_t> seed;
    bool keepDurations = false;
    bool quiet = false;
    const char* key = nullptr; // the key to write in, instead of the seed's
    std::optional<int> tempo;  // microseconds per quarter note, instead of the seed's
};

void printHelp()
{
    std::printf("%s", USAGE);
    std::printf(
        "Writes a new piano piece as a MIDI file by recombining the half-bars (two quarter "
        "notes\neach) of piece.mid, following which harmony follows which in it. Without "
        "--labels the\nharmony comes from the same analysis as zavizov-label. An outfile.mid "
        "of - writes to\nstandard output. Nbeats (default %d) gives 2 x Nbeats half-bars; the "
        "same piece,\nlabels, Nbeats and randomSeed always give the same file.\n\n"
        "  --labels FILE     one label per half-bar of piece.mid, as zavizov-label prints "
        "them\n"
        "  --keep-durations  keep the written key durations instead of folding the sustain "
        "pedal\n                    into them (what zavizov does with its own piece)\n"
        "  --key NAME        write in this key (C, F#, Bb; for a minor piece Am, C#m) instead\n"
        "                    of the seed's transposition\n"
        "  --tempo QPM       write at QPM quarter notes per minute (20 to 400) instead of\n"
        "                    the seed's tempo\n"
        "  -q, --quiet       print nothing but errors\n"
        "  --help            show this help and exit\n"
        "  --version         show the version and exit\n",
        static_cast<int>(DEFAULT_NBEATS));
}

int usageError(const QString& what)
{
    std::fprintf(stderr, "zavizov-remix: %s\n%s", what.toUtf8().constData(), USAGE);
    return EXIT_USAGE;
}

int failure(const char* where, const QString& what)
{
    std::fprintf(stderr, "zavizov-remix: %s: %s\n", where, what.toUtf8().constData());
    return EXIT_FAILURE_LINE;
}

// Fills `arguments`; returns the exit status when the run ends here (help, version or a
// usage error).
std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments)
{
    std::vector<const char*> positional;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument = argv[i];
        // "-" is standard output; "-1" is a seed.
        const bool negativeNumber = argument.size() > 1 && argument[1] >= '0' && argument[1] <= '9';
        if (optionsEnd || argument == "-" || !argument.starts_with('-') || negativeNumber)
            positional.push_back(argv[i]);
        else if (argument == "--")
            optionsEnd = true;
        else if (argument == "--help" || argument == "-h")
        {
            printHelp();
            return 0;
        }
        else if (argument == "--version")
        {
            std::printf("zavizov-remix %s\n", ZAVIZOV_VERSION);
            return 0;
        }
        else if (argument == "-q" || argument == "--quiet")
            arguments.quiet = true;
        else if (argument == "--keep-durations")
            arguments.keepDurations = true;
        else if (argument == "--labels")
        {
            if (++i == argc)
                return usageError(QStringLiteral("--labels needs a file"));
            arguments.labelsPath = argv[i];
        }
        else if (argument.starts_with("--labels="))
            arguments.labelsPath = argv[i] + std::strlen("--labels=");
        else if (argument == "--key" || argument.starts_with("--key="))
        {
            if (argument == "--key" && ++i == argc)
                return usageError(QStringLiteral("--key needs a key name"));
            arguments.key = argument == "--key" ? argv[i] : argv[i] + std::strlen("--key=");
        }
        else if (argument == "--tempo" || argument.starts_with("--tempo="))
        {
            if (argument == "--tempo" && ++i == argc)
                return usageError(QStringLiteral("--tempo needs quarter notes per minute"));
            const char* qpm = argument == "--tempo" ? argv[i] : argv[i] + std::strlen("--tempo=");
            arguments.tempo = parseTempo(qpm);
            if (!arguments.tempo)
                return usageError(
                    QStringLiteral("--tempo takes quarter notes per minute from 20 to 400, not %1")
                        .arg(qpm));
        }
        else
            return usageError(QStringLiteral("unknown option %1").arg(argv[i]));
    }
    if (positional.size() < 2)
        return usageError(positional.empty() ? QStringLiteral("no piece and no output file given")
                                             : QStringLiteral("no output file given"));
    if (positional.size() > 4)
        return usageError(QStringLiteral("too many arguments: %1").arg(positional[4]));
    arguments.piecePath = positional[0];
    arguments.outputPath = positional[1];
    if (positional.size() > 2)
    {
        const auto Nbeats = parseWholeNumber(positional[2], 0, INT32_MAX);
        if (!Nbeats)
            return usageError(QStringLiteral("Nbeats must be a whole number from 0 up, not %1")
                                  .arg(positional[2]));
        arguments.Nbeats = static_cast<std::int32_t>(*Nbeats);
    }
    if (positional.size() > 3)
    {
        const auto seed = parseSeed(positional[3]);
        if (!seed)
            return usageError(QString::fromStdString(seedProblem(positional[3])));
        arguments.seed = *seed;
    }
    return std::nullopt;
}

// What a run prints besides errors: the octave notice, and the seed when it was drawn.
void printNotices(const Arguments& arguments, int movedNotes, bool seedDrawn)
{
    if (arguments.quiet)
        return;
    if (movedNotes > 0)
        std::fprintf(stderr, "zavizov-remix: %s: %s\n", arguments.piecePath,
                     movedNotesNotice(movedNotes).toUtf8().constData());
    if (seedDrawn)
        std::fprintf(stderr,
                     "zavizov-remix: seed %d (give Nbeats %d and randomSeed %d to "
                     "make this piece again)\n",
                     static_cast<int>(*arguments.seed), static_cast<int>(arguments.Nbeats),
                     static_cast<int>(*arguments.seed));
}

// zavizov's run over the prepared piece and labels: the same draws in the same order. The
// sequence is left to the process's end, as zavizov leaves its own: freeing its events one
// by one just before exit would cost the longest runs seconds. Held here, it stays
// reachable, so leak checkers see no leak.
juce::MidiMessageSequence* outputSequence = nullptr;

const juce::MidiMessageSequence& remixPiece(const OwnPiece& own, const Arguments& arguments,
                                            const RunChoices& choices)
{
    outputSequence = new juce::MidiMessageSequence(
        runToSequence(own, static_cast<std::uint32_t>(*arguments.seed), arguments.Nbeats, choices));
    updateMatchedPairs(*outputSequence);
    return *outputSequence;
}

// zavizov's run over the prepared piece and labels, written to `arguments.outputPath` as the
// walk goes, as zavizov writes its own. Returns 0, ENODATA for a walk that meets only silent
// half-bars (nothing is saved then), or the errno value of the step that failed.
int streamRemix(const OwnPiece& own, const Arguments& arguments, const RunChoices& choices)
{
    std::optional<EventStream> stream = runToStream(
        own, static_cast<std::uint32_t>(*arguments.seed), walkStepCount(arguments.Nbeats), choices);
    // The preparation leaves labels to walk, so this is only a guard.
    if (!stream)
        return EINVAL;
    int failure = 0;
    return saveMidiStream(*stream, arguments.outputPath, &failure, true)
               ? 0
               : (failure != 0 ? failure : EIO);
}

bool holdsANote(const juce::MidiMessageSequence& sequence)
{
    for (int i = 0; i < sequence.getNumEvents(); ++i)
        if (sequence.getEventPointer(i)->message.isNoteOn())
            return true;
    return false;
}

// Writes the file image to `outputPath`, or to standard output for "-". Returns 0, or the
// errno value of the step that failed.
int writeImage(const char* outputPath, const QByteArray& image)
{
    if (std::strcmp(outputPath, "-") != 0)
    {
        int failure = 0;
        return saveFileImage(outputPath, image, &failure) ? 0 : (failure != 0 ? failure : EIO);
    }
    const bool written = std::fwrite(image.constData(), 1, static_cast<size_t>(image.size()),
                                     stdout) == static_cast<size_t>(image.size());
    return written && std::fflush(stdout) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// The input the output path names (the piece, or the label text), through any path or
// link: the same file by device and inode. Null when the output is another file or none yet.
const char* inputOverwritten(const Arguments& arguments)
{
    struct stat output;
    if (std::strcmp(arguments.outputPath, "-") == 0 || ::stat(arguments.outputPath, &output) != 0)
        return nullptr;
    for (const char* input : {arguments.piecePath, arguments.labelsPath})
    {
        struct stat info;
        if (input != nullptr && ::stat(input, &info) == 0 && info.st_dev == output.st_dev &&
            info.st_ino == output.st_ino)
            return input == arguments.piecePath ? "the piece" : "the label text";
    }
    return nullptr;
}

int run(int argc, char** argv)
{
    Arguments arguments;
    if (const auto status = parseArguments(argc, argv, arguments))
        return *status;
    if (std::strcmp(arguments.outputPath, "-") == 0 && ::isatty(STDOUT_FILENO))
        return failure("-", QStringLiteral("standard output is a terminal; redirect it to a file "
                                           "or a program"));

    if (const char* input = inputOverwritten(arguments))
        return failure(arguments.outputPath,
                       QStringLiteral("is %1 itself; give another output file").arg(input));

    OwnPiece own;
    if (const auto problem = prepareOwnPiece(arguments.piecePath, arguments.labelsPath,
                                             !arguments.keepDurations, own))
        return failure(problem->path, problem->what);
    if (arguments.Nbeats > own.longestRun)
        return usageError(QStringLiteral("Nbeats %1 is longer than the longest run this piece "
                                         "allows, %2")
                              .arg(arguments.Nbeats)
                              .arg(own.longestRun));
    if (const auto problem = findRunBoundProblem(densestHalfBarNotes(own.referenceSequence),
                                                 2 * std::int64_t{arguments.Nbeats}))
        return failure(arguments.piecePath, *problem);

    RunChoices choices;
    choices.tempo = arguments.tempo;
    if (arguments.key != nullptr)
    {
        std::string problem;
        choices.transposition = transpositionForKey(arguments.key, own, problem);
        if (!choices.transposition)
            return usageError(QStringLiteral("--key: %1").arg(QString::fromStdString(problem)));
    }

    const bool seedDrawn = !arguments.seed.has_value();
    if (seedDrawn)
        arguments.seed = freshSeed();
    printNotices(arguments, own.movedNotes, seedDrawn);

    int error = 0;
    if (std::strcmp(arguments.outputPath, "-") == 0)
    {
        const juce::MidiMessageSequence& sequence = remixPiece(own, arguments, choices);
        error = holdsANote(sequence) ? writeImage("-", serialiseMidiFile(sequence)) : ENODATA;
    }
    else
        error = streamRemix(own, arguments, choices);
#if JUCE_CHECK_MEMORY_LEAKS
    // JUCE's leak detector (debug builds) counts every event still alive at exit.
    delete outputSequence;
    outputSequence = nullptr;
#endif
    if (error == ENODATA)
        return failure(arguments.piecePath,
                       arguments.Nbeats == 0
                           ? QStringLiteral("Nbeats 0 would write no note")
                           : QStringLiteral("this run meets only silent half-bars and would "
                                            "write no note; try another Nbeats or randomSeed"));
    if (error != 0)
        return failure(
            arguments.outputPath,
            QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    holdClosedStandardStreams();
    // A run that cannot get memory ends with one line rather than an abort; the output file
    // is touched only after the last large allocation.
    int status = EXIT_FAILURE_LINE;
    try
    {
        status = run(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "zavizov-remix: out of memory\n");
    }
    return endStandardOutput("zavizov-remix", status);
}
