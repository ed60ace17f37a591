#pragma once

// Standard output as the companion programs use it: every byte written there is checked,
// and a write that fails is the program's failure, never a silent success.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Takes the slot of any standard stream the program was started without (`prog >&-`), so
// that no file opened later lands there and receives what was meant for the stream: the
// slot holds a descriptor that refuses the stream's direction, and every use of the stream
// fails with EBADF as it would have. Call first thing in main.
inline void holdClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
        {
            // The lowest free descriptor is `fd` itself: those below it are open by now.
            const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd)
                ::close(held);
        }
}

// Flushes and closes standard output. Where anything written there was lost and `status`
// is 0, prints "`program`: standard output: cannot write: reason" on standard error and
// returns 1; otherwise returns `status`, whose own line has been printed already.
inline int endStandardOutput(const char* program, int status)
{
    const bool lostBefore = std::ferror(stdout) != 0;
    errno = 0;
    const bool lostNow = std::fclose(stdout) != 0;
    if ((!lostBefore && !lostNow) || status != 0)
        return status;
    const int reason = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", program, std::strerror(reason));
    return 1;
}
