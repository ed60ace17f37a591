#include "file_save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
// Every signal whose default action ends the program and that a shell, a terminal, a job
// scheduler or a resource limit sends. SIGXFSZ is not among them: the save ignores it.
constexpr int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr int CLEANUP_SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];
constexpr mode_t NEW_FILE_MODE = 0666; // what a new file asks for, before umask or ACL
constexpr mode_t PRIVATE_MODE = 0600;  // the temporary file's mode until it is complete
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
constexpr char DEFAULT_ACL[] = "system.posix_acl_default";
constexpr char USER_XATTR_PREFIX[] = "user.";

void (*stepHook)(const char* step) = nullptr;

void reachedStep(const char* step)
{
    if (stepHook != nullptr)
        stepHook(step);
}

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

// A descriptor closed when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    void reset(int opened)
    {
        if (fd >= 0)
            ::close(fd);
        fd = opened;
    }
    int release() { return std::exchange(fd, -1); }
};

// ---------------------------------------------------------------------------------------
// Finding the target. The path is walked one name at a time from descriptors: each folder is
// opened without following a link, a link is read through a descriptor of the link itself,
// and the target is opened without following one. Whatever replaces an entry between two
// steps is met by the next step as what it now is, so the save acts only on what it opened.

// The kernel's protected-symlinks rule: in a sticky folder that anyone may write, a link is
// followed only when its owner is the folder's owner or the caller.
bool mayFollow(int folder, const struct stat& link)
{
    struct stat info;
    if (::fstat(folder, &info) != 0)
        return false;
    if ((info.st_mode & S_ISVTX) == 0 || (info.st_mode & S_IWOTH) == 0)
        return true;
    return link.st_uid == info.st_uid || link.st_uid == ::geteuid();
}

