#pragma once

// Running a built program as a child process, for the tests that check what it prints,
// the status it ends with and the files it leaves.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The bytes of the file at `path`, or "(absent)" where there is none to read: what a run
// left behind, compared whole.
inline QByteArray fileContents(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
}

// Status of a child that did not exit by itself (killed by a signal, or never started).
inline constexpr int NOT_EXITED = -1000;

struct ChildOutcome
{
    int status = NOT_EXITED; // exit status 0..255
    QByteArray out;          // standard output
    QByteArray err;          // standard error
    long peakKilobytes = 0;  // the child's largest resident set
    // Its user and system CPU time: what it cost, whatever else the machine was running.
    double cpuSeconds = 0;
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
// after `childSetup` has run in the child, and waits for it. The setup runs with the
// standard streams already on their pipes, so it may put one elsewhere. Standard error is
// read after standard output, so it must stay below the pipe's capacity.
inline ChildOutcome runChild(const char* program, const std::vector<std::string>& arguments,
                             const std::function<void()>& childSetup = {})
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        if (childSetup)
            childSetup();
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
    rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.peakKilobytes = usage.ru_maxrss;
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

// runChild with standard output on `output` instead, or closed where `output` is negative;
// `out` stays empty.
inline ChildOutcome runChildWithOutput(const std::string& program,
                                       const std::vector<std::string>& arguments, int output)
{
    return runChild(program.c_str(), arguments,
                    [output]
                    {
                        if (output < 0)
                            ::close(STDOUT_FILENO);
                        else
                            ::dup2(output, STDOUT_FILENO);
                    });
}
