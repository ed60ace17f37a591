// zavizov-sheet: the piece that zavizov (or zavizov-remix) writes for a length and seed,
// as sheet music a pianist reads or as a MIDI file laid out for a DAW. It makes the run's
// draws itself and writes the notes from the walk's grid, before their timing is loosened.

#include "perform/performed_sequence.h"
#include "sheet_daw_midi.h"
#include "sheet_lilypond.h"
#include "sheet_musicxml.h"
#include "sheet_run.h"

#include "corpus/embedded_corpus.h"
#include "output/file_save.h"
#include "output/same_file.h"
#include "run/command_line.h"
#include "run/own_piece.h"
#include "run/remix_run.h"
#include "run/run_arguments.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// The program's name, passed to every failure and usage message and to companionMain.
constexpr char PROGRAM[] = "zavizov-sheet";

// What is written: LilyPond source, PDF or PNG pages engraved from that source, a MIDI file or
// MusicXML. It comes from --format, or else from the outfile's extension.
enum class Format
{
    lilypond,
    pdf,
    png,
    midi,
    musicxml
};

// Filled partly by the option callbacks built in sheetCommand and partly by parseArguments; the
// title and key arrive as argv pointers and are copied in by run.
struct Arguments
{
    const char* piecePath = nullptr; // set for a remix
    const char* outputPath = nullptr;
    const char* labelsPath = nullptr;
    std::optional<Format> format;
    QString title;
    // Replaced by the first positional after the outfile, if one is given.
    std::int32_t Nbeats = DEFAULT_NBEATS;
    // Left empty when no seed is given, in which case run draws one and prints it.
    std::optional<std::uint32_t> seed;
    bool remix = false;
    bool keepDurations = false;
    bool plain = false;
    // Set only when --parts parses; its presence alone marks the option as given.
    std::optional<QList<int>> parts;
    bool humanised = false;
    bool form = false;
    bool perform = false; // a .mid performed
    bool quiet = false;
    std::optional<std::string> key;      // --key NAME, in place of the seed's transposition
    std::optional<int> microsPerQuarter; // --tempo, in place of the seed's tempo
    std::string tempoText;               // --tempo as given
};

// Converts the where and what to std::string and returns the status from the shared failure with
// this program's name.
int failure(const QString& where, const QString& what)
{
    return ::failure(PROGRAM, where.toStdString(), what.toStdString());
}

// Exact, case-sensitive names; parseArguments lowercases an extension before asking. An unknown
// name gives nothing, which both callers report as a usage error.
std::optional<Format> formatNamed(std::string_view name)
{
    if (name == "ly")
        return Format::lilypond;
    if (name == "pdf")
        return Format::pdf;
    if (name == "png")
        return Format::png;
    if (name == "mid" || name == "midi")
        return Format::midi;
    if (name == "musicxml" || name == "xml")
        return Format::musicxml;
    return std::nullopt;
}

// Built when the program starts so the default Nbeats is spliced into the help text.
const std::string ABOUT =
    "Writes the piece that `zavizov outfile Nbeats randomSeed` writes (or, with --remix,\n"
    "`zavizov-remix piece.mid outfile Nbeats randomSeed`) as sheet music for piano: two\n"
    "staves, key and time signatures, tempo, chord symbols and dynamics, the notes on the\n"
    "grid the piece was built on. The outfile's extension picks what is written:\n"
    "  .ly   LilyPond source\n"
    "  .musicxml  MusicXML, for MuseScore and other notation programs\n"
    "  .pdf  pages engraved by LilyPond (lilypond must be installed)\n"
    "  .png  the same as pictures, one file per page (outfile-2.png, ... after the first)\n"
    "  .mid  a MIDI file for a DAW: conductor track, one named track per hand, chord\n"
    "        names as markers\n"
    "Nbeats defaults to " +
    std::to_string(DEFAULT_NBEATS) + "; without randomSeed one is drawn and printed.\n\n";

