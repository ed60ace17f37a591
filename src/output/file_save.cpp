#include "file_save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// The file writers work on the path's bytes exactly as given, so a name that is not valid
// text in any encoding still names the file the user asked for. Every step below returns 0
// or the errno value of what failed.

namespace
{
constexpr char TEMPORARY_PREFIX[] = ".zavizov-";
constexpr int TEMPORARY_RANDOM_CHARACTERS = 6;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr int MAX_LINK_HOPS = 40; // the kernel's own limit when it follows links
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CLEANUP_SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];

// The temporary file as the signal handler sees it. Written only while the cleanup signals
// are blocked, so the handler never meets a half-made entry; `active` is set only while a
// file of that name, made by this process, exists.
struct PendingTemporary
{
    volatile sig_atomic_t active;
    int folder;
    char name[sizeof TEMPORARY_PREFIX + TEMPORARY_RANDOM_CHARACTERS];
};
PendingTemporary pending;

// Runs with the other cleanup signals blocked. Once it returns, the signal raised here is
// delivered at its default action and ends the program the way it would have without us.
void removeTemporaryAndEnd(int signal)
{
    if (pending.active != 0)
        ::unlinkat(pending.folder, pending.name, 0);
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

sigset_t cleanupSignalSet()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : CLEANUP_SIGNALS)
        ::sigaddset(&set, signal);
    return set;
}

// The signal dispositions of the save under way, restored when it ends. Signals the caller
// ignores or handles itself stay the caller's.
struct SaveSignals
{
    struct sigaction oldPipe = {};
    struct sigaction oldFileSize = {};
    struct sigaction oldCleanup[CLEANUP_SIGNAL_COUNT] = {};
    bool replaced[CLEANUP_SIGNAL_COUNT] = {};
};
SaveSignals saveSignals;

void installSaveSignals()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saveSignals.oldPipe);
    ::sigaction(SIGXFSZ, &ignore, &saveSignals.oldFileSize);

    struct sigaction cleanup = {};
    cleanup.sa_handler = removeTemporaryAndEnd;
    cleanup.sa_mask = cleanupSignalSet();
    for (int i = 0; i < CLEANUP_SIGNAL_COUNT; ++i)
    {
        struct sigaction& old = saveSignals.oldCleanup[i];
        ::sigaction(CLEANUP_SIGNALS[i], nullptr, &old);
        saveSignals.replaced[i] = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL &&
                                  ::sigaction(CLEANUP_SIGNALS[i], &cleanup, nullptr) == 0;
    }
}

void restoreSaveSignals()
{
    for (int i = 0; i < CLEANUP_SIGNAL_COUNT; ++i)
        if (saveSignals.replaced[i])
            ::sigaction(CLEANUP_SIGNALS[i], &saveSignals.oldCleanup[i], nullptr);
    ::sigaction(SIGXFSZ, &saveSignals.oldFileSize, nullptr);
    ::sigaction(SIGPIPE, &saveSignals.oldPipe, nullptr);
}

// Holds the cleanup signals back while the temporary file's entry changes.
struct CleanupSignalsBlocked
{
    sigset_t old;
    CleanupSignalsBlocked()
    {
        const sigset_t set = cleanupSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;
};

// The folder the file lives in. A folder that may be written and searched but not read
// cannot be opened for syncing; it is still used, unsynced.
struct Folder
{
    int fd = -1;
    bool syncable = false;
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int openFolder(int at, const std::string& path, Folder& folder)
{
    folder.fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder.syncable = folder.fd >= 0;
    if (folder.fd < 0 && errno == EACCES)
        folder.fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder.fd >= 0 ? 0 : errno;
}

// Splits `path` at its last slash into the folder (opened, relative to `at`) and the name.
int openFolderOf(int at, const std::string& path, Folder& folder, std::string& name)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        name = path;
        return openFolder(at, ".", folder);
    }
    name = path.substr(slash + 1);
    return openFolder(at, slash == 0 ? std::string("/") : path.substr(0, slash), folder);
}

// Through symbolic links the file they lead to is replaced, and the links stay. Following
// them one by one from the folder keeps every step within the system's path limits.
int followLinks(Folder& folder, std::string& name)
{
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop)
    {
        struct stat info;
        if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (!S_ISLNK(info.st_mode))
            return 0;
        char link[PATH_MAX];
        const ssize_t length = ::readlinkat(folder.fd, name.c_str(), link, sizeof link);
        if (length < 0)
            return errno;
        if (length == sizeof link)
            return ENAMETOOLONG;
        const std::string target(link, static_cast<size_t>(length));
        Folder next;
        if (const int error =
                openFolderOf(target[0] == '/' ? AT_FDCWD : folder.fd, target, next, name))
            return error;
        std::swap(folder.fd, next.fd);
        std::swap(folder.syncable, next.syncable);
    }
    return ELOOP;
}

