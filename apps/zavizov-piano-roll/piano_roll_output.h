#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The PNG file image of `picture`; empty if encoding failed.
QByteArray encodePng(const QImage& picture);

// Writes `picture` as PNG to `path` through the project's one save (saveFileImage): an
// absent path or a regular file is replaced only once the new file is complete, so a failed
// write leaves an existing file as it was; a device or FIFO is written in place. Returns an
// empty string on success, otherwise the reason for the failure.
QString writePicture(const QImage& picture, const QString& path);

// Where page `page` (from 0) of a picture written to `path` goes: the first page at `path`
// itself, the others beside it as zavizov-sheet names its pages, "roll.png", "roll-2.png",
// "roll-3.png", ... (".png" added when `path` has no such ending).
QString pagePath(const QString& path, int page);
