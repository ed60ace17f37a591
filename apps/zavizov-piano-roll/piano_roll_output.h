#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The PNG file image of `picture`; empty if encoding failed.
QByteArray encodePng(const QImage& picture);

// Writes `picture` as PNG to `path`. An absent path or a regular file is replaced only once
// the new file is complete, so a failed write leaves an existing file as it was; a device
// or FIFO is written in place rather than replaced. Returns an empty string on success,
// otherwise the reason for the failure.
QString writePicture(const QImage& picture, const QString& path);
