#pragma once

#include <QByteArray>

// Writes `image` to `path` (the path's bytes exactly as given) and returns whether the
// whole image reached the file. An absent or regular target is replaced through a
// temporary file beside it, so a failed save leaves any existing file as it was; a device,
// FIFO or socket is written in place. Prints nothing.
bool saveFileImage(const char* path, const QByteArray& image);