// The option callbacks capture `arguments`, `title` and `key` by reference, so these must outlive
// the command line's reading. --title and --key only store the argv pointer; run turns them into
// strings.
Command sheetCommand(Arguments& arguments, const char*& title, const char*& key)
{
    return {
        PROGRAM,
        "usage: zavizov-sheet [options] outfile [Nbeats] [randomSeed]\n"
        "       zavizov-sheet --remix [options] piece.mid outfile [Nbeats] [randomSeed]\n",
        ABOUT,
        {
            {"--format", "ly|musicxml|pdf|png|mid", "write that, whatever the extension",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 // An unknown name leaves format empty, and the callback returns the message in
                 // place of a value.
                 arguments.format = formatNamed(value);
                 if (!arguments.format)
                     return "--format takes ly, musicxml, pdf, png or mid";
                 return std::nullopt;
             }},
            switchOption("--humanised, --humanized",
                         "in a .mid, keep the piece's loosened timing instead of the grid",
                         arguments.humanised),
            switchOption("--perform",
                         "the piece performed: in a .mid its tempo map, pedal and phrasing;\n"
                         "on the page its pedal, phrase hairpins, rit. and fermata",
                         arguments.perform),
            textOption("--title", "TEXT", "the title printed above the music", title),
            switchOption(
                "--remix",
                "the piece is zavizov-remix's over piece.mid, with its options:", arguments.remix),
            textOption("--labels", "FILE", "one label per half-bar of piece.mid",
                       arguments.labelsPath),
            switchOption("--keep-durations", "keep the written key durations (no pedal folding)",
                         arguments.keepDurations),
            switchOption("--plain", "the remix chooses as zavizov does (zavizov-remix --plain)",
                         arguments.plain),
            {"--parts", "LIST", "remix these parts only (numbers from zavizov-remix --list-parts)",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 // An unparsable list leaves parts unset, which is reported here.
                 arguments.parts = parsePartList(QString::fromLocal8Bit(value.data()));
                 if (!arguments.parts)
                     return "--parts takes part numbers from 1 with commas between, as 1,3";
                 return std::nullopt;
             }},
            textOption("--key", "NAME",
                       "write it in this key (C, F#, Bb; for a minor piece Am, C#m)\n"
                       "instead of the seed's transposition",
                       key),
            {"--tempo", "QPM",
             "at QPM quarter notes per minute (20 to 400) instead of the\n"
             "seed's tempo; the seed still decides everything else",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 // The tempo is kept as microseconds per quarter; the text as typed is stored only
                 // after it parses.
                 arguments.microsPerQuarter = parseTempo(value);
                 if (!arguments.microsPerQuarter)
                     return "--tempo takes quarter notes per minute from 20 to 400";
                 arguments.tempoText = value;
                 return std::nullopt;
             }},
            switchOption("--form",
                         "give the piece form: it opens on the tonic, its phrases end on\n"
                         "cadences, its opening returns after a louder middle, and it\n"
                         "ends on the tonic chord held",
                         arguments.form),
            switchOption("-q, --quiet", "print nothing but errors", arguments.quiet),
        },
    };
}

// Returns a status to exit with, or nothing to go on. Options are read first, then options only a
// remix uses are refused without --remix. Positionals are taken in order: the piece for a remix,
// the outfile, then Nbeats and seed.
std::optional<int> parseArguments(const Command& command, int argc, char** argv,
                                  Arguments& arguments)
{
    const auto usageError = [&](const QString& what)
    { return ::usageError(command, what.toStdString()); };
    std::vector<const char*> positional;
    if (const auto status = readCommandLine(command, argc, argv, positional))
        return status;
    // These four only shape the remix's preparation, so without --remix they would be silently
    // ignored.
    if (!arguments.remix && (arguments.labelsPath != nullptr || arguments.plain ||
                             arguments.parts || arguments.keepDurations))
        return usageError(QStringLiteral("--labels, --plain, --parts and --keep-durations are for "
                                         "a --remix piece"));
    size_t next = 0;
    if (arguments.remix)
    {
        if (positional.empty())
            return usageError(QStringLiteral("no piece given"));
        arguments.piecePath = positional[next++];
    }
    // With --remix and a single positional, that one is the piece, next is 1, and the outfile is
    // missing.
    if (positional.size() <= next)
        return usageError(QStringLiteral("no output file given"));
    arguments.outputPath = positional[next++];
    std::optional<std::int32_t> seed;
    // The positionals after the outfile are Nbeats and then the seed; any problem text becomes a
    // usage error.
    if (const auto problem =
            readLengthAndSeed(std::span(positional).subspan(next), arguments.Nbeats, seed))
        return usageError(QString::fromStdString(*problem));
    // Negative seeds stand for their 32-bit pattern, as every zavizov program takes them.
    if (seed)
        arguments.seed = static_cast<std::uint32_t>(*seed);
    if (!arguments.format)
    {
        const QString path = QString::fromLocal8Bit(arguments.outputPath);
        // The text after the last dot, lowercased, so "Out.MusicXML" is MusicXML. A path without a
        // dot is taken whole: lastIndexOf gives -1 and mid(0) is the full path.
        arguments.format =
            formatNamed(path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower().toStdString());
        if (!arguments.format)
            return usageError(
                QStringLiteral("cannot tell what to write from %1: give it the extension .ly, "
                               ".musicxml, .pdf, .png or .mid, or use --format")
                    .arg(arguments.outputPath));
    }
    return std::nullopt;
}

