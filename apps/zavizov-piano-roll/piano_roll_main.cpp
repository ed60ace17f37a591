// zavizov-piano-roll piece.mid picture.png: draws a Standard MIDI File as a piano roll PNG.
// Exit status 0 when the picture was written (or help or version shown), 1 on a file error,
// 2 on a usage error.

#include "output/same_file.h"
#include "piano_roll_chords.h"
#include "piano_roll_drawing.h"
#include "piano_roll_output.h"
#include "run/command_line.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
// Every failure after the command line is read returns this: a missing, unreadable, oversized or
// malformed piece, a picture name that is the piece, too many pages, a page too tall, or a failed
// write. Usage errors return their status from readCommandLine or usageError instead.
constexpr int EXIT_FILE_ERROR = 1;

constexpr const char* PROGRAM_NAME = "zavizov-piano-roll";

void complain(const QString& message)
{
    // Each complaint goes out under the program's name, converted to the local 8-bit encoding.
    failure(PROGRAM_NAME, "", message.toLocal8Bit().toStdString());
}

// A counting option: a whole number in 1..`most`, set into `count`.
CommandOption countOption(std::string_view name, std::string_view help, int most, int& count)
{
    // The parser keeps `count` by reference, so the int it names must outlive the returned option.
    // Here it is always a field of the RollOptions that run owns.
    return {name, "N", help,
            [name, most, &count](std::string_view value) -> std::optional<std::string>
            {
                bool number = false;
                // toInt reports failure for empty text, anything not a whole number, or a value
                // beyond int. So "8" sets 8, while "eight" or "" is refused by the check below.
                const int given =
                    QByteArray(value.data(), static_cast<qsizetype>(value.size())).toInt(&number);
                // For example, "--bars-per-row 65" is answered with "--bars-per-row takes a whole
                // number from 1 to 64", and `count` keeps its value.
                if (!number || given < 1 || given > most)
                    return std::string(name) + " takes a whole number from 1 to " +
                           std::to_string(most);
                count = given;
                return std::nullopt;
            }};
}

Command pianoRollCommand(RollOptions& options)
{
    // Every handler writes straight into `options`, so that object must stay alive until
    // readCommandLine has run them all.
    return {
        PROGRAM_NAME,
        "usage: zavizov-piano-roll [options] piece.mid picture.png\n",
        "Draws a Standard MIDI File as a piano roll (PNG), laid out as a score page: rows of a\n"
        "fixed number of bars, each with a keyboard and one line per semitone over the page's\n"
        "range, bar numbers, bar and beat lines, chord names above every half-bar (the file's\n"
        "markers, or else zavizov-label's names), and the notes of the right hand in blue and\n"
        "of the left in orange, pale to deep by velocity 1..127 as the legend shows. A file with\n"
        "a track per hand (zavizov-sheet's .mid) keeps its hands; otherwise the notes struck\n"
        "together are shared between the hands by register.\n"
        "\n"
        "A piece longer than one page is written as several pictures: the first at\n"
        "picture.png, then picture-2.png, picture-3.png, ...\n"
        "\n",
        {
            countOption("--bars-per-row", "bars in each row, 1..64 (default 8)", MAX_BARS_PER_ROW,
                        options.barsPerRow),
            countOption("--rows-per-page", "rows on each page, 1..100 (default 8)",
                        MAX_ROWS_PER_PAGE, options.rowsPerPage),
            {"--one-page", "", "every row on one tall page (a page is at most 32000 pixels high)",
             [&options](std::string_view) -> std::optional<std::string>
             {
                 // Zero means every row on one page. No height is checked here: a page taller than
                 // MAX_IMAGE_HEIGHT is refused later, in drawFile.
                 options.rowsPerPage = 0;
                 return std::nullopt;
             }},
            countOption("--max-pages",
                        "refuse a piece that needs more than N pictures, 1..10000\n"
                        "(default 100); nothing is written then",
                        MAX_MAX_PAGES, options.maxPages),
        },
        "\nExit status: 0 when the pictures were written, 1 on a file error, 2 on a usage "
        "error.\n",
    };
}

// The largest file drawn: far beyond the longest piece zavizov writes, and small enough
// that its notes fit in memory many times over.
constexpr qint64 MAX_INPUT_BYTES = 64 * 1024 * 1024;

