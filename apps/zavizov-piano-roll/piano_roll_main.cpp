// zavizov-piano-roll piece.mid picture.png: draws a Standard MIDI File as a piano roll PNG.
// Exit status 0 when the picture was written (or help or version shown), 1 on a file error,
// 2 on a usage error.

#include "output/standard_output.h"
#include "piano_roll_drawing.h"
#include "piano_roll_output.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
constexpr int EXIT_FILE_ERROR = 1;
constexpr int EXIT_USAGE_ERROR = 2;

constexpr const char* PROGRAM_NAME = "zavizov-piano-roll";
constexpr const char* USAGE = "usage: zavizov-piano-roll piece.mid picture.png\n";
constexpr const char* HELP =
    "Draws a Standard MIDI File as a piano roll picture (PNG): one row per semitone, notes as\n"
    "bars shaded by velocity, bar and beat lines, and a time axis in seconds.\n"
    "\n"
    "  -h, --help show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the picture was written, 1 on a file error, 2 on a usage error.\n";

QtMessageHandler defaultMessageHandler = nullptr;

void complain(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, message.toLocal8Bit().constData());
}

enum class Request
{
    Draw,
    Help,
    Version,
    UsageError,
};

// Options and paths may come in any order; "--" ends the options, so that a path may begin
// with "-". The paths are collected in order.
Request readRequest(int argc, char** argv, std::vector<const char*>& paths)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (!optionsEnded && argument[0] == '-' && argument[1] != '\0')
        {
            if (std::strcmp(argument, "--") == 0)
                optionsEnded = true;
            else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
                return Request::Help;
            else if (std::strcmp(argument, "--version") == 0)
                return Request::Version;
            else
            {
                std::fprintf(stderr, "%s: unknown option %s\n", PROGRAM_NAME, argument);
                return Request::UsageError;
            }
            continue;
        }
        paths.push_back(argument);
    }
    if (paths.size() == 2)
        return Request::Draw;
    complain(
        QStringLiteral("%1 file names given; it takes a piece and a picture").arg(paths.size()));
    return Request::UsageError;
}

std::optional<QByteArray> readInput(const QString& path)
{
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
    return file.readAll();
}

int drawFile(const QString& inputPath, const QString& outputPath)
{
    const auto bytes = readInput(inputPath);
    if (!bytes)
        return EXIT_FILE_ERROR;

    const auto piece = readRollPiece(*bytes);
    if (!piece)
    {
        complain(QStringLiteral("%1 is not a Standard MIDI File").arg(inputPath));
        return EXIT_FILE_ERROR;
    }

    const QImage picture = drawPianoRoll(*piece, QFileInfo(inputPath).fileName());
    const QString failure = writePicture(picture, outputPath);
    if (!failure.isEmpty())
    {
        complain(QStringLiteral("cannot write %1: %2").arg(outputPath, failure));
        return EXIT_FILE_ERROR;
    }
    std::printf("Wrote %s (%d x %d pixels)\n", outputPath.toLocal8Bit().constData(),
                picture.width(), picture.height());
    return 0;
}
// Qt notes a missing XDG_RUNTIME_DIR on every headless start and then carries on with a
// private folder; the note says nothing about the picture.
void passMessagesOn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    defaultMessageHandler(type, context, message);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> paths;
    holdClosedStandardStreams();
    switch (readRequest(argc, argv, paths))
    {
    case Request::Help:
        std::printf("%s%s", USAGE, HELP);
        return endStandardOutput(PROGRAM_NAME, 0);
    case Request::Version:
        std::printf("%s %s\n", PROGRAM_NAME, ZAVIZOV_VERSION);
        return endStandardOutput(PROGRAM_NAME, 0);
    case Request::UsageError:
        std::fprintf(stderr, "%s", USAGE);
        return EXIT_USAGE_ERROR;
    case Request::Draw:
        break;
    }

    // Text needs a GUI application, but no display: draw off screen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultMessageHandler = qInstallMessageHandler(passMessagesOn);
    // Qt sees the program name only: its own options (-platform and the like) are not ours.
    int qtArgumentCount = 1;
    QGuiApplication application(qtArgumentCount, argv);

    return endStandardOutput(PROGRAM_NAME,
                             drawFile(QFile::decodeName(paths[0]), QFile::decodeName(paths[1])));
}