// The names still to walk, the next on top.
void pushNames(std::vector<std::string>& names, const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type at = 0;
    while (at <= path.size())
    {
        const auto slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    names.insert(names.end(), parts.rbegin(), parts.rend());
}

// Where the walk stands: the folder reached, the names left, the links followed so far.
struct Walk
{
    Descriptor folder;
    std::vector<std::string> names;
    int hops = 0;
};

int startAt(Walk& walk, bool fromRoot)
{
    walk.folder.reset(::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return walk.folder.fd >= 0 ? 0 : errno;
}

// Replaces `name` (a link in the walk's folder) with the names of its text. EAGAIN when the
// entry is no longer a link: the caller looks again.
int followLink(Walk& walk, const std::string& name)
{
    if (++walk.hops > MAX_LINK_HOPS)
        return ELOOP;
    const Descriptor link(::openat(walk.folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (link.fd < 0 || ::fstat(link.fd, &info) != 0)
        return errno == ENOENT ? EAGAIN : errno;
    if (!S_ISLNK(info.st_mode))
        return EAGAIN;
    if (!mayFollow(walk.folder.fd, info))
        return EACCES;
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(link.fd, "", text, sizeof text);
    if (length < 0)
        return errno;
    if (length == 0)
        return ENOENT;
    if (length == sizeof text)
        return ENAMETOOLONG;
    if (text[0] == '/')
        if (const int error = startAt(walk, true))
            return error;
    pushNames(walk.names, std::string(text, static_cast<std::size_t>(length)));
    return 0;
}

// One folder further down.
int enterFolder(Walk& walk, const std::string& name)
{
    struct stat info;
    if (::fstatat(walk.folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(info.st_mode))
        return followLink(walk, name);
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    const int next =
        ::openat(walk.folder.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
        return errno == ENOTDIR || errno == ENOENT ? EAGAIN : errno;
    walk.folder.reset(next);
    return 0;
}

// What the walk found at its end: the folder, the name in it, and the file there (open for
// writing, -1 when there is none).
struct Found
{
    Descriptor folder;
    std::string name;
    Descriptor file;
    struct stat info = {};
};

// The last name: a link is followed, anything else is opened for writing as it is, which
// makes the kernel's own checks (a write-protected file, a folder) the save's.
int openLast(Walk& walk, const std::string& name, Found& found)
{
    if (name == "." || name == "..")
        return EISDIR;
    struct stat info;
    if (::fstatat(walk.folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno != ENOENT)
            return errno;
        found.name = name;
        return 0;
    }
    if (S_ISLNK(info.st_mode))
        return followLink(walk, name);
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    reachedStep("target found");
    found.file.reset(
        ::openat(walk.folder.fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (found.file.fd < 0)
        return errno == ELOOP || errno == ENOENT ? EAGAIN : errno;
    if (::fstat(found.file.fd, &found.info) != 0)
        return errno;
    found.name = name;
    return 0;
}

// Walks `path` to the folder its file lives in and opens that file where it exists. A link
// that leads nowhere leads to where the file is created, as `echo x > link` would.
int findTarget(const char* path, Found& found)
{
    if (*path == '\0')
        return ENOENT;
    const std::string whole(path);
    if (whole.back() == '/')
        return EISDIR;
    Walk walk;
    if (const int error = startAt(walk, whole.front() == '/'))
        return error;
    pushNames(walk.names, whole);
    while (!walk.names.empty())
    {
        const std::string name = std::move(walk.names.back());
        walk.names.pop_back();
        if (name == ".")
            continue;
        const int error =
            walk.names.empty() ? openLast(walk, name, found) : enterFolder(walk, name);
        if (error == EAGAIN)
        {
            // The entry changed between the look and the open: look at it again.
            if (++walk.hops > MAX_LINK_HOPS)
                return ELOOP;
            walk.names.push_back(name);
            continue;
        }
        if (error != 0)
            return error;
    }
    if (found.name.empty())
        return EISDIR; // the path ended in "." or a link to a folder's "."
    std::swap(found.folder.fd, walk.folder.fd);
    return 0;
}

// A folder opened by the walk only for finding names, reopened for reading so that it can
// be synced. One that may be written and searched but not read stays unsynced.
bool reopenForSync(Descriptor& folder)
{
    const int readable = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return false;
    folder.reset(readable);
    return true;
}

// ---------------------------------------------------------------------------------------
// Owner, mode, ACL and extended attributes.

// An attribute of the file behind `fd`, which may be open only as a path. Empty with
// ENODATA when it has none.
int readAttribute(int fd, const char* name, std::vector<char>& value)
{
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    for (;;)
    {
        ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0 && errno == EBADF)
            size = ::getxattr(procPath, name, nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<std::size_t>(size));
        ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got < 0 && errno == EBADF)
            got = ::getxattr(procPath, name, value.data(), value.size());
        if (got >= 0)
        {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

// The kernel's own reading of the ACL text as it stands in the attribute: a 4-byte version,
// then 8-byte entries of tag, permissions and id, little-endian.
constexpr std::size_t ACL_HEADER_BYTES = 4;
constexpr std::size_t ACL_ENTRY_BYTES = 8;
constexpr unsigned ACL_USER_OBJ = 0x01;
constexpr unsigned ACL_GROUP_OBJ = 0x04;
constexpr unsigned ACL_MASK = 0x10;
constexpr unsigned ACL_OTHER = 0x20;

unsigned aclTag(const std::vector<char>& acl, std::size_t entry)
{
    const auto* at = reinterpret_cast<const unsigned char*>(acl.data()) + ACL_HEADER_BYTES +
                     entry * ACL_ENTRY_BYTES;
    return at[0] | static_cast<unsigned>(at[1]) << 8;
}

// What creating a file with `mode` in a folder with the default ACL `acl` gives the file:
// the owner, the mask (or the owning group where there is no mask) and others are limited
// to the mode's bits; named entries are limited through the mask.
void limitAclToMode(std::vector<char>& acl, mode_t mode)
{
    const std::size_t entries = (acl.size() - ACL_HEADER_BYTES) / ACL_ENTRY_BYTES;
    bool hasMask = false;
    for (std::size_t i = 0; i < entries; ++i)
        hasMask = hasMask || aclTag(acl, i) == ACL_MASK;
    for (std::size_t i = 0; i < entries; ++i)
    {
        const unsigned tag = aclTag(acl, i);
        unsigned limit = 7;
        if (tag == ACL_USER_OBJ)
            limit = (mode >> 6) & 7;
        else if (tag == ACL_MASK || (tag == ACL_GROUP_OBJ && !hasMask))
            limit = (mode >> 3) & 7;
        else if (tag == ACL_OTHER)
            limit = mode & 7;
        acl[ACL_HEADER_BYTES + i * ACL_ENTRY_BYTES + 2] =
            static_cast<char>(acl[ACL_HEADER_BYTES + i * ACL_ENTRY_BYTES + 2] & limit);
    }
}

mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re"))
    {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A new file ends with what `open(path, O_CREAT, 0666)` would have given it: the folder's
// default ACL limited to that mode, or that mode less the umask.
int giveNewFileMode(int fd, int folder)
{
    std::vector<char> acl;
    const int error = readAttribute(folder, DEFAULT_ACL, acl);
    if (error == 0 && acl.size() > ACL_HEADER_BYTES)
    {
        limitAclToMode(acl, NEW_FILE_MODE);
        return ::fsetxattr(fd, ACCESS_ACL, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
    }
    return ::fchmod(fd, NEW_FILE_MODE & ~currentUmask()) == 0 ? 0 : errno;
}

// The user extended attributes, as `cp -a` keeps them. They grant no access, so one that
// cannot be copied is left behind.
void copyUserAttributes(int from, int to)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0)
        return;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);)
    {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.rfind(USER_XATTR_PREFIX, 0) == 0 && readAttribute(from, name.c_str(), value) == 0)
            ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
    }
}

// The replaced file's owner, group, access ACL and mode, set on the new one in an order
// that leaves each standing: a change of owner clears the setuid and setgid bits, which the
// mode then puts back, and the mode agrees with the ACL it was read with. EPERM when the
// owner or group cannot be kept; any failure here means the new file cannot stand in for the
// old one without granting someone else what the old one did not.
int keepAttributes(int fd, int old, const struct stat& existing)
{
    copyUserAttributes(old, fd);
    std::vector<char> acl;
    const int error = readAttribute(old, ACCESS_ACL, acl);
    if (error == 0)
    {
        if (::fsetxattr(fd, ACCESS_ACL, acl.data(), acl.size(), 0) != 0)
            return errno;
    }
    else if (error != ENODATA && error != EOPNOTSUPP)
    {
        return error;
    }
    else if (::fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
    {
        // One inherited from the folder's default ACL would grant its named users access.
        return errno;
    }
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return errno;
    return ::fchmod(fd, existing.st_mode & 07777) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------------------
// Writing.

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

// Where the folder, not the file, stops the replacement: a folder the caller may not write,
// a read-only mount around a writable bind-mounted file, someone else's file in a sticky
// folder, a mount point. Running out of space or quota is not among them: writing in place
// then would only destroy the old file too.
bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// Creates the temporary file with a fresh name, readable and writable by the caller alone
// until it is complete.
int createTemporary(int folder, int& fd)
{
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt)
    {
        drawTemporaryName();
        int error = 0;
        {
            const CleanupSignalsBlocked blocked;
            fd =
                ::openat(folder, pending.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_MODE);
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

// Locks the existing file against other writers that lock it too (a second zavizov among
// them).
int lockInPlace(int fd)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// Makes the existing file ready to be written in place: locked, then emptied.
int startInPlace(int fd)
{
    if (const int error = lockInPlace(fd))
        return error;
    return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

// A file written in place is emptied only when its new bytes come: a save that ends before
// then (a writer still making its piece, an interruption) leaves the old file as it was.
int emptyBeforeFirstBytes(SaveInProgress& save)
{
    if (save.kind != SaveInProgress::Kind::InPlace || save.written != 0)
        return 0;
    return ::ftruncate(save.fd, 0) == 0 ? 0 : errno;
}

// Where the new file cannot replace the old one after all: the temporary file's bytes are
// copied into the old file, which keeps its owner, mode, ACL and attributes.
int copyInPlace(int from, int to)
{
    if (const int error = startInPlace(to))
        return error;
    char buffer[65536];
    for (off_t at = 0;;)
    {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return ::fsync(to) == 0 ? 0 : errno;
        if (const int error = writeAll(to, buffer, static_cast<std::size_t>(got)))
            return error;
        at += got;
    }
}

// Finds what `path` names and opens what its bytes go to.
int openTarget(const char* path, SaveInProgress& save)
{
    Found found;
    if (const int error = findTarget(path, found))
        return error;
    if (found.file.fd >= 0 && !S_ISREG(found.info.st_mode))
    {
        // Devices, FIFOs and sockets are written in place: replacing them with a regular file
        // would break them for every later user of the machine.
        save.kind = SaveInProgress::Kind::Device;
        save.fd = found.file.release();
        return 0;
    }
    save.name = found.name;
    save.replacing = found.file.fd >= 0;
    save.existing = found.info;
    save.folderSyncable = reopenForSync(found.folder);
    save.folder = found.folder.release();
    save.target = found.file.release();

    const int error = createTemporary(save.folder, save.fd);
    if (error == 0)
    {
        reachedStep("temporary created");
        return 0;
    }
    if (!save.replacing || !folderRefuses(error))
        return error;
    save.kind = SaveInProgress::Kind::InPlace;
    save.fd = std::exchange(save.target, -1);
    return lockInPlace(save.fd);
}

// Ends the save: closes what is open, removes a temporary file that is left. The temporary
// file's name is the module's, so only the save under way may touch it.
void closeSave(SaveInProgress& save)
{
    if (!save.underWay)
        return;
    // The temporary file's name is looked up in the folder, which closes last.
    if (save.kind == SaveInProgress::Kind::Temporary && pending.active != 0)
        removeTemporary();
    for (int* fd : {&save.fd, &save.target, &save.folder})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    restoreSaveSignals();
    save.underWay = false;
}

int finishTemporary(SaveInProgress& save)
{
    int error = save.replacing ? keepAttributes(save.fd, save.target, save.existing)
                               : giveNewFileMode(save.fd, save.folder);
    if (error != 0 && save.replacing)
        return copyInPlace(save.fd, save.target);
    if (error == 0 && ::fsync(save.fd) != 0)
        error = errno;
    if (error == 0)
    {
        error = renameTemporary(save.folder, save.name);
        if (error != 0 && save.replacing && folderRefuses(error))
            return copyInPlace(save.fd, save.target);
    }
    const int closed = ::close(std::exchange(save.fd, -1));
    if (error != 0)
        return error;
    if (closed != 0)
        return errno;
    // Until the folder is synced, a power cut can bring back the old file after "saved".
    if (save.folderSyncable && ::fsync(save.folder) != 0)
        return errno;
    return 0;
}

int finish(SaveInProgress& save)
{
    if (save.kind == SaveInProgress::Kind::Temporary)
        return finishTemporary(save);
    return syncAndClose(std::exchange(save.fd, -1), save.kind == SaveInProgress::Kind::InPlace);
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
      target(std::exchange(other.target, -1)), folderSyncable(other.folderSyncable),
      replacing(other.replacing), existing(other.existing), name(std::move(other.name)),
      written(other.written), underWay(std::exchange(other.underWay, false))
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
        target = std::exchange(other.target, -1);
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
    if (const int error = emptyBeforeFirstBytes(save))
        return report(error, failure);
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
    int error = save.fd >= 0 ? emptyBeforeFirstBytes(save) : 0;
    if (error == 0)
        error = finish(save);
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

void setSaveStepHook(void (*hook)(const char* step))
{
    stepHook = hook;
}
