#pragma once

#include <QByteArray>

// Writes `image` to `path` (the path's bytes exactly as given) and returns whether the
// whole image reached the disk. On failure `*failure`, when given, holds the errno value of
// the step that failed. Prints nothing.
//
// An absent or regular target is replaced through a temporary file named ".zavizov-" and
// six letters or digits in the target's folder: written, synced, renamed over the target,
// then the folder is synced. Any failure leaves an existing file as it was and removes the
// temporary file. A regular file the caller may not open for writing is refused. When the
// folder refuses the temporary file or the rename but the file itself opens for writing, it
// is written in place, which an interruption leaves partly written. Devices, FIFOs and
// sockets are always written in place.
//
// A new file gets what `open(path, O_CREAT, 0666)` would give it (umask, default ACL); a
// replaced file keeps its mode bits (setuid, setgid and sticky included), and its owner and
// group where the caller may set them.
//
// During the call, SIGXFSZ and SIGPIPE are ignored so that a file-size limit or a reader
// that goes away fails the write instead of ending the program, and SIGINT, SIGTERM, SIGHUP
// or SIGQUIT, where left at their default action, remove the temporary file before the
// program ends as that signal ends it. Every disposition is restored before the return.
// Nothing is allocated once a file is created or opened for writing, so running out of
// memory cannot leave one behind. Not for use from two threads at once.
bool saveFileImage(const char* path, const QByteArray& image, int* failure = nullptr);
