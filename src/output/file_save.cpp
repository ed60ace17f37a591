#include "file_save.h"

#include <cerrno>
#include <climits>
#include <csignal>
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

// The signal dispositions of one save, restored when it ends. Signals the caller ignores
// or handles itself stay the caller's.
struct SaveSignals
{
    struct sigaction oldPipe = {};
    struct sigaction oldFileSize = {};
    struct sigaction oldCleanup[CLEANUP_SIGNAL_COUNT] = {};
    bool replaced[CLEANUP_SIGNAL_COUNT] = {};

    SaveSignals()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &oldPipe);
        ::sigaction(SIGXFSZ, &ignore, &oldFileSize);

        struct sigaction cleanup = {};
        cleanup.sa_handler = removeTemporaryAndEnd;
        cleanup.sa_mask = cleanupSignalSet();
        for (int i = 0; i < CLEANUP_SIGNAL_COUNT; ++i)
        {
            ::sigaction(CLEANUP_SIGNALS[i], nullptr, &oldCleanup[i]);
            if ((oldCleanup[i].sa_flags & SA_SIGINFO) == 0 && oldCleanup[i].sa_handler == SIG_DFL)
                replaced[i] = ::sigaction(CLEANUP_SIGNALS[i], &cleanup, nullptr) == 0;
        }
    }
    ~SaveSignals()
    {
        for (int i = 0; i < CLEANUP_SIGNAL_COUNT; ++i)
            if (replaced[i])
                ::sigaction(CLEANUP_SIGNALS[i], &oldCleanup[i], nullptr);
        ::sigaction(SIGXFSZ, &oldFileSize, nullptr);
        ::sigaction(SIGPIPE, &oldPipe, nullptr);
    }
    SaveSignals(const SaveSignals&) = delete;
    SaveSignals& operator=(const SaveSignals&) = delete;
};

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

int writeAll(int fd, const QByteArray& image)
{
    const char* data = image.constData();
    qsizetype left = image.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        left -= written;
    }
    return 0;
}

// Closes `fd` in every case; a regular file is synced first, so that "saved" means on disk.
int writeAndClose(int fd, const QByteArray& image, bool sync)
{
    int error = writeAll(fd, image);
    if (error == 0 && sync && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Devices, FIFOs and sockets are written in place: replacing them with a regular file
// would break them for every later user of the machine.
int writeDeviceInPlace(const char* path, const QByteArray& image)
{
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    return writeAndClose(fd, image, false);
}

int writeFileInPlace(const Folder& folder, const std::string& name, const QByteArray& image)
{
    const int fd = ::openat(folder.fd, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    return writeAndClose(fd, image, true);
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
int createTemporary(const Folder& folder, int& fd)
{
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt)
    {
        drawTemporaryName();
        int error = 0;
        {
            const CleanupSignalsBlocked blocked;
            fd = ::openat(folder.fd, pending.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                pending.folder = folder.fd;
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

int renameTemporary(const Folder& folder, const std::string& name)
{
    const CleanupSignalsBlocked blocked;
    if (::renameat(folder.fd, pending.name, folder.fd, name.c_str()) != 0)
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

int replaceFile(const Folder& folder, const std::string& name, const struct stat* existing,
                const QByteArray& image)
{
    int fd = -1;
    if (const int error = createTemporary(folder, fd))
        return existing != nullptr && folderRefuses(error) ? writeFileInPlace(folder, name, image)
                                                           : error;
    int error = writeAll(fd, image);
    if (error == 0 && existing != nullptr)
        error = keepOwnerAndMode(fd, *existing);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
    {
        error = renameTemporary(folder, name);
        if (error != 0 && existing != nullptr && folderRefuses(error))
        {
            removeTemporary();
            return writeFileInPlace(folder, name, image);
        }
    }
    if (error != 0)
    {
        removeTemporary();
        return error;
    }
    // Until the folder is synced, a power cut can bring back the old file after "saved".
    if (folder.syncable && ::fsync(folder.fd) != 0)
        return errno;
    return 0;
}

int saveImage(const char* path, const QByteArray& image)
{
    if (*path == '\0')
        return ENOENT;
    struct stat target;
    bool exists = true;
    if (::stat(path, &target) != 0)
    {
        if (errno != ENOENT)
            return errno;
        struct stat link;
        // A dangling symbolic link: renaming over it would replace the link itself.
        if (::lstat(path, &link) == 0)
            return ENOENT;
        exists = false;
    }
    else if (S_ISDIR(target.st_mode))
    {
        return EISDIR;
    }
    else if (!S_ISREG(target.st_mode))
    {
        return writeDeviceInPlace(path, image);
    }

    Folder folder;
    std::string name;
    if (const int error = openFolderOf(AT_FDCWD, path, folder, name))
        return error;
    if (name.empty())
        return EISDIR;
    if (exists)
    {
        if (const int error = followLinks(folder, name))
            return error;
        // The check the kernel makes when the file is opened for writing: a write-protected
        // file is not replaced behind its owner's back, and root passes as it would there.
        if (::faccessat(folder.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
    }
    return replaceFile(folder, name, exists ? &target : nullptr, image);
}

} // namespace

bool saveFileImage(const char* path, const QByteArray& image, int* failure)
{
    const SaveSignals dispositions;
    const int error = saveImage(path, image);
    if (failure != nullptr)
        *failure = error;
    return error == 0;
}
