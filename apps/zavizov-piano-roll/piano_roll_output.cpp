/*
 * These functions write pages to disk. A drawn page is first encoded as PNG in memory, and only
 * then handed to saveFileImage, so a picture that cannot be encoded never touches its destination.
 * pagePath gives each page of a run its own file name.
 */
#include "piano_roll_output.h"

#include "output/file_save.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

QByteArray encodePng(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding yields an empty array, which writePicture treats as an encoding failure.
    if (!picture.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QString writePicture(const QImage& picture, const QString& path)
{
    const QByteArray bytes = encodePng(picture);
    if (bytes.isEmpty())
        return QStringLiteral("the picture could not be encoded");
    // In the words the tool uses for a folder given as the piece.
    if (QFileInfo(path).isDir())
        return QStringLiteral("it is a folder");
    int failure = 0;
    if (!saveFileImage(QFile::encodeName(path).constData(), bytes, &failure))
        return QString::fromLocal8Bit(std::strerror(failure != 0 ? failure : EIO));
    return {};
}

QString pagePath(const QString& path, int page)
{
    if (page == 0)
        return path;
    // The ".png" test ignores case. For example, "roll.PNG" at page 2 gives "roll-3.png", and
    // "roll" at page 1 gives "roll-2.png".
    const QString stem =
        path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? path.chopped(4) : path;
    return QStringLiteral("%1-%2.png").arg(stem).arg(page + 1);
}
