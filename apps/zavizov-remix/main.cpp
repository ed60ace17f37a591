// zavizov-remix: the generator over a piece given at run time. It reads any piano MIDI
// file, labels its half-bars (or takes a label text), and recombines them with the very
// stages that zavizov runs over its built-in piece.

#include "corpus/embedded_corpus.h"
#include "generate/progression_walk.h"
#include "output/file_save.h"
#include "output/midi_output.h"
#include "output/same_file.h"
#include "output/standard_output.h"
#include "perform/performed_sequence.h"
#include "piece/run_bounds.h"
#include "run/command_line.h"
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
constexpr char PROGRAM[] = "zavizov-remix";

int failure(const char* where, const QString& what)
{
    return ::failure(PROGRAM, where, what.toStdString());
}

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

const std::string ABOUT =
    "Writes a new piano piece as a MIDI file by recombining the segments of piece.mid (each\n"
    "bar, or half or beat of a bar, of its meter), following which harmony follows which in\n"
    "it. Without --labels the harmony comes from the same analysis as zavizov-label. An\n"
    "outfile.mid of - writes to standard output. Nbeats (default " +
    std::to_string(DEFAULT_NBEATS) +
    ") counts bars of the\n"
    "piece's own meter (with --plain, 2 x Nbeats half-bars of two quarter notes); the same\n"
    "piece, labels, Nbeats and randomSeed always give the same file. Several pieces (each\n"
    "named .mid or .midi) are moved into C major or A minor and remixed as one.\n\n";

Command remixCommand(Arguments& arguments)
{
    return {
        PROGRAM,
        "usage: zavizov-remix [options] piece.mid [more.mid ...] outfile.mid [Nbeats] "
        "[randomSeed]\n"
        "       zavizov-remix --list-parts [--parts LIST] piece.mid\n",
        ABOUT,
        {
            {"--labels", "FILE",
             "one label per half-bar of piece.mid, as zavizov-label prints them",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 arguments.labelsPath = value.data();
                 return std::nullopt;
             }},
            switchOption("--keep-durations",
                         "keep the written key durations instead of folding the sustain pedal\n"
                         "into them (what zavizov does with its own piece)",
                         arguments.keepDurations),
            switchOption("--plain",
                         "choose as zavizov does: any half-bar of a label, at its own loudness,\n"
                         "silences chained freely (with --keep-durations and --labels, zavizov's\n"
                         "own piece and labels give zavizov's file)",
                         arguments.plain),
            switchOption("--form",
                         "give the piece form: it opens on the piece's tonic, its phrases\n"
                         "end on cadences, its opening returns after a louder middle, and\n"
                         "it ends on the tonic chord held",
                         arguments.form),
            {"--parts", "LIST",
             "remix these parts only (numbers from --list-parts, as 1,3); by\n"
             "default every part that is not drums; the harmony is always read\n"
             "from all of them",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 arguments.parts = parsePartList(QString::fromLocal8Bit(value.data()));
                 if (!arguments.parts)
                     return "--parts takes part numbers from 1 with commas between, not " +
                            std::string(value);
                 return std::nullopt;
             }},
            switchOption("--list-parts",
                         "print the piece's parts (track, channel, program, notes, name)\n"
                         "and exit",
                         arguments.listParts),
            textOption("--key", "NAME",
                       "write in this key (C, F#, Bb; for a minor piece Am, C#m) instead\n"
                       "of the seed's transposition",
                       arguments.key),
            {"--tempo", "QPM",
             "play at QPM quarter notes a minute, 20 to 400 (default: the\n"
             "piece's tempo)",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 arguments.tempo = parseTempo(value);
                 if (!arguments.tempo)
                     return "--tempo takes quarter notes per minute from 20 to 400, not " +
                            std::string(value);
                 return std::nullopt;
             }},
            switchOption("--perform",
                         "write it performed: a tempo map that breathes, pedal, phrasing\n"
                         "(as zavizov-perform does; the same seed plays it alike)",
                         arguments.perform),
            switchOption("-q, --quiet", "print nothing but errors", arguments.quiet),
        },
    };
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