// The input, if any, that writing `target` would overwrite: the piece or the label text,
// by device and inode. Checked before anything is read, and again for each extra page.
std::optional<int> refuseOverwritingInput(const Arguments& arguments, const QString& target)
{
    const QByteArray path = QFile::encodeName(target);
    // The returned index says which input matched: 0 is the piece, anything else the label text.
    const auto input =
        outputOverwritesInput(path.constData(), {arguments.piecePath, arguments.labelsPath});
    if (!input)
        return std::nullopt;
    return failure(target, QStringLiteral("is %1 itself; give another output file")
                               .arg(*input == 0 ? QStringLiteral("the piece")
                                                : QStringLiteral("the label text")));
}

// The longest score written, in Nbeats: the whole score is held before it is written, about
// 12 KB a Nbeats at its largest (MusicXML: 230 MB at this length, a 112 MB file). Refused
// before the run is drawn.
constexpr std::int32_t MAX_SHEET_NBEATS = 20000;

// Refused as a usage error before anything is drawn.
std::optional<int> refuseOverlongScore(const Command& command, const Arguments& arguments)
{
    if (arguments.Nbeats <= MAX_SHEET_NBEATS)
        return std::nullopt;
    return usageError(command, QStringLiteral("Nbeats %1 is longer than the longest score "
                                              "written, %2")
                                   .arg(arguments.Nbeats)
                                   .arg(MAX_SHEET_NBEATS)
                                   .toStdString());
}

