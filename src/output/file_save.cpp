#include "file_save.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The file writers work on the path's bytes exactly as given, so a name that is not valid
// text in any encoding still names the file the user asked for.

bool writeAll(int fd, const QByteArray& image)
{
    const char* data = image.constData();
    qsizetype left = image.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Devices, FIFOs and sockets are written in place: replacing them with a regular file
// would break them for every later user of the machine.
bool writeInPlace(const char* path, const QByteArray& image)
{
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, image);
    return (::close(fd) == 0) && written;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A regular file, or none yet: the image goes to a temporary file beside the target and is
// renamed over it only once it is completely on disk, so a failed write never damages or
// truncates what was there before.
bool writeByRename(const std::string& target, const struct stat* existing, const QByteArray& image)
{
    const auto slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary =
        folder + (slash == std::string::npos ? "/" : "") + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, image);
    if (existing != nullptr)
    {
        ok = ok && ::fchmod(fd, existing->st_mode & 07777) == 0;
        // Keeping the owner only matters when running as root; failing it is harmless.
        [[maybe_unused]] const int kept = ::fchown(fd, existing->st_uid, existing->st_gid);
    }
    else
    {
        ok = ok && ::fchmod(fd, newFileMode()) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace

bool saveFileImage(const char* path, const QByteArray& image)
{
    if (*path == '\0')
        return false;
    struct stat target;
    if (::stat(path, &target) != 0)
    {
        if (errno != ENOENT)
            return false;
        struct stat link;
        // A dangling symbolic link: renaming over it would replace the link itself.
        if (::lstat(path, &link) == 0)
            return false;
        return writeByRename(path, nullptr, image);
    }
    if (S_ISDIR(target.st_mode))
        return false;
    if (!S_ISREG(target.st_mode))
        return writeInPlace(path, image);

    // Through a symbolic link the file it points to is replaced, not the link.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr)
        return false;
    const std::string realTarget(resolved);
    std::free(resolved);
    return writeByRename(realTarget, &target, image);
}