// Fills `arguments`; returns the exit status when the run ends here (help, version or a
// usage error).
std::optional<int> parseArguments(const Command& command, int argc, char** argv,
                                  Arguments& arguments)
{
    const auto usageError = [&](const QString& what)
    { return ::usageError(command, what.toStdString()); };
    std::vector<const char*> positional;
    if (const auto status = readCommandLine(command, argc, argv, positional))
        return status;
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
    arguments.piecePath = arguments.piecePaths.front();
    arguments.outputPath = positional[1];
    if (const auto problem =
            readLengthAndSeed(std::span(positional).subspan(2), arguments.Nbeats, arguments.seed))
        return usageError(QString::fromStdString(*problem));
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

std::vector<StreamMetaEvent> pieceMetaEvents(const OwnPiece& own, const Arguments& arguments,
                                             int transposition);

// The run's stream over the prepared piece and labels, with the remix's own draws.
std::optional<EventStream> remixStream(const OwnPiece& own, const Arguments& arguments,
                                       RunChoices choices, std::unique_ptr<WalkChoices>& walk)
{
    walk = arguments.plain ? nullptr : makeRemixChoices(own.choiceSource);
    choices.walk = walk.get();
    // The seed's tempo draw is made all the same, so that every later draw stays in place.
    if (!arguments.plain || arguments.tempo)
        choices.tempo = microsecondsPerQuarter(own, arguments);
    return runToStream(own, static_cast<std::uint32_t>(*arguments.seed), stepCount(own, arguments),
                       choices);
}

// zavizov's run over the prepared piece and labels as one sequence, for its performance.
juce::MidiMessageSequence remixPiece(const OwnPiece& own, const Arguments& arguments,
                                     const RunChoices& choices)
{
    std::unique_ptr<WalkChoices> walk;
    std::optional<EventStream> stream = remixStream(own, arguments, choices, walk);
    juce::MidiMessageSequence sequence;
    if (!stream)
        return sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent(stream->tempo), 0.0);
    // The key signature follows the transposition, drawn by now.
    for (const StreamMetaEvent& meta :
         pieceMetaEvents(own, arguments, stream->generator->transposition))
        sequence.addEvent(juce::MidiMessage(meta.bytes.data(), static_cast<int>(meta.bytes.size())),
                          static_cast<double>(meta.tick));
    collectStream(*stream, sequence);
    return sequence;
}

bool holdsANote(const juce::MidiMessageSequence& sequence)
{
    for (int i = 0; i < sequence.getNumEvents(); ++i)
        if (sequence.getEventPointer(i)->message.isNoteOn())
            return true;
    return false;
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

// Writes the file image to standard output. Returns 0, or the errno value of the step that
// failed.
int writeStandardOutput(const char* bytes, std::size_t count)
{
    const bool written = std::fwrite(bytes, 1, count, stdout) == count;
    return written && std::fflush(stdout) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// The run written to `outputPath` as the walk goes, as zavizov writes its own, or to
// standard output for "-": the walk holds no more than a half-bar or two of it at a time
// (standard output, which cannot be rewritten, gets the file once it is whole). Returns 0,
// or the errno value of the step that failed: ENODATA when the run strikes no note, which
// leaves no file.
int streamRemix(const OwnPiece& own, const Arguments& arguments, const RunChoices& choices)
{
    std::unique_ptr<WalkChoices> walk;
    std::optional<EventStream> stream = remixStream(own, arguments, choices, walk);
    // The preparation leaves labels to walk, so this is only a guard.
    if (!stream)
        return EINVAL;
    MidiStreamFile file;
    file.division = own.quarterTicks;
    // The key signature follows the transposition, drawn by now.
    file.metaEvents = pieceMetaEvents(own, arguments, stream->generator->transposition);
    file.noteRequired = true;
    int failure = 0;
    if (std::strcmp(arguments.outputPath, "-") == 0)
    {
        const std::optional<std::vector<char>> image = midiStreamImage(*stream, &failure, file);
        return image ? writeStandardOutput(image->data(), image->size()) : failure;
    }
    return saveMidiStream(*stream, arguments.outputPath, &failure, file)
               ? 0
               : (failure != 0 ? failure : EIO);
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
    const juce::MidiMessageSequence sequence = remixPiece(own, arguments, choices);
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
    // A quarter note of a piece cut by its meter takes own.quarterTicks ticks.
    const QByteArray image = serialiseMidiFile(performRun(sequence, settings), own.quarterTicks);
    if (std::strcmp(arguments.outputPath, "-") == 0)
        return writeStandardOutput(image.constData(), static_cast<std::size_t>(image.size()));
    int failure = 0;
    return saveFileImage(arguments.outputPath, image, &failure) ? 0
                                                                : (failure != 0 ? failure : EIO);
}

int run(int argc, char** argv)
{
    Arguments arguments;
    const Command command = remixCommand(arguments);
    if (const auto status = parseArguments(command, argc, argv, arguments))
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
        return problem->usage ? usageError(command, problem->what.toStdString())
                              : failure(problem->path, problem->what);

    const bool seedDrawn = !arguments.seed.has_value();
    if (seedDrawn)
        arguments.seed = freshSeed();
    printNotices(arguments, own, seedDrawn);

    const int error = arguments.perform ? writePerformed(own, arguments, choices)
                                        : streamRemix(own, arguments, choices);
    if (!arguments.quiet)
        for (const QString& notice : formed.plan.notices)
            std::fprintf(stderr, "zavizov-remix: %s: --form: %s\n", arguments.piecePath,
                         notice.toUtf8().constData());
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
    return companionMain(PROGRAM, argc, argv, run);
}
