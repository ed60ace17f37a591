#pragma once

// Running a built program as a child process, for the tests that check what it prints,
// the status it ends with and the files it leaves.

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Status of a child that did not exit by itself (killed by a signal, or never started).
inline constexpr int NOT_EXITED = -1000;

struct ChildOutcome
{
    int status = NOT_EXITED; // exit status 0..255
    QByteArray out;          // standard output
    QByteArray err;          // standard error
};

// Everything left to read on `fd` (nothing for a negative one), which is then closed.
inline QByteArray drainDescriptor(int fd)
{
    QByteArray all;
    if (fd < 0)
        return all;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, got);
    ::close(fd);
    return all;
}

// Runs `program` with `arguments` given as raw bytes (a file name need not be valid text),
// after `childSetup` has run in the child, and waits for it. Standard error is read after
// standard output, so it must stay below the pipe's capacity.
inline ChildOutcome runChild(const char* program, const std::vector<std::string>& arguments,
                             const std::function<void()>& childSetup = {})
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (childSetup)
            childSetup();
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ChildOutcome outcome;
    outcome.out = drainDescriptor(out[0]);
    outcome.err = drainDescriptor(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}