int writeAll(int fd, const char* data, std::size_t left)
{
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

int writeAllAt(int fd, std::uint64_t offset, const char* data, std::size_t left)
{
    while (left > 0)
    {
        const ssize_t written = ::pwrite(fd, data, left, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        offset += static_cast<std::uint64_t>(written);
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Closes `fd` in every case; a regular file is synced first, so that "saved" means on disk.
int syncAndClose(int fd, bool sync)
{
    int error = 0;
    if (sync && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Where the folder, not the file, stops the replacement: a folder the caller may not write,
// a read-only mount around a writable bind-mounted file, someone else's file in a sticky
// folder, a mount point. Running out of space or quota is not among them: writing in place
// then would only destroy the old file too.
bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

void drawTemporaryName()
{
    static constexpr char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned LETTER_COUNT = sizeof LETTERS - 1;
    unsigned char bytes[TEMPORARY_RANDOM_CHARACTERS];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes))
    {
        // Only where the kernel has no random source yet: different enough between tries
        // and processes, and a taken name is simply drawn again.
        timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) * 2654435761UL ^
                            static_cast<unsigned long>(::getpid()) << 20;
        for (unsigned char& byte : bytes)
        {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    char* out = pending.name;
    for (const char c : TEMPORARY_PREFIX)
        if (c != '\0')
            *out++ = c;
    for (const unsigned char byte : bytes)
        *out++ = LETTERS[byte % LETTER_COUNT];
    *out = '\0';
}

// Creates the temporary file with a fresh name; the kernel applies the umask or the
// folder's default ACL to its mode, as for any new file.
int createTemporary(int folder, int& fd)
{
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt)
    {
        drawTemporaryName();
        int error = 0;
        {
            const CleanupSignalsBlocked blocked;
            fd = ::openat(folder, pending.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                pending.folder = folder;
                pending.active = 1;
            }
            else
            {
                error = errno;
            }
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

void removeTemporary()
{
    const CleanupSignalsBlocked blocked;
    ::unlinkat(pending.folder, pending.name, 0);
    pending.active = 0;
}

int renameTemporary(int folder, const std::string& name)
{
    const CleanupSignalsBlocked blocked;
    if (::renameat(folder, pending.name, folder, name.c_str()) != 0)
        return errno;
    pending.active = 0;
    return 0;
}

// The owner first: a change of owner clears the setuid and setgid bits, which the mode then
// puts back. Only a privileged caller may give the file another owner; anyone may keep a
// group they belong to. What cannot be kept is left as the caller's.
int keepOwnerAndMode(int fd, const struct stat& existing)
{
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
    {
        [[maybe_unused]] const int groupKept =
            ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
    return ::fchmod(fd, existing.st_mode & 07777) == 0 ? 0 : errno;
}

// Opens an existing regular file to be written in place, emptied.
int openInPlace(int folder, const std::string& name, int& fd)
{
    fd = ::openat(folder, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return fd >= 0 ? 0 : errno;
}

// Where the folder refuses the rename after all: the temporary file's bytes are copied into
// the target, and the temporary file goes.
int copyTemporaryInPlace(const SaveInProgress& save)
{
    const int from = ::openat(save.folder, pending.name, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return errno;
    int to = -1;
    int error = openInPlace(save.folder, save.name, to);
    char buffer[65536];
    while (error == 0)
    {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        error = writeAll(to, buffer, static_cast<std::size_t>(got));
    }
    ::close(from);
    if (to >= 0)
    {
        const int closed = syncAndClose(to, error == 0);
        if (error == 0)
            error = closed;
    }
    return error;
}

// Finds what `path` names and opens what its bytes go to.
int openTarget(const char* path, SaveInProgress& save)
{
    if (*path == '\0')
        return ENOENT;
    struct stat target;
    if (::stat(path, &target) != 0)
    {
        if (errno != ENOENT)
            return errno;
        struct stat link;
        // A dangling symbolic link: renaming over it would replace the link itself.
        if (::lstat(path, &link) == 0)
            return ENOENT;
    }
    else if (S_ISDIR(target.st_mode))
    {
        return EISDIR;
    }
    else if (!S_ISREG(target.st_mode))
    {
        // Devices, FIFOs and sockets are written in place: replacing them with a regular file
        // would break them for every later user of the machine.
        save.kind = SaveInProgress::Kind::Device;
        save.fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        return save.fd >= 0 ? 0 : errno;
    }
    else
    {
        save.replacing = true;
        save.existing = target;
    }

    Folder folder;
    if (const int error = openFolderOf(AT_FDCWD, path, folder, save.name))
        return error;
    if (save.name.empty())
        return EISDIR;
    if (save.replacing)
    {
        if (const int error = followLinks(folder, save.name))
            return error;
        // The check the kernel makes when the file is opened for writing: a write-protected
        // file is not replaced behind its owner's back, and root passes as it would there.
        if (::faccessat(folder.fd, save.name.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
    }
    std::swap(save.folder, folder.fd);
    save.folderSyncable = folder.syncable;

    const int error = createTemporary(save.folder, save.fd);
    if (error == 0)
        return 0;
    if (!save.replacing || !folderRefuses(error))
        return error;
    save.kind = SaveInProgress::Kind::InPlace;
    return openInPlace(save.folder, save.name, save.fd);
}

// Ends the save: closes what is open, removes a temporary file that is left. The temporary
// file's name is the module's, so only the save under way may touch it.
void closeSave(SaveInProgress& save)
{
    if (!save.underWay)
        return;
    if (save.fd >= 0)
        ::close(save.fd);
    save.fd = -1;
    if (save.kind == SaveInProgress::Kind::Temporary && pending.active != 0)
        removeTemporary();
    if (save.folder >= 0)
        ::close(save.folder);
    save.folder = -1;
    restoreSaveSignals();
    save.underWay = false;
}

int finish(SaveInProgress& save)
{
    const int fd = std::exchange(save.fd, -1);
    if (save.kind != SaveInProgress::Kind::Temporary)
        return syncAndClose(fd, save.kind == SaveInProgress::Kind::InPlace);

    int error = save.replacing ? keepOwnerAndMode(fd, save.existing) : 0;
    const int closed = syncAndClose(fd, error == 0);
    if (error == 0)
        error = closed;
    if (error != 0)
        return error;
    error = renameTemporary(save.folder, save.name);
    if (error != 0 && save.replacing && folderRefuses(error))
        return copyTemporaryInPlace(save);
    if (error != 0)
        return error;
    // Until the folder is synced, a power cut can bring back the old file after "saved".
    if (save.folderSyncable && ::fsync(save.folder) != 0)
        return errno;
    return 0;
}

bool report(int error, int* failure)
{
    if (failure != nullptr)
        *failure = error;
    return error == 0;
}

} // namespace

SaveInProgress::SaveInProgress(SaveInProgress&& other) noexcept
    : kind(other.kind), fd(std::exchange(other.fd, -1)), folder(std::exchange(other.folder, -1)),
      folderSyncable(other.folderSyncable), replacing(other.replacing), existing(other.existing),
      name(std::move(other.name)), written(other.written),
      underWay(std::exchange(other.underWay, false))
{
}

SaveInProgress& SaveInProgress::operator=(SaveInProgress&& other) noexcept
{
    if (this != &other)
    {
        closeSave(*this);
        kind = other.kind;
        fd = std::exchange(other.fd, -1);
        folder = std::exchange(other.folder, -1);
        folderSyncable = other.folderSyncable;
        replacing = other.replacing;
        existing = other.existing;
        name = std::move(other.name);
        written = other.written;
        underWay = std::exchange(other.underWay, false);
    }
    return *this;
}

SaveInProgress::~SaveInProgress()
{
    closeSave(*this);
}

std::optional<SaveInProgress> beginSave(const char* path, int* failure)
{
    installSaveSignals();
    std::optional<SaveInProgress> save(std::in_place);
    save->underWay = true;
    if (!report(openTarget(path, *save), failure))
    {
        closeSave(*save);
        return std::nullopt;
    }
    return save;
}

bool writeSaveBytes(SaveInProgress& save, const char* bytes, std::size_t count, int* failure)
{
    if (!save.underWay || save.fd < 0)
        return report(EBADF, failure);
    const int error = writeAll(save.fd, bytes, count);
    if (error == 0)
        save.written += count;
    return report(error, failure);
}

bool saveCanRewrite(const SaveInProgress& save)
{
    return save.kind != SaveInProgress::Kind::Device;
}

bool rewriteSaveBytes(SaveInProgress& save, std::uint64_t offset, const char* bytes,
                      std::size_t count, int* failure)
{
    if (!save.underWay || save.fd < 0)
        return report(EBADF, failure);
    if (!saveCanRewrite(save) || offset > save.written || count > save.written - offset)
        return report(EINVAL, failure);
    return report(writeAllAt(save.fd, offset, bytes, count), failure);
}

bool finishSave(SaveInProgress& save, int* failure)
{
    if (!save.underWay)
        return report(EBADF, failure);
    const int error = finish(save);
    closeSave(save);
    return report(error, failure);
}

void abandonSave(SaveInProgress& save)
{
    closeSave(save);
}

bool saveFileImage(const char* path, const QByteArray& image, int* failure)
{
    std::optional<SaveInProgress> save = beginSave(path, failure);
    if (!save)
        return false;
    if (!writeSaveBytes(*save, image.constData(), static_cast<std::size_t>(image.size()), failure))
    {
        abandonSave(*save);
        return false;
    }
    return finishSave(*save, failure);
}