// "-" writes to standard output, which succeeds only if every byte is written and the flush
// succeeds. Any other path goes through saveFileImage, and a failure is reported with the system's
// error text.
int save(const QString& path, const QByteArray& image)
{
    if (path == QLatin1String("-"))
    {
        const bool written = std::fwrite(image.constData(), 1, static_cast<size_t>(image.size()),
                                         stdout) == static_cast<size_t>(image.size());
        return written && std::fflush(stdout) == 0
                   ? 0
                   : failure(path, QStringLiteral("cannot write to standard output"));
    }
    int error = 0;
    if (!saveFileImage(QFile::encodeName(path).constData(), image, &error))
        return failure(
            path,
            QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    return 0;
}

// Engraves `score` with LilyPond in a private folder, then saves the PDF, or each page's
// PNG, at the output path. LilyPond is started with an argument list (no shell) and reads
// only the file written here.
int engrave(const QByteArray& score, const Arguments& arguments)
{
    // Looked up on the PATH; without it only .ly, .musicxml and .mid can be written.
    const QString lilypond = QStandardPaths::findExecutable(QStringLiteral("lilypond"));
    if (lilypond.isEmpty())
        return failure(QStringLiteral("lilypond"),
                       QStringLiteral("not found: install LilyPond to write PDF or "
                                      "PNG, or write .ly"));
    // The folder and LilyPond's files in it are removed when this function returns, so every page
    // is read and saved before then.
    QTemporaryDir folder;
    if (!folder.isValid())
        return failure(QDir::tempPath(), QStringLiteral("cannot make a temporary folder"));
    QFile source(folder.filePath(QStringLiteral("sheet.ly")));
    // A short write counts as a failure, as does a failed open or flush.
    if (!source.open(QIODevice::WriteOnly) || source.write(score) != score.size() ||
        !source.flush())
        return failure(source.fileName(), QStringLiteral("cannot write"));
    // Closed before LilyPond reads the file.
    source.close();
    const bool png = *arguments.format == Format::png;
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // "-o sheet" fixes the names of LilyPond's outputs in the folder, which the reading below
    // depends on; -dmidi-extension=mid names the MIDI file the score's second score makes. PNG
    // pages are made at 110 dpi.
    process.start(lilypond,
                  {QStringLiteral("-dno-point-and-click"), QStringLiteral("-dmidi-extension=mid"),
                   png ? QStringLiteral("--png") : QStringLiteral("--pdf"),
                   png ? QStringLiteral("-dresolution=110") : QStringLiteral("-dno-print-pages=#f"),
                   QStringLiteral("-o"), QStringLiteral("sheet"), QStringLiteral("sheet.ly")});
    // Waits with no time limit. A crash or a non-zero exit prints LilyPond's merged output to
    // standard error before the failure.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
    {
        std::fprintf(stderr, "%s", process.readAll().constData());
        return failure(QStringLiteral("lilypond"), QStringLiteral("failed to engrave the score"));
    }
    const QString output = QString::fromLocal8Bit(arguments.outputPath);
    if (!png)
    {
        QFile pdf(folder.filePath(QStringLiteral("sheet.pdf")));
        if (!pdf.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("lilypond"), QStringLiteral("wrote no PDF"));
        return save(output, pdf.readAll());
    }
    // One page is sheet.png, more are sheet-page1.png, sheet-page2.png, ...
    QStringList pages;
    // The single-page name comes first, then sheet-page1, sheet-page2, ... until the first number
    // that is missing.
    if (QFile::exists(folder.filePath(QStringLiteral("sheet.png"))))
        pages << folder.filePath(QStringLiteral("sheet.png"));
    for (int page = 1; QFile::exists(folder.filePath(QStringLiteral("sheet-page%1.png").arg(page)));
         ++page)
        pages << folder.filePath(QStringLiteral("sheet-page%1.png").arg(page));
    if (pages.isEmpty())
        return failure(QStringLiteral("lilypond"), QStringLiteral("wrote no PNG"));
    const QString stem =
        output.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? output.chopped(4) : output;
    for (qsizetype page = 0; page < pages.size(); ++page)
    {
        QFile image(pages[page]);
        if (!image.open(QIODevice::ReadOnly))
            return failure(pages[page], QStringLiteral("cannot read"));
        const QString target =
            page == 0 ? output : QStringLiteral("%1-%2.png").arg(stem).arg(page + 1);
        // Later pages get names of their own that the check at the start never saw, so each is
        // checked against the inputs before it is written.
        if (const auto refused = refuseOverwritingInput(arguments, target))
            return *refused;
        if (const int status = save(target, image.readAll()))
            return status;
    }
    return 0;
}

// Reads the command line, refuses outputs that would overwrite an input and overlong scores before
// anything is drawn, then prepares a remix or checks the length. It then settles the seed, tempo
// and key, walks the run, adds the performance if asked for, and writes the format chosen.
int run(int argc, char** argv)
{
    Arguments arguments;
    const char* givenTitle = nullptr;
    const char* givenKey = nullptr;
    const Command command = sheetCommand(arguments, givenTitle, givenKey);
    if (const auto status = parseArguments(command, argc, argv, arguments))
        return *status;
    if (givenTitle != nullptr)
        arguments.title = QString::fromLocal8Bit(givenTitle);
    if (givenKey != nullptr)
        arguments.key = givenKey;
    const auto usageError = [&](const QString& what)
    { return ::usageError(command, what.toStdString()); };
    // Done before the piece or labels are read, so a bad outfile costs nothing.
    if (const auto refused =
            refuseOverwritingInput(arguments, QFile::decodeName(arguments.outputPath)))
        return *refused;
    if (const auto refused = refuseOverlongScore(command, arguments))
        return *refused;

    OwnPiece own;
    RunChoices choices;
    if (arguments.remix)
    {
        // The remix's own preparation: the same piece, parts, checks and key as
        // zavizov-remix makes of the same options.
        const RemixRequest request{
            {arguments.piecePath},   arguments.labelsPath,
            arguments.keepDurations, arguments.plain,
            arguments.parts,         arguments.key ? arguments.key->c_str() : nullptr,
            arguments.Nbeats};
        // A problem with `usage` set is a usage error; any other is a failure naming the file it
        // concerns.
        if (const auto problem = prepareRemix(request, own, choices))
            return problem->usage ? usageError(problem->what)
                                  : failure(QString::fromLocal8Bit(problem->path), problem->what);
    }
    else if (arguments.Nbeats > MAX_NBEATS)
        return usageError(QStringLiteral("Nbeats must be at most %1").arg(MAX_NBEATS));

    if (!arguments.seed)
    {
        // Printed to standard error so that output to "-" on standard output stays only the file.
        arguments.seed = static_cast<std::uint32_t>(freshSeed());
        if (!arguments.quiet)
            std::fprintf(stderr,
                         "zavizov-sheet: seed %u (give Nbeats %d and randomSeed %u to write this "
                         "piece again)\n",
                         *arguments.seed, static_cast<int>(arguments.Nbeats), *arguments.seed);
    }
    // Applied to the choices only without --remix; a remix takes the key through its request and
    // the tempo through RemixWalk.
    if (arguments.microsPerQuarter && !arguments.remix)
        choices.tempo = arguments.microsPerQuarter;
    if (arguments.key && !arguments.remix)
    {
        // The key's transposition is worked out against the built-in corpus, so a corpus that
        // fails its own check is a failure, not a usage error.
        const std::optional<Corpus> builtIn = builtInCorpus();
        if (!builtIn)
        {
            return ::failure(PROGRAM, "", "the built-in piece fails its check");
        }
        std::string problem;
        // An unknown key name leaves the transposition empty and the reason in `problem`.
        choices.transposition = transpositionForKey(*arguments.key, *builtIn, problem);
        if (!choices.transposition)
            return usageError(QStringLiteral("--key: %1").arg(QString::fromStdString(problem)));
    }
    FormedRun formed;
    // formed is filled only when the choices point at it; otherwise its notices and phrase ends
    // stay empty, and nothing is printed or passed on.
    if (arguments.form)
        choices.form = &formed;
    // The remix's own piece is given to the walk only for a remix.
    const std::optional<RunGrid> grid =
        walkRun(arguments.Nbeats, *arguments.seed, arguments.remix ? &own : nullptr, choices,
                RemixWalk{arguments.plain, arguments.microsPerQuarter});
    if (!arguments.quiet)
        for (const QString& notice : formed.plan.notices)
            std::fprintf(stderr, "zavizov-sheet: --form: %s\n", notice.toUtf8().constData());
    // No grid is reported as the built-in piece failing its check.
    if (!grid)
    {
        return ::failure(PROGRAM, "", "the built-in piece fails its check");
    }
    // With --perform the sheet marks what the performance does; a .mid plays it.
    std::optional<Performance> performance;
    if (arguments.perform)
    {
        PerformSettings settings;
        settings.seed = *arguments.seed;
        // A --tempo fixes the performance at the grid's tempo; without it the performance may
        // shape its own tempo.
        settings.fixedTempo =
            arguments.microsPerQuarter ? std::optional(grid->microsPerQuarter) : std::nullopt;
        for (const GridSegment& segment : grid->segments)
            settings.labels.append(segment.label);
        // Texture labels are used only for the plain zavizov piece.
        settings.labelTextures = !arguments.remix;
        settings.phraseEnds = formed.plan.phraseEnds;
        if (arguments.remix)
        {
            // A remix's performance counts in the source piece's own quarter and bar lengths, not
            // the defaults.
            settings.quarterTicks = own.quarterTicks;
            settings.barTicks =
                barTicksOf(own.meter.numerator, own.meter.denominator, own.quarterTicks);
        }
        performance = performanceOfRun(grid->performed, settings);
    }
    Sheet sheet = writeSheet(*grid);
    // The performance marks are added to the sheet before any writer reads it, so .ly, .pdf, .png
    // and MusicXML show them too.
    if (performance)
        markPerformance(sheet, *performance, grid->quarterTicks);

    // --title wins; a remix is otherwise called after the piece's file name without its extension
    // ("a.b.mid" gives "Remix of a.b"); a plain run is "zavizov".
    const QString title =
        !arguments.title.isEmpty() ? arguments.title
        : arguments.remix
            ? QStringLiteral("Remix of %1")
                  .arg(QFileInfo(QString::fromLocal8Bit(arguments.piecePath)).completeBaseName())
            : QStringLiteral("zavizov");
    const QString subtitle = QString::fromStdString(subtitleOf(sheet, *arguments.seed));
    // With --perform, the MIDI file gets the performance to play; without it only the sheet and
    // grid.
    if (*arguments.format == Format::midi && performance)
        return save(QString::fromLocal8Bit(arguments.outputPath),
                    dawMidiFile(sheet, *grid, title, arguments.humanised, &*performance));
    if (*arguments.format == Format::midi)
        return save(QString::fromLocal8Bit(arguments.outputPath),
                    dawMidiFile(sheet, *grid, title, arguments.humanised));
    if (*arguments.format == Format::musicxml)
        return save(QString::fromLocal8Bit(arguments.outputPath),
                    musicXmlScore(sheet, title, subtitle));
    // One LilyPond score serves .ly as it is and .pdf and .png through engrave.
    const QByteArray score = lilypondScore(sheet, title, subtitle);
    if (*arguments.format == Format::lilypond)
        return save(QString::fromLocal8Bit(arguments.outputPath), score);
    return engrave(score, arguments);
}
} // namespace

int main(int argc, char** argv)
{
    // run is called through companionMain, which is given the program's name and the command line.
    return companionMain(PROGRAM, argc, argv, run);
}
