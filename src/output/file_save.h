#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/stat.h>

// Writes `image` to `path` (the path's bytes exactly as given) and returns whether the
// whole image reached the disk. On failure `*failure`, when given, holds the errno value of
// the step that failed. Prints nothing.
//
// The path is walked one name at a time through descriptors, and every later step works on
// what the walk opened, so no entry swapped meanwhile redirects the save. Symbolic links are
// followed, except that in a sticky folder anyone may write (`/tmp`) a link is followed only
// when the folder's owner or the caller owns it (EACCES otherwise), as the kernel's
// protected-symlinks rule has it. A link that leads nowhere leads to where the file is
// created, as `echo x > link` would.
//
// An absent or regular target is replaced through a temporary file named ".zavizov-" and
// six letters or digits in the target's folder, created readable and writable by the
// caller alone: written, given its final owner, mode, access ACL and user extended
// attributes, synced, renamed over the target, then the folder is synced. Any failure
// leaves an existing file as it was and removes the temporary file. A regular file the
// caller may not open for writing is refused. When the folder refuses the temporary file or
// the rename, or the old file's owner, group or access ACL cannot be given to the new one,
// the file is written in place under an exclusive advisory lock (flock), which keeps all of
// them and which an interruption leaves partly written. Devices, FIFOs and sockets are
// always written in place.
//
// A new file gets what `open(path, O_CREAT, 0666)` would give it (umask, default ACL); a
// replaced file keeps its owner and group, its mode bits (setuid, setgid and sticky
// included), its access ACL and its user extended attributes.
//
// During the call, SIGXFSZ and SIGPIPE are ignored so that a file-size limit or a reader
// that goes away fails the write instead of ending the program, and SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM and SIGPROF, where left at
// their default action, remove the temporary file before the program ends as that signal
// ends it. Every disposition is restored before the return. Nothing is allocated once a
// file is created or opened for writing, except where an ACL or extended attribute is
// carried over. Not for use from two threads at once.
bool saveFileImage(const char* path, const QByteArray& image, int* failure = nullptr);

// The same save in steps, for a writer that makes its bytes as it goes: beginSave, any
// number of writeSaveBytes (and rewriteSaveBytes where saveCanRewrite), then finishSave, or
// abandonSave at any point instead. Everything saveFileImage promises holds from beginSave
// to the end of finishSave or abandonSave, signal dispositions included, except that
// allocating between the steps is the caller's affair. Only one save may be under way at a
// time. Every call that fails leaves the errno value of its failing step in `*failure`.

// A save under way: the target resolved, its temporary file (or, written in place, the
// target itself) open for writing, the cleanup-on-signal handlers installed. Move-only; one
// dropped while still under way is abandoned.
struct SaveInProgress
{
    enum class Kind
    {
        Temporary, // a new file beside the target, renamed over it at the end
        InPlace,   // the existing regular file itself, emptied when the first bytes come
        Device     // a device, FIFO or socket, written as it is
    };
    Kind kind = Kind::Temporary;
    int fd = -1;                 // what the bytes go to; -1 once closed
    int folder = -1;             // the target's folder; -1 for a device
    int target = -1;             // the file replaced, open for writing; -1 when none
    bool folderSyncable = false; // the folder is open for reading, so it can be synced
    bool replacing = false;      // a regular file was there before
    struct stat existing = {};   // that file as the save found it
    std::string name;            // the target's name within `folder`
    std::uint64_t written = 0;   // bytes appended so far
    bool underWay = false;       // until finishSave or abandonSave

    SaveInProgress() = default;
    SaveInProgress(SaveInProgress&& other) noexcept;
    SaveInProgress& operator=(SaveInProgress&& other) noexcept;
    SaveInProgress(const SaveInProgress&) = delete;
    SaveInProgress& operator=(const SaveInProgress&) = delete;
    ~SaveInProgress();
};

// Resolves `path` and opens what the bytes will go to. Empty on failure, with nothing
// created and every signal disposition restored.
std::optional<SaveInProgress> beginSave(const char* path, int* failure = nullptr);

// Appends `count` bytes. On failure the save stays under way, for abandonSave.
bool writeSaveBytes(SaveInProgress& save, const char* bytes, std::size_t count,
                    int* failure = nullptr);

// Whether bytes already written can be rewritten (false for FIFOs, devices, sockets).
bool saveCanRewrite(const SaveInProgress& save);

// Overwrites `count` bytes at `offset` (bytes from the start) among those already written;
// the end of what is written stays where it was. False where !saveCanRewrite(save) (EINVAL)
// or the range passes the end. On failure the save stays under way, for abandonSave.
bool rewriteSaveBytes(SaveInProgress& save, std::uint64_t offset, const char* bytes,
                      std::size_t count, int* failure = nullptr);

// Syncs, carries owner/mode/ACL/xattrs over, renames, syncs the folder, restores signals.
// The save is over whatever the outcome; on failure nothing but the old file is left, as
// for saveFileImage.
bool finishSave(SaveInProgress& save, int* failure = nullptr);

// Removes the temporary file and restores signals; for any failure or early end. A file
// written in place keeps what reached it. Does nothing to a save that is over.
void abandonSave(SaveInProgress& save);

// For tests: `hook` is called with the name of each step the save reaches ("target found",
// just before the target is opened; "temporary created"), so that a test can change the
// file system between two steps. nullptr removes it.
void setSaveStepHook(void (*hook)(const char* step));