std::optional<QByteArray> readInput(const QString& path)
{
    // Existence and folders are tested before opening, so the complaint names the cause rather
    // than a bare open error.
    const QFileInfo info(path);
    if (!info.exists())
    {
        complain(QStringLiteral("cannot read %1: no such file").arg(path));
        return std::nullopt;
    }
    if (info.isDir())
    {
        complain(QStringLiteral("cannot read %1: it is a folder").arg(path));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        complain(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // This reads at most one byte past the limit. A file of exactly MAX_INPUT_BYTES passes, while
    // a longer one yields one byte more and is refused below without the rest being read.
    QByteArray bytes = file.read(MAX_INPUT_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
    {
        complain(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    if (bytes.size() > MAX_INPUT_BYTES)
    {
        complain(QStringLiteral("cannot read %1: larger than %2 bytes, the most drawn")
                     .arg(path)
                     .arg(MAX_INPUT_BYTES));
        return std::nullopt;
    }
    return bytes;
}

// True, after saying so, when the picture at `path` would overwrite the piece itself.
bool overwritesPiece(const QString& piecePath, const QString& path)
{
    // Both paths are given in the file system's encoding, with the piece as the only input.
    const QByteArray piece = QFile::encodeName(piecePath);
    if (!outputOverwritesInput(QFile::encodeName(path).constData(), {piece.constData()}))
        return false;
    complain(QStringLiteral("cannot write %1: it is the piece itself; give another picture name")
                 .arg(path));
    return true;
}

int drawFile(const QString& inputPath, const QString& outputPath, const RollOptions& options)
{
    // Every refusal up to the first write happens before any picture exists, so a run refused
    // there writes nothing. Only a failed write can leave earlier pages behind. The first picture
    // name is checked before the piece is read at all.
    if (overwritesPiece(inputPath, outputPath))
        return EXIT_FILE_ERROR;
    const auto bytes = readInput(inputPath);
    if (!bytes)
        return EXIT_FILE_ERROR;

    QString problem;
    const auto piece = readRollPiece(*bytes, &problem);
    if (!piece)
    {
        // When the reader gives no reason, the generic "is not a Standard MIDI File" is said
        // instead.
        complain(problem.isEmpty() ? QStringLiteral("%1 is not a Standard MIDI File").arg(inputPath)
                                   : QStringLiteral("%1: %2").arg(inputPath, problem));
        return EXIT_FILE_ERROR;
    }

    const RollLayout layout = layoutPianoRoll(*piece, options);
    // The page count is known from the layout alone, so an over-long piece is refused before
    // anything is drawn.
    if (static_cast<int>(layout.pages.size()) > options.maxPages)
    {
        complain(QStringLiteral("%1 makes %2 pictures, more than the %3 that --max-pages "
                                "allows (at most %4); nothing was written")
                     .arg(inputPath)
                     .arg(layout.pages.size())
                     .arg(options.maxPages)
                     .arg(MAX_MAX_PAGES));
        return EXIT_FILE_ERROR;
    }
    // Later pages get derived names that may also match the piece. For example, with output
    // "roll.png", the piece "roll-2.png" and two or more pages, page 1's name is the piece, and
    // the run stops here.
    for (int page = 0; page < static_cast<int>(layout.pages.size()); ++page)
        if (overwritesPiece(inputPath, pagePath(outputPath, page)))
            return EXIT_FILE_ERROR;
    // The tallest page decides: one page above MAX_IMAGE_HEIGHT refuses the whole run.
    const auto tallest = std::max_element(layout.pages.begin(), layout.pages.end(),
                                          [](const RollPage& a, const RollPage& b)
                                          { return a.imageHeight < b.imageHeight; });
    if (tallest->imageHeight > MAX_IMAGE_HEIGHT)
    {
        complain(QStringLiteral("%1 makes a page %2 pixels high, more than the %3 a picture "
                                "may have: put fewer rows on a page")
                     .arg(inputPath)
                     .arg(tallest->imageHeight)
                     .arg(MAX_IMAGE_HEIGHT));
        return EXIT_FILE_ERROR;
    }
    // The chord names are worked out once for every page, from both the raw bytes and the parsed
    // piece.
    const auto chords = rollChords(*bytes, *piece);
    // Only the file name heads each page, so "/music/song.mid" is titled "song.mid".
    const QString title = QFileInfo(inputPath).fileName();
    // Page by page, so that only one picture is held at a time.
    for (int page = 0; page < static_cast<int>(layout.pages.size()); ++page)
    {
        // Only the image is kept. The chord label boxes the drawing also returns go unused here.
        const QImage picture = drawPianoRollPage(*piece, chords, layout, title, page).image;
        const QString path = pagePath(outputPath, page);
        const QString failure = writePicture(picture, path);
        if (!failure.isEmpty())
        {
            complain(QStringLiteral("cannot write %1: %2").arg(path, failure));
            return EXIT_FILE_ERROR;
        }
        // Each page is reported as soon as it is written, so a later failure still leaves the
        // earlier lines standing.
        std::printf("Wrote %s (%d x %d pixels)\n", path.toLocal8Bit().constData(), picture.width(),
                    picture.height());
    }
    return 0;
}
// Qt notes a missing XDG_RUNTIME_DIR on every headless start and then carries on with a
// private folder; the note says nothing about the picture. Every other message is written
// as Qt's own handler writes it.
void passMessagesOn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The match is on the start of the text alone, whatever the message type.
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    // qFormatLogMessage applies any message pattern set for Qt, so what the handler lets through
    // looks as Qt would print it.
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

int run(int argc, char** argv)
{
    // The options must be declared before the command, whose handlers hold a reference to them.
    RollOptions options;
    const Command command = pianoRollCommand(options);
    std::vector<const char*> paths;
    // A status here ends the run at once: help or version shown, or a usage error. Otherwise
    // `paths` holds the arguments that are not options.
    if (const auto status = readCommandLine(command, argc, argv, paths))
        return *status;
    // For example, one name alone gives "1 file names given; it takes a piece and a picture".
    if (paths.size() != 2)
        return usageError(command, QStringLiteral("%1 file names given; it takes a piece and a "
                                                  "picture")
                                       .arg(paths.size())
                                       .toStdString());

    // Text needs a GUI application, but no display: draw off screen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The handler is installed before the application exists, so the runtime-folder note Qt gives
    // while starting is already filtered.
    qInstallMessageHandler(passMessagesOn);
    // Qt sees the program name only: its own options (-platform and the like) are not ours.
    int qtArgumentCount = 1;
    // QGuiApplication keeps a reference to its count, so qtArgumentCount must outlive
    // `application`. Both end with run.
    QGuiApplication application(qtArgumentCount, argv);
    // The names are decoded from the local file encoding, the reverse of what overwritesPiece and
    // writePicture use.
    return drawFile(QFile::decodeName(paths[0]), QFile::decodeName(paths[1]), options);
}
} // namespace

int main(int argc, char** argv)
{
    return companionMain(PROGRAM_NAME, argc, argv, run);
}
