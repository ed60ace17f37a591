#include "piano_roll_output.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace
{
template <typename File> QString writeBytes(File& file, const QByteArray& bytes)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    return {};
}
} // namespace

QByteArray encodePng(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QString writePicture(const QImage& picture, const QString& path)
{
    const QByteArray bytes = encodePng(picture);
    if (bytes.isEmpty())
        return QStringLiteral("the picture could not be encoded");

    const QFileInfo target(path);
    if (target.isDir())
        return QStringLiteral("it is a folder");

    // Renaming a finished file over a device would replace the device itself.
    if (target.exists() && !target.isFile())
    {
        QFile device(path);
        QString failure = writeBytes(device, bytes);
        device.close();
        if (failure.isEmpty() && device.error() != QFileDevice::NoError)
            failure = device.errorString();
        return failure;
    }

    QSaveFile file(path);
    QString failure = writeBytes(file, bytes);
    if (failure.isEmpty() && !file.commit())
        failure = file.errorString();
    return failure;
}
