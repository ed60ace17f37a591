// zavizov-remix: the generator over a piece given at run time. It reads any piano MIDI
// file, labels its half-bars (or takes a label text), and recombines them with the very
// stages that zavizov runs over its built-in piece.

#include "generate/progression_walk.h"
#include "output/file_save.h"
#include "output/midi_output.h"
#include "output/same_file.h"
#include "output/standard_output.h"
#include "perform/performed_sequence.h"
#include "piece/run_bounds.h"
#include "run/midi_stream.h"
#include "run/own_piece.h"
#include "run/remix_run.h"
#include "run/run.h"
#include "run/run_arguments.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include <unistd.h>

namespace
{
constexpr int EXIT_FAILURE_LINE = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::int32_t DEFAULT_NBEATS = 100;
constexpr qsizetype DIVISION_BYTE = 12; // of the header chunk: ticks per quarter note

const char USAGE[] = "usage: zavizov-remix [options] piece.mid [more.mid ...] outfile.mid [Nbeats] "
                     "[randomSeed]\n"
                     "       zavizov-remix --list-parts [--parts LIST] piece.mid\n";

struct Arguments
{
    const char* piecePath = nullptr;     // the first piece
    std::vector<const char*> piecePaths; // every piece, in the order given
    const char* outputPath = nullptr;
    const char* labelsPath = nullptr;
    std::int32_t Nbeats = DEFAULT_NBEATS;
    std::optional<std::int32_t> seed;
    bool keepDurations = false;
    bool plain = false;
    bool form = false;
    bool quiet = false;
    const char* key = nullptr; // the key to write in, instead of the seed's
    std::optional<int> tempo;  // microseconds per quarter note, instead of the piece's
    bool listParts = false;
    std::optional<QList<int>> parts;
    bool perform = false; // write a performance of the remix
};

void printHelp()
{
    std::printf("%s", USAGE);
    std::printf(
        "Writes a new piano piece as a MIDI file by recombining the segments of piece.mid (each\n"
        "bar, or half or beat of a bar, of its meter), following which harmony follows which in\n"
        "it. Without --labels the harmony comes from the same analysis as zavizov-label. An\n"
        "outfile.mid of - writes to standard output. Nbeats (default %d) counts bars of the\n"
        "piece's own meter (with --plain, 2 x Nbeats half-bars of two quarter notes); the same\n"
        "piece, labels, Nbeats and randomSeed always give the same file. Several pieces (each\n"
        "named .mid or .midi) are moved into C major or A minor and remixed as one.\n\n"
        "  --labels FILE     one label per half-bar of piece.mid, as zavizov-label prints "
        "them\n"
        "  --keep-durations  keep the written key durations instead of folding the sustain "
        "pedal\n                    into them (what zavizov does with its own piece)\n"
        "  --plain           choose as zavizov does: any half-bar of a label, at its own "
        "loudness,\n                    silences chained freely (with --keep-durations and "
        "--labels, zavizov's\n                    own piece and labels give zavizov's file)\n"
        "  --form            give the piece form: it opens on the piece's tonic, its phrases\n"
        "                    end on cadences, its opening returns after a louder middle, and\n"
        "                    it ends on the tonic chord held\n"
        "  --parts LIST      remix these parts only (numbers from --list-parts, as 1,3); by\n"
        "                    default every part that is not drums; the harmony is always read\n"
        "                    from all of them\n"
        "  --list-parts      print the piece's parts (track, channel, program, notes, name)\n"
        "                    and exit\n"
        "  --key NAME        write in this key (C, F#, Bb; for a minor piece Am, C#m) instead\n"
        "                    of the seed's transposition\n"
        "  --tempo QPM       play at QPM quarter notes a minute, 20 to 400 (default: the\n"
        "                    piece's tempo)\n"
        "  --perform         write it performed: a tempo map that breathes, pedal, phrasing\n"
        "                    (as zavizov-perform does; the same seed plays it alike)\n"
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

bool midiFileName(std::string_view name)
{
    const auto endsWith = [&](std::string_view end)
    {
        return name.size() > end.size() &&
               std::equal(end.rbegin(), end.rend(), name.rbegin(),
                          [](char a, char b)
                          { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return endsWith(".mid") || endsWith(".midi");
}

// The value of the option at argv[i] ("--name VALUE" or "--name=VALUE"), moving i past
// it; null when it has none.
const char* optionValue(int argc, char** argv, int& i, std::string_view name)
{
    const std::string_view argument = argv[i];
    if (argument.size() > name.size())
        return argv[i] + name.size() + 1;
    return ++i < argc ? argv[i] : nullptr;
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
        else if (argument == "--plain")
            arguments.plain = true;
        else if (argument == "--form")
            arguments.form = true;
        else if (argument == "--perform")
            arguments.perform = true;
        else if (argument == "--list-parts")
            arguments.listParts = true;
        else if (argument == "--parts" || argument.starts_with("--parts="))
        {
            const char* value = optionValue(argc, argv, i, "--parts");
            if (value == nullptr)
                return usageError(QStringLiteral("--parts needs a list of parts, as 1,3"));
            arguments.parts = parsePartList(QString::fromLocal8Bit(value));
            if (!arguments.parts)
                return usageError(
                    QStringLiteral("--parts takes part numbers from 1 with commas between, "
                                   "not %1")
                        .arg(QString::fromLocal8Bit(value)));
        }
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
    if (arguments.listParts && positional.size() == 1)
    {
        arguments.piecePath = positional[0];
        return std::nullopt;
    }
    if (positional.size() < 2)
        return usageError(positional.empty() ? QStringLiteral("no piece and no output file given")
                                             : QStringLiteral("no output file given"));
    // Several pieces: every name up to the output's ends in .mid or .midi, so that a
    // mistyped Nbeats is never taken for an output file.
    size_t output = 1;
    while (output + 1 < positional.size() && midiFileName(positional[output]) &&
           (midiFileName(positional[output + 1]) || std::strcmp(positional[output + 1], "-") == 0))
        ++output;
    if (output > 1 && !midiFileName(positional[0]))
        return usageError(QStringLiteral("with several pieces each must be named .mid or .midi, "
                                         "not %1")
                              .arg(positional[0]));
    if (output > 1 && arguments.labelsPath != nullptr)
        return usageError(QStringLiteral("--labels takes one piece"));
    arguments.piecePaths.assign(positional.begin(), positional.begin() + static_cast<long>(output));
    positional.erase(positional.begin(), positional.begin() + static_cast<long>(output) - 1);
    // A name that is no piece's among several pieces shows as one argument too many, after
    // the output: name it instead of the last argument.
    if (positional.size() > 4 && std::any_of(positional.begin() + 2, positional.end(),
                                             [](const char* name) { return midiFileName(name); }))
        return usageError(QStringLiteral("with several pieces each must be named .mid or .midi, "
                                         "not %1")
                              .arg(positional[1]));
    if (positional.size() > 4)
        return usageError(QStringLiteral("too many arguments: %1").arg(positional[4]));
    arguments.piecePath = arguments.piecePaths.front();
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
void printNotices(const Arguments& arguments, const OwnPiece& own, bool seedDrawn)
{
    if (arguments.quiet)
        return;
    if (own.movedNotes > 0)
        std::fprintf(stderr, "zavizov-remix: %s: %s\n", arguments.piecePath,
                     movedNotesNotice(own.movedNotes).toUtf8().constData());
    // With several pieces the notice names each piece it concerns.
    if (!own.drumNotice.isEmpty() && arguments.piecePaths.size() > 1)
        std::fprintf(stderr, "zavizov-remix: %s\n", own.drumNotice.toUtf8().constData());
    else if (!own.drumNotice.isEmpty())
        std::fprintf(stderr, "zavizov-remix: %s: %s\n", arguments.piecePath,
                     own.drumNotice.toUtf8().constData());
    if (seedDrawn)
        std::fprintf(stderr,
                     "zavizov-remix: seed %d (give Nbeats %d and randomSeed %d to "
                     "make this piece again)\n",
                     static_cast<int>(*arguments.seed), static_cast<int>(arguments.Nbeats),
                     static_cast<int>(*arguments.seed));
}

// The tempo asked for, else the piece's own.
int microsecondsPerQuarter(const OwnPiece& own, const Arguments& arguments)
{
    return arguments.tempo.value_or(own.microsecondsPerQuarter);
}

// The walk steps of the run: Nbeats bars of the piece's meter (two half-bars a bar when read
// plainly, as zavizov counts), within the walk's bound.
std::int64_t stepCount(const OwnPiece& own, const Arguments& arguments)
{
    return remixStepCount(own, arguments.Nbeats);
}

// zavizov's run over the prepared piece and labels as one sequence, for standard output:
// the same stream of events a file is written from. The sequence is left to the process's
// end: freeing its events one by one just before exit would cost the longest runs seconds.
// Held here, it stays reachable, so leak checkers see no leak.
juce::MidiMessageSequence* outputSequence = nullptr;

std::vector<StreamMetaEvent> pieceMetaEvents(const OwnPiece& own, const Arguments& arguments,
                                             int transposition);

const juce::MidiMessageSequence& remixPiece(const OwnPiece& own, const Arguments& arguments,
                                            RunChoices choices)
{
    const std::unique_ptr<WalkChoices> walk =
        arguments.plain ? nullptr : makeRemixChoices(own.choiceSource);
    choices.walk = walk.get();
    // The seed's tempo draw is made all the same, so that every later draw stays in place.
    if (!arguments.plain || arguments.tempo)
        choices.tempo = microsecondsPerQuarter(own, arguments);
    outputSequence = new juce::MidiMessageSequence();
    std::optional<EventStream> stream = runToStream(
        own, static_cast<std::uint32_t>(*arguments.seed), stepCount(own, arguments), choices);
    if (!stream)
        return *outputSequence;
    outputSequence->addEvent(juce::MidiMessage::tempoMetaEvent(stream->tempo), 0.0);
    // The key signature follows the transposition, drawn by now.
    for (const StreamMetaEvent& meta :
         pieceMetaEvents(own, arguments, stream->generator->transposition))
        outputSequence->addEvent(
            juce::MidiMessage(meta.bytes.data(), static_cast<int>(meta.bytes.size())),
            static_cast<double>(meta.tick));
    for (std::span<const StreamEvent> events = nextStreamEvents(*stream); !events.empty();
         events = nextStreamEvents(*stream))
        for (const StreamEvent& event : events)
            outputSequence->addEvent(
                juce::MidiMessage(event.bytes[0], event.bytes[1], event.bytes[2]),
                static_cast<double>(event.tick));
    return *outputSequence;
}

bool holdsANote(const juce::MidiMessageSequence& sequence)
{
    for (int i = 0; i < sequence.getNumEvents(); ++i)
        if (sequence.getEventPointer(i)->message.isNoteOn())
            return true;
    return false;
}

// The file image: a quarter note of a piece cut by its meter takes own.quarterTicks ticks.
QByteArray fileImage(const OwnPiece& own, const juce::MidiMessageSequence& outputSequence)
{
    QByteArray image = serialiseMidiFile(outputSequence);
    image[DIVISION_BYTE] = static_cast<char>(own.quarterTicks >> 8);
    image[DIVISION_BYTE + 1] = static_cast<char>(own.quarterTicks & 0xFF);
    return image;
}

// Prints the parts of the piece at `path` as the options choose them.
int listParts(const Arguments& arguments)
{
    Piece piece;
    PieceChoice choice{arguments.plain, arguments.parts};
    const auto problem = readPieceFile(arguments.piecePath, piece, choice);
    // A piece that cannot be remixed as chosen still lists its parts, so that one can choose.
    if (problem && piece.parts.isEmpty())
        return failure(arguments.piecePath, *problem);
    std::printf("%s\n", partListing(piece).toUtf8().constData());
    if (problem)
        std::fprintf(stderr, "zavizov-remix: %s: %s\n", arguments.piecePath,
                     problem->toUtf8().constData());
    return 0;
}

// The meta events writePieceMeta puts into the remix's sequence besides its tempo, for the
// streaming writer.
std::vector<StreamMetaEvent> pieceMetaEvents(const OwnPiece& own, const Arguments& arguments,
                                             int transposition)
{
    juce::MidiMessageSequence meta;
    writePieceMeta(own, arguments.plain, microsecondsPerQuarter(own, arguments), transposition,
                   meta);
    std::vector<StreamMetaEvent> events;
    for (const auto* holder : meta)
    {
        const juce::uint8* bytes = holder->message.getRawData();
        events.push_back({std::llround(holder->message.getTimeStamp()),
                          {bytes, bytes + holder->message.getRawDataSize()}});
    }
    return events;
}

// The run of remixPiece written to `outputPath` as the walk goes, as zavizov writes its
// own: the file holds the same bytes as the sequence's image, and the walk holds no more
// than a half-bar or two of it at a time. Returns 0, or the errno value of the step that
// failed: ENODATA when the run strikes no note, which leaves no file.
int streamRemix(const OwnPiece& own, const Arguments& arguments, RunChoices choices)
{
    const std::unique_ptr<WalkChoices> walk =
        arguments.plain ? nullptr : makeRemixChoices(own.choiceSource);
    choices.walk = walk.get();
    // The seed's tempo draw is made all the same, so that every later draw stays in place.
    if (!arguments.plain || arguments.tempo)
        choices.tempo = microsecondsPerQuarter(own, arguments);
    std::optional<EventStream> stream = runToStream(
        own, static_cast<std::uint32_t>(*arguments.seed), stepCount(own, arguments), choices);
    // The preparation leaves labels to walk, so this is only a guard.
    if (!stream)
        return EINVAL;
    MidiStreamFile file;
    file.division = own.quarterTicks;
    // The key signature follows the transposition, drawn by now.
    file.metaEvents = pieceMetaEvents(own, arguments, stream->generator->transposition);
    file.noteRequired = true;
    int failure = 0;
    return saveMidiStream(*stream, arguments.outputPath, &failure, file)
               ? 0
               : (failure != 0 ? failure : EIO);
}

// Writes the file image to standard output. Returns 0, or the errno value of the step that
// failed.
int writeStandardOutput(const QByteArray& image)
{
    const bool written = std::fwrite(image.constData(), 1, static_cast<size_t>(image.size()),
                                     stdout) == static_cast<size_t>(image.size());
    return written && std::fflush(stdout) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// The input the output path names (a piece, or the label text), through any path or link:
// the same file by device and inode. Null when the output is another file or none yet.
const char* inputOverwritten(const Arguments& arguments)
{
    std::vector<const char*> inputs = arguments.piecePaths;
    inputs.push_back(arguments.labelsPath);
    const auto input = outputOverwritesInput(arguments.outputPath, inputs);
    if (!input)
        return nullptr;
    if (*input + 1 == inputs.size())
        return "the label text";
    return arguments.piecePaths.size() > 1 ? "one of the pieces" : "the piece";
}

// The remix performed, written whole to the output (a file, or standard output for "-").
// Returns 0, or the errno value of the step that failed: ENODATA when it holds no note.
int writePerformed(const OwnPiece& own, const Arguments& arguments, const RunChoices& choices)
{
    const juce::MidiMessageSequence& sequence = remixPiece(own, arguments, choices);
    if (!holdsANote(sequence))
        return ENODATA;
    PerformSettings settings;
    settings.seed = static_cast<std::uint32_t>(*arguments.seed);
    settings.quarterTicks = own.quarterTicks;
    settings.barTicks = barTicksOf(own.meter.numerator, own.meter.denominator, own.quarterTicks);
    settings.fixedTempo = arguments.tempo;
    settings.tempoWritten = !arguments.plain;
    if (choices.form != nullptr)
        settings.phraseEnds = choices.form->plan.phraseEnds;
    const QByteArray image = fileImage(own, performRun(sequence, settings));
    if (std::strcmp(arguments.outputPath, "-") == 0)
        return writeStandardOutput(image);
    int failure = 0;
    return saveFileImage(arguments.outputPath, image, &failure) ? 0
                                                                : (failure != 0 ? failure : EIO);
}

int run(int argc, char** argv)
{
    Arguments arguments;
    if (const auto status = parseArguments(argc, argv, arguments))
        return *status;
    if (arguments.listParts)
        return listParts(arguments);
    if (std::strcmp(arguments.outputPath, "-") == 0 && ::isatty(STDOUT_FILENO))
        return failure("-", QStringLiteral("standard output is a terminal; redirect it to a file "
                                           "or a program"));

    if (const char* input = inputOverwritten(arguments))
        return failure(arguments.outputPath,
                       QStringLiteral("is %1 itself; give another output file").arg(input));

    OwnPiece own;
    RunChoices choices;
    FormedRun formed;
    if (arguments.form)
        choices.form = &formed;
    const RemixRequest request{arguments.piecePaths, arguments.labelsPath, arguments.keepDurations,
                               arguments.plain,      arguments.parts,      arguments.key,
                               arguments.Nbeats};
    if (const auto problem = prepareRemix(request, own, choices))
        return problem->usage ? usageError(problem->what) : failure(problem->path, problem->what);

    const bool seedDrawn = !arguments.seed.has_value();
    if (seedDrawn)
        arguments.seed = freshSeed();
    printNotices(arguments, own, seedDrawn);

    int error = 0;
    if (arguments.perform)
        error = writePerformed(own, arguments, choices);
    else if (std::strcmp(arguments.outputPath, "-") == 0)
    {
        const juce::MidiMessageSequence& sequence = remixPiece(own, arguments, choices);
        error = holdsANote(sequence) ? writeStandardOutput(fileImage(own, sequence)) : ENODATA;
    }
    else
        error = streamRemix(own, arguments, choices);
    if (!arguments.quiet)
        for (const QString& notice : formed.plan.notices)
            std::fprintf(stderr, "zavizov-remix: %s: --form: %s\n", arguments.piecePath,
                         notice.toUtf8().constData());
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
    // A run that cannot get memory ends with one line rather than an abort; a file being
    // written is abandoned on the way, which leaves any old file as it was.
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
