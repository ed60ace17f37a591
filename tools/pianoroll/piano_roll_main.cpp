// piano_roll piece.mid picture.png: draws a Standard MIDI File as a piano roll PNG.
// Exit status 0 when the picture was written, 1 on a file error, 2 on a usage error.

#include "pianoroll/piano_roll_drawing.h"
#include "pianoroll/piano_roll_output.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <optional>

namespace
{
constexpr int EXIT_FILE_ERROR = 1;
constexpr int EXIT_USAGE_ERROR = 2;

QtMessageHandler defaultMessageHandler = nullptr;

void complain(const QString& message)
{
    std::fprintf(stderr, "piano-roll: %s\n", message.toLocal8Bit().constData());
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
    // Text needs a GUI application, but no display: draw off screen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultMessageHandler = qInstallMessageHandler(passMessagesOn);
    QGuiApplication application(argc, argv);

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
    {
        std::fprintf(stderr, "usage: piano-roll piece.mid picture.png\n");
        return EXIT_USAGE_ERROR;
    }
    return drawFile(arguments.at(1), arguments.at(2));
}
