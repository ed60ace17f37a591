// Saving the file where things go wrong: signals while the temporary file exists, limits,
// permissions, long names, readers that go away, power cuts, memory running out. Most cases
// run the built program as a child process, as a user would meet them.

#include "child_process.h"
#include "output/file_save.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr int SEED = 7;
const std::string TEMPORARY_PREFIX = ".zavizov-";
const QByteArray OLD_BYTES = "the file that was there before\n";

// Child exit statuses the tests use to say that the machine cannot stage a case.
constexpr int CANNOT_RUN_AS_NOBODY = 126;
constexpr int CANNOT_BIND_MOUNT = 125;

struct Outcome
{
    bool exited = false;
    int code = -1; // the exit status, or the signal that ended the child
    QByteArray output;
    QByteArray errors;
};

struct Child
{
    pid_t pid = -1;
    int output = -1; // -1 when the child's standard output has no reader
    int errors = -1;
};

// Starts `command` (a program path, or a name looked up in PATH) with the signal
// dispositions a shell gives a command, after `childSetup` has run in the child. With
// `closedOutput` its standard output is a pipe whose reader is already gone.
Child start(const std::vector<std::string>& command, const std::function<void()>& childSetup = {},
            bool closedOutput = false)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    if (closedOutput)
    {
        ::close(out[0]);
        out[0] = -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
            ::signal(signal, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (childSetup)
            childSetup();
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

Outcome finish(const Child& child)
{
    Outcome outcome;
    outcome.output = drainDescriptor(child.output);
    outcome.errors = drainDescriptor(child.errors);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return outcome;
}

std::vector<std::string> program(const std::string& target, int nbeats)
{
    return {ZAVIZOV_PROGRAM, target, std::to_string(nbeats), std::to_string(SEED)};
}

QByteArray readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Anything in the target's folder besides the target is the save's temporary file.
bool temporaryExists(const std::string& folder, const std::string& target)
{
    for (const auto& name : entries(folder))
        if (name != target)
            return true;
    return false;
}

// The image a run of `nbeats` writes where nothing gets in its way.
const QByteArray& expectedImage(int nbeats)
{
    static std::map<int, QByteArray> images;
    auto& image = images[nbeats];
    if (image.isEmpty())
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("reference.mid").toStdString();
        EXPECT_EQ(finish(start(program(path, nbeats))).code, 0);
        image = readAll(path);
    }
    return image;
}

void becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0 ||
        ::access(ZAVIZOV_PROGRAM, X_OK) != 0)
        ::_exit(CANNOT_RUN_AS_NOBODY);
}

bool cleanupSignalsBlocked(pid_t child)
{
    QFile status(QString("/proc/%1/status").arg(child));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigBlk:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
}

// Waits until the child makes its temporary file beside `target` (`watch` follows the
// folder's new entries), then stops it at a moment where the file exists and the child is not
// holding signals back. False when the child got past the rename first; it then runs on.
bool stopWhileTemporaryExists(pid_t child, int watch, const std::string& folder,
                              const std::string& target)
{
    alignas(inotify_event) char buffer[4096];
    for (bool created = false; !created;)
    {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0)
        {
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                created = created || (event->len > 0 && event->name != target);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        siginfo_t info = {};
        if (!created && ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child)
            return false;
    }
    for (;;)
    {
        ::kill(child, SIGSTOP);
        siginfo_t info = {};
        ::waitid(P_PID, child, &info, WSTOPPED | WEXITED | WNOWAIT);
        if (info.si_code != CLD_STOPPED)
            return false;
        ::waitid(P_PID, child, &info, WSTOPPED);
        if (!temporaryExists(folder, target))
        {
            ::kill(child, SIGCONT);
            return false;
        }
        if (!cleanupSignalsBlocked(child))
            return true;
        ::kill(child, SIGCONT);
    }
}

// Where the target lives, what is there before the run, how the run is disturbed, and what
// must be found afterwards.
enum class Name
{
    Plain,          // out.mid
    Longest,        // a name of 255 bytes
    LongestPath,    // a path of 4095 bytes, deep in nested folders
    FifoReaderQuits // a FIFO whose reader takes one byte and goes
};

enum class Line
{
    Saved,
    Refused,
    None,  // the run ended before its outcome line
    Unread // standard output had no reader
};

enum class Found
{
    NewImage,
    OldBytes,
    StartOfNewImage, // an in-place write cut short by the file-size limit
    Nothing,
    Fifo
};

struct SaveCase
{
    const char* name;
    int nbeats = 2;
    Name target = Name::Plain;
    mode_t oldMode = 0; // 0: no file before the run
    uid_t oldOwner = 0;
    mode_t folderMode = 0755;
    uid_t folderOwner = 0;
    bool asNobody = false;
    mode_t umask = 022;
    bool defaultAcl = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool bindMounted = false; // the target is a mount point with a file bound onto it
    int signal = 0;           // sent once the temporary file exists
    bool closedOutput = false;

    bool killed = false;
    int status = 0;
    Line line = Line::Saved;
    Found found = Found::NewImage;
    mode_t mode = 0;
};

void PrintTo(const SaveCase& row, std::ostream* out)
{
    *out << row.name;
}

class SaveProgramTest : public ::testing::TestWithParam<SaveCase>
{
  protected:
    std::unique_ptr<QTemporaryDir> root;
    std::string folder; // the target's own folder
    std::string target;
    std::string bound; // the file bound onto the target

    std::string name() const { return target.substr(folder.size() + 1); }

    // Builds the case's folder and target afresh.
    void stage(const SaveCase& row)
    {
        root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root->isValid());
        ASSERT_EQ(::chmod(root->path().toUtf8().constData(), 0755), 0);
        folder = root->filePath("work").toStdString();
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string fileName = "out.mid";
        if (row.target == Name::Longest)
            fileName = std::string(251, 'n') + ".mid";
        if (row.target == Name::LongestPath)
        {
            constexpr std::size_t LONGEST_PATH = 4095;
            constexpr std::size_t LONGEST_NAME = 255;
            // Folders of up to 200 bytes until the rest of the path fits in one name.
            while (LONGEST_PATH - folder.size() - 1 > LONGEST_NAME)
            {
                const std::size_t rest = LONGEST_PATH - folder.size() - 1;
                folder += "/" + std::string(std::min<std::size_t>(200, rest - 2), 'd');
                ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            }
            fileName = std::string(LONGEST_PATH - folder.size() - 1, 'p');
        }
        target = folder + "/" + fileName;
        if (row.target == Name::FifoReaderQuits)
        {
            ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
        }
        if (row.oldMode != 0)
        {
            ASSERT_TRUE(writeFile(target, OLD_BYTES));
            ASSERT_EQ(::chown(target.c_str(), row.oldOwner, row.oldOwner == 0 ? 0 : NOGROUP), 0);
            ASSERT_EQ(::chmod(target.c_str(), row.oldMode), 0);
        }
        if (row.bindMounted)
        {
            bound = root->filePath("bound.mid").toStdString();
            ASSERT_TRUE(writeFile(bound, OLD_BYTES));
        }
        ASSERT_EQ(::chown(folder.c_str(), row.folderOwner, row.folderOwner == 0 ? 0 : NOGROUP), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.folderMode), 0);
    }

    std::function<void()> childSetup(const SaveCase& row) const
    {
        const std::string mountPoint = target;
        const std::string source = bound;
        return [row, mountPoint, source]
        {
            if (row.bindMounted &&
                (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0))
                ::_exit(CANNOT_BIND_MOUNT);
            if (row.asNobody)
                becomeNobody();
            ::umask(row.umask);
            if (row.fileSizeLimit != RLIM_INFINITY)
            {
                const rlimit limit{row.fileSizeLimit, row.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // A SIGQUIT would otherwise leave a core file behind.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
        };
    }

    // One run as the case describes it; false when a signal case found no moment to send
    // its signal in.
    bool runOnce(const SaveCase& row, Outcome& outcome)
    {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
        const Child child = start(program(target, row.nbeats), childSetup(row), row.closedOutput);
        bool caught = true;
        if (row.signal != 0)
        {
            caught = stopWhileTemporaryExists(child.pid, watch, folder, name());
            if (caught)
                ::kill(child.pid, row.signal);
            ::kill(child.pid, SIGCONT);
        }
        if (row.target == Name::FifoReaderQuits)
        {
            const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            pollfd ready{reader, POLLIN, 0};
            char byte;
            if (::poll(&ready, 1, 60000) > 0)
            {
                EXPECT_EQ(::read(reader, &byte, 1), 1);
            }
            ::close(reader);
        }
        outcome = finish(child);
        ::close(watch);
        return caught;
    }
};

TEST_P(SaveProgramTest, EndsAsPromised)
{
    const SaveCase& row = GetParam();
    const QByteArray& image = expectedImage(row.nbeats);
    ASSERT_FALSE(image.isEmpty());
    if (row.defaultAcl && ::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl is not installed (tools/bootstrap installs the acl package)";

    Outcome outcome;
    // A signal case repeats only when the run got past its rename before it could be stopped.
    constexpr int ATTEMPTS = 5;
    bool caught = false;
    for (int attempt = 0; attempt < ATTEMPTS && !caught; ++attempt)
    {
        stage(row);
        if (row.defaultAcl)
        {
            const auto acl = finish(start({"setfacl", "-d", "-m", "u::rw,g::r,o::-", folder}));
            if (acl.code != 0)
                GTEST_SKIP() << "this filesystem takes no default ACL: " << acl.errors.data();
        }
        caught = runOnce(row, outcome);
    }
    ASSERT_TRUE(caught) << "the temporary file was never caught in " << ATTEMPTS << " runs";
    if (outcome.exited && outcome.code == CANNOT_RUN_AS_NOBODY)
        GTEST_SKIP() << "cannot run the program as an ordinary user here";
    if (outcome.exited && outcome.code == CANNOT_BIND_MOUNT)
        GTEST_SKIP() << "cannot bind-mount a file in a mount namespace here (needs root)";

    EXPECT_EQ(outcome.exited, !row.killed);
    EXPECT_EQ(outcome.code, row.killed ? row.signal : row.status);
    EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.constData();
    const QByteArray path = QByteArray::fromStdString(target);
    switch (row.line)
    {
    case Line::Saved:
        EXPECT_TRUE(outcome.output.endsWith("File saved: " + path + "\n")) << outcome.output.data();
        break;
    case Line::Refused:
        EXPECT_TRUE(outcome.output.endsWith("Error: cannot write " + path + "!\n"))
            << outcome.output.data();
        break;
    case Line::None:
        EXPECT_FALSE(outcome.output.contains("File saved") || outcome.output.contains("Error"))
            << outcome.output.data();
        break;
    case Line::Unread:
        break;
    }

    // A bound file receives what is written through its mount point; the folder's own file
    // under the mount stays as it was.
    const std::string written = row.bindMounted ? bound : target;
    struct stat info = {};
    const bool present = ::stat(written.c_str(), &info) == 0;
    switch (row.found)
    {
    case Found::NewImage:
        EXPECT_EQ(readAll(written), image);
        break;
    case Found::OldBytes:
        EXPECT_EQ(readAll(written), OLD_BYTES);
        break;
    case Found::StartOfNewImage:
        EXPECT_EQ(readAll(written), image.left(static_cast<qsizetype>(row.fileSizeLimit)));
        break;
    case Found::Nothing:
        EXPECT_FALSE(present);
        break;
    case Found::Fifo:
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        break;
    }
    if (row.mode != 0)
    {
        EXPECT_EQ(info.st_mode & 07777, row.mode) << std::oct << (info.st_mode & 07777);
        const uid_t owner = row.oldMode != 0 ? row.oldOwner : (row.asNobody ? NOBODY : 0);
        EXPECT_EQ(info.st_uid, owner);
        EXPECT_EQ(info.st_gid, owner == 0 ? 0 : NOGROUP);
    }
    if (row.bindMounted)
    {
        EXPECT_EQ(readAll(target), OLD_BYTES);
    }

    const auto names = entries(folder);
    const auto expectedNames =
        row.found == Found::Nothing ? std::vector<std::string>{} : std::vector<std::string>{name()};
    EXPECT_EQ(names, expectedNames);
}

// Big enough that the temporary file lives for milliseconds, small enough to stay fast.
constexpr int SLOW_SAVE_NBEATS = 20000;
// More than a pipe holds, so the writer is still writing when the reader goes.
constexpr int PAST_A_PIPE_NBEATS = 2000;

const SaveCase SAVE_CASES[] = {
    {.name = "SigintWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0640,
     .signal = SIGINT,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0640},
    {.name = "SigtermWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0600,
     .signal = SIGTERM,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0600},
    {.name = "SighupWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .signal = SIGHUP,
     .killed = true,
     .line = Line::None,
     .found = Found::Nothing},
    {.name = "SigquitWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0644,
     .signal = SIGQUIT,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0644},
    // The rest of the signals that end a program by default and that a job scheduler, a
    // timer or a CPU limit sends.
    {.name = "Sigusr1WhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0644,
     .signal = SIGUSR1,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0644},
    {.name = "Sigusr2WhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .signal = SIGUSR2,
     .killed = true,
     .line = Line::None,
     .found = Found::Nothing},
    {.name = "SigalrmWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0644,
     .signal = SIGALRM,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0644},
    {.name = "SigxcpuWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0644,
     .signal = SIGXCPU,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0644},
    {.name = "SigvtalrmWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .signal = SIGVTALRM,
     .killed = true,
     .line = Line::None,
     .found = Found::Nothing},
    {.name = "SigprofWhileTheTemporaryFileExists",
     .nbeats = SLOW_SAVE_NBEATS,
     .oldMode = 0644,
     .signal = SIGPROF,
     .killed = true,
     .line = Line::None,
     .found = Found::OldBytes,
     .mode = 0644},
    {.name = "FileSizeLimitKeepsTheOldFile",
     .nbeats = 100,
     .oldMode = 0644,
     .fileSizeLimit = 1000,
     .status = 255,
     .line = Line::Refused,
     .found = Found::OldBytes,
     .mode = 0644},
    {.name = "FileSizeLimitOnANewFile",
     .nbeats = 100,
     .fileSizeLimit = 1000,
     .status = 255,
     .line = Line::Refused,
     .found = Found::Nothing},
    {.name = "WriteProtectedFileOfAnOrdinaryUserIsRefused",
     .oldMode = 0444,
     .oldOwner = NOBODY,
     .folderOwner = NOBODY,
     .asNobody = true,
     .status = 255,
     .line = Line::Refused,
     .found = Found::OldBytes,
     .mode = 0444},
    {.name = "WriteProtectedFileIsReplacedForRoot", .oldMode = 0444, .mode = 0444},
    {.name = "SomeoneElsesFileInAStickyFolderIsWrittenInPlace",
     .oldMode = 0666,
     .folderMode = 01777,
     .asNobody = true,
     .mode = 0666},
    {.name = "WritableFileInAFolderOfRootsIsWrittenInPlace",
     .oldMode = 0666,
     .asNobody = true,
     .mode = 0666},
    {.name = "InPlaceWriteThatFailsIsReported",
     .nbeats = 100,
     .oldMode = 0666,
     .asNobody = true,
     .fileSizeLimit = 1000,
     .status = 255,
     .line = Line::Refused,
     .found = Found::StartOfNewImage,
     .mode = 0666},
    {.name = "BindMountedFileIsWrittenInPlace", .oldMode = 0644, .bindMounted = true},
    {.name = "NewFileWithTheLongestName", .target = Name::Longest, .mode = 0644},
    {.name = "ExistingFileWithTheLongestName",
     .target = Name::Longest,
     .oldMode = 0600,
     .mode = 0600},
    {.name = "NewFileAtTheLongestPath", .target = Name::LongestPath, .mode = 0644},
    {.name = "ExistingFileAtTheLongestPath",
     .target = Name::LongestPath,
     .oldMode = 0640,
     .mode = 0640},
    {.name = "StandardOutputWithoutReaderKeepsTheSavedStatus",
     .closedOutput = true,
     .line = Line::Unread,
     .mode = 0644},
    {.name = "FifoWhoseReaderQuitsIsAWriteFailure",
     .nbeats = PAST_A_PIPE_NBEATS,
     .target = Name::FifoReaderQuits,
     .status = 255,
     .line = Line::Refused,
     .found = Found::Fifo},
    {.name = "NewFileFollowsTheUmask", .umask = 027, .mode = 0640},
    {.name = "NewFileFollowsTheFoldersDefaultAcl", .umask = 0, .defaultAcl = true, .mode = 0640},
    {.name = "SetuidAndSetgidFileOfAnotherUserKeepsModeAndOwner",
     .oldMode = 06755,
     .oldOwner = NOBODY,
     .mode = 06755},
};

INSTANTIATE_TEST_SUITE_P(Cases, SaveProgramTest, ::testing::ValuesIn(SAVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Symbolic links lead the save to the file they name; the links themselves stay.
TEST(SaveFileImage, ReplacesTheFileBehindSymbolicLinks)
{
    struct Link
    {
        const char* path;
        const char* text; // a text starting with "/" is taken from the test's own folder
    };
    struct LinkCase
    {
        const char* name;
        std::vector<Link> links;
        const char* real; // the file written; one named "new.mid" does not exist before
        const char* saved = "a/link.mid";
    };
    const LinkCase cases[] = {
        {"relative, same folder", {{"a/link.mid", "real.mid"}}, "a/real.mid"},
        {"relative, another folder", {{"a/link.mid", "../b/real.mid"}}, "b/real.mid"},
        {"absolute", {{"a/link.mid", "/b/real.mid"}}, "b/real.mid"},
        {"two links in a row",
         {{"a/link.mid", "hop.mid"}, {"a/hop.mid", "../b/real.mid"}},
         "b/real.mid"},
        {"a link to a folder on the way", {{"a/up", "../b"}}, "b/real.mid", "a/up/real.mid"},
        {"a link that leads nowhere yet", {{"a/link.mid", "../b/new.mid"}}, "b/new.mid"},
    };
    const QByteArray image = "MThd and the rest";
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const std::string top = dir.path().toStdString();
        ASSERT_EQ(::mkdir((top + "/a").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((top + "/b").c_str(), 0755), 0);
        const std::string real = top + "/" + row.real;
        const bool created = real.ends_with("new.mid");
        if (!created)
        {
            ASSERT_TRUE(writeFile(real, OLD_BYTES));
            ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        }
        for (const auto& link : row.links)
        {
            const std::string text = link.text[0] == '/' ? top + link.text : link.text;
            ASSERT_EQ(::symlink(text.c_str(), (top + "/" + link.path).c_str()), 0);
        }
        auto before = std::make_pair(entries(top + "/a"), entries(top + "/b"));

        int failure = -1;
        EXPECT_TRUE(saveFileImage((top + "/" + row.saved).c_str(), image, &failure));
        EXPECT_EQ(failure, 0);
        EXPECT_EQ(readAll(real), image);
        struct stat info = {};
        ASSERT_EQ(::stat(real.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, created ? 0666 & ~currentUmask() : 0640u);
        for (const auto& link : row.links)
        {
            ASSERT_EQ(::lstat((top + "/" + link.path).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link.path;
        }
        if (created)
            before.second.push_back("new.mid");
        EXPECT_EQ(sorted(entries(top + "/a")), sorted(before.first));
        EXPECT_EQ(sorted(entries(top + "/b")), sorted(before.second));
    }
}

TEST(SaveFileImage, SaysWhatFailedAndCreatesNothing)
{
    struct FailureCase
    {
        const char* name;
        std::string path; // below the test's folder
        int failure;
    };
    const FailureCase cases[] = {
        {"a folder", "folder", EISDIR},
        {"a missing folder", "missing/out.mid", ENOENT},
        {"below a file", "file.mid/out.mid", ENOTDIR},
        {"a name longer than the filesystem takes", std::string(256, 'n'), ENAMETOOLONG},
    };
    QTemporaryDir dir;
    const std::string top = dir.path().toStdString();
    ASSERT_EQ(::mkdir((top + "/folder").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(top + "/file.mid", OLD_BYTES));
    const auto before = entries(top);
    for (const auto& row : cases)
    {
        int failure = 0;
        EXPECT_FALSE(saveFileImage((top + "/" + row.path).c_str(), "image", &failure)) << row.name;
        EXPECT_EQ(failure, row.failure) << row.name;
    }
    int failure = 0;
    EXPECT_FALSE(saveFileImage("", "image", &failure));
    EXPECT_EQ(failure, ENOENT);
    EXPECT_EQ(entries(top), before);
    EXPECT_EQ(readAll(top + "/file.mid"), OLD_BYTES);
    EXPECT_TRUE(entries(top + "/folder").empty());
}

// Companion programs save with the same call: whatever they had set up for their signals
// is theirs again once it returns, after a save and after a failure alike.
TEST(SaveFileImage, LeavesTheCallersSignalDispositionsAsTheyWere)
{
    const auto own = [](int) {};
    const std::pair<int, void (*)(int)> setUp[] = {
        {SIGINT, own},      {SIGTERM, SIG_IGN}, {SIGHUP, SIG_DFL},
        {SIGQUIT, SIG_DFL}, {SIGPIPE, own},     {SIGXFSZ, SIG_DFL},
    };
    std::vector<struct sigaction> saved;
    for (const auto& [signal, handler] : setUp)
    {
        struct sigaction old = {};
        ::sigaction(signal, nullptr, &old);
        saved.push_back(old);
        ::signal(signal, handler);
    }
    QTemporaryDir dir;
    EXPECT_TRUE(saveFileImage(dir.filePath("out.mid").toUtf8().constData(), "image"));
    EXPECT_FALSE(saveFileImage(dir.filePath("no/out.mid").toUtf8().constData(), "image"));
    for (std::size_t i = 0; i < std::size(setUp); ++i)
    {
        struct sigaction now = {};
        ::sigaction(setUp[i].first, nullptr, &now);
        EXPECT_EQ(now.sa_handler, setUp[i].second) << "signal " << setUp[i].first;
        ::sigaction(setUp[i].first, &saved[i], nullptr);
    }
    sigset_t blocked;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_EQ(::sigismember(&blocked, SIGINT), 0);
}

bool straceWorks()
{
    const Outcome trial = finish(start({"strace", "-qq", "-o", "/dev/null", "true"}));
    return trial.exited && trial.code == 0;
}

// Runs the program under strace with `options`; LeakSanitizer cannot work under a tracer.
Outcome traced(std::vector<std::string> options, const std::string& target)
{
    options.insert(options.begin(), {"strace", "-qq"});
    for (const auto& part : program(target, 2))
        options.push_back(part);
    return finish(start(options, [] { ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }));
}

// What a power cut right after "File saved" finds is decided by the order of the syncs: the
// file's own before the rename, the folder's after it, both before the outcome line.
TEST(SaveDurability, FolderIsSyncedAfterTheRename)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here (tools/bootstrap installs it)";
    QTemporaryDir dir, logs;
    const std::string target = dir.filePath("out.mid").toStdString();
    ASSERT_TRUE(writeFile(target, OLD_BYTES));
    const std::string log = logs.filePath("trace").toStdString();
    const Outcome outcome = traced(
        {"-o", log, "-s", "300", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,write"},
        target);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(readAll(target), expectedImage(2));

    QList<QByteArray> calls = readAll(log).split('\n');
    for (auto& call : calls)
        call = call.simplified();
    qsizetype rename = -1;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i].startsWith("renameat") && calls[i].contains("\"" + TEMPORARY_PREFIX) &&
            calls[i].contains("\"out.mid\"") && calls[i].endsWith("= 0"))
            rename = i;
    ASSERT_GE(rename, 1) << readAll(log).constData();
    const QByteArray folder = calls[rename].mid(calls[rename].indexOf('(') + 1).split(',')[0];
    EXPECT_TRUE(calls[rename - 1].startsWith("fsync(") && calls[rename - 1].endsWith("= 0"))
        << calls[rename - 1].constData();
    ASSERT_LT(rename + 1, calls.size());
    EXPECT_EQ(calls[rename + 1], "fsync(" + folder + ") = 0");
    // The outcome line is written after both.
    ASSERT_LT(rename + 2, calls.size());
    EXPECT_TRUE(calls[rename + 2].startsWith("write(1, ") &&
                calls[rename + 2].contains("File saved"))
        << calls[rename + 2].constData();
}

TEST(SaveDurability, FailedSyncOrRenameIsAFailedWrite)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here (tools/bootstrap installs it)";
    struct InjectedCase
    {
        const char* name;
        const char* calls;
        int when; // which of those calls fails
        bool renamed;
    };
    const InjectedCase cases[] = {
        {"the file's own sync", "fsync", 1, false},
        {"the rename", "rename,renameat,renameat2", 1, false},
        {"the folder's sync", "fsync", 2, true},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const std::string target = dir.filePath("out.mid").toStdString();
        ASSERT_TRUE(writeFile(target, OLD_BYTES));
        const std::string fault =
            std::string(row.calls) + ":error=EIO:when=" + std::to_string(row.when);
        const Outcome outcome = traced(
            {"-o", "/dev/null", "-e", std::string("trace=") + row.calls, "-e", "inject=" + fault},
            target);
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.code, 255);
        EXPECT_TRUE(outcome.output.endsWith("Error: cannot write " +
                                            QByteArray::fromStdString(target) + "!\n"))
            << outcome.output.constData();
        // Once renamed, the new file is in place, but nothing vouches that it is on disk.
        EXPECT_EQ(readAll(target), row.renamed ? expectedImage(2) : OLD_BYTES);
        EXPECT_EQ(entries(dir.path().toStdString()), std::vector<std::string>{"out.mid"});
    }
}

// The file is written as the walk goes, so a regular file needs no more than a window of
// the walk: the longest run fits under the smallest limit the libraries load in (about
// 85 MiB). Memory can still run out where the track waits in memory for its header, for a
// FIFO: the run then ends with one line and exit status 255, and the reader gets nothing.
TEST(OutOfMemory, EndsWithOneLineAndTouchesNoFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than these limits leave";
#endif
    constexpr rlim_t MIB = 1024 * 1024;
    constexpr int LONGEST_NBEATS = 559240;
    for (const rlim_t limit : {96 * MIB, 256 * MIB})
    {
        SCOPED_TRACE(limit / MIB);
        const auto limited = [limit]
        {
            const rlimit space{limit, limit};
            ::setrlimit(RLIMIT_AS, &space);
        };
        QTemporaryDir dir;
        const std::string target = dir.filePath("out.mid").toStdString();
        ASSERT_TRUE(writeFile(target, OLD_BYTES));
        const Outcome saved = finish(start(program(target, LONGEST_NBEATS), limited));
        ASSERT_TRUE(saved.exited) << "ended by signal " << saved.code;
        EXPECT_EQ(saved.code, 0) << saved.output.constData();
        EXPECT_NE(readAll(target), OLD_BYTES);
        EXPECT_EQ(entries(dir.path().toStdString()), std::vector<std::string>{"out.mid"});

        // The track held for a FIFO (an 84 MB file at the longest run) outgrows only the
        // smallest limit now that the walk's tables no longer grow as it goes.
        if (limit > 96 * MIB)
            continue;
        const std::string fifo = dir.filePath("fifo.mid").toStdString();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        QByteArray received;
        std::thread reader([&] { received = readAll(fifo); });
        const Outcome outcome = finish(start(program(fifo, LONGEST_NBEATS), limited));
        reader.join();
        ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.code;
        EXPECT_EQ(outcome.code, 255);
        EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.constData();
        const QList<QByteArray> lines = outcome.output.split('\n');
        ASSERT_EQ(lines.size(), 4) << outcome.output.constData();
        EXPECT_EQ(lines[2], "Error: out of memory!");
        EXPECT_TRUE(received.isEmpty());
    }
}

// Runs `work` as nobody in a child process and gives back what it returns (0 to 125), or
// CANNOT_RUN_AS_NOBODY.
int asNobody(const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(CANNOT_RUN_AS_NOBODY);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : CANNOT_RUN_AS_NOBODY;
}

int saveFailure(const std::string& path, const QByteArray& image)
{
    int failure = 0;
    saveFileImage(path.c_str(), image, &failure);
    return failure;
}

// A shared folder such as /tmp: only links its owner or the caller made are followed there,
// so another user cannot point a privileged save at a file of their choosing.
TEST(SaveFileImage, FollowsLinksInAStickyFolderOnlyFromItsOwnerOrTheCaller)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the links other owners";
    struct StickyCase
    {
        const char* name;
        mode_t folderMode;
        uid_t linkOwner;
        bool callerIsNobody;
        bool followed;
    };
    const StickyCase cases[] = {
        {"sticky, world-writable, another user's link", 01777, NOBODY, false, false},
        {"sticky, world-writable, the folder owner's link", 01777, 0, false, true},
        {"sticky, world-writable, the caller's own link", 01777, NOBODY, true, true},
        {"world-writable but not sticky", 0777, NOBODY, false, true},
        {"sticky but writable by its group only", 01775, NOBODY, false, true},
    };
    const QByteArray image = "MThd and the rest";
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const std::string top = dir.path().toStdString();
        ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
        const std::string shared = top + "/shared", real = top + "/real.mid",
                          link = shared + "/link.mid";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), row.folderMode), 0);
        ASSERT_TRUE(writeFile(real, OLD_BYTES));
        ASSERT_EQ(::chmod(real.c_str(), 0666), 0);
        ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), row.linkOwner, row.linkOwner == 0 ? 0 : NOGROUP), 0);

        const auto save = [&] { return saveFailure(link, image); };
        const int failure = row.callerIsNobody ? asNobody(save) : save();
        if (failure == CANNOT_RUN_AS_NOBODY)
            GTEST_SKIP() << "cannot run as an ordinary user here";
        EXPECT_EQ(failure, row.followed ? 0 : EACCES);
        EXPECT_EQ(readAll(real), row.followed ? image : OLD_BYTES);
        struct stat info = {};
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(entries(shared), std::vector<std::string>{"link.mid"});
    }
}

// What the step hook swaps in, and at which step.
struct Swap
{
    const char* step = nullptr;
    std::string entry;  // the name replaced by a link
    std::string target; // what the link leads to
    bool done = false;
};
Swap swap;

void swapForALink(const char* step)
{
    if (swap.done || std::string(step) != swap.step)
        return;
    swap.done = ::unlink(swap.entry.c_str()) == 0 &&
                ::symlink(swap.target.c_str(), swap.entry.c_str()) == 0 &&
                ::lchown(swap.entry.c_str(), NOBODY, NOGROUP) == 0;
}

// Another user swaps their own file in a shared folder for a link to root's file while
// root's save is under way. Whichever step it happens at, root's file is not touched: before
// the target is opened the link is met and refused; after, the save renames over the link
// itself and the file it opened keeps its owner and mode.
TEST(SaveFileImage, TargetSwappedForALinkMidwayLeavesTheLinkedFileAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stage another user's file";
    struct RaceCase
    {
        const char* step;
        int failure;
    };
    const RaceCase cases[] = {{"target found", EACCES}, {"temporary created", 0}};
    const QByteArray image = "MThd and the rest";
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.step);
        QTemporaryDir dir;
        const std::string top = dir.path().toStdString();
        const std::string shared = top + "/shared", victim = top + "/roots.mid";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_TRUE(writeFile(victim, OLD_BYTES));
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        swap = {row.step, shared + "/theirs.mid", victim};
        ASSERT_TRUE(writeFile(swap.entry, OLD_BYTES));
        ASSERT_EQ(::chown(swap.entry.c_str(), NOBODY, NOGROUP), 0);
        ASSERT_EQ(::chmod(swap.entry.c_str(), 0666), 0);

        setSaveStepHook(swapForALink);
        const int failure = saveFailure(swap.entry, image);
        setSaveStepHook(nullptr);
        ASSERT_TRUE(swap.done);
        EXPECT_EQ(failure, row.failure);
        struct stat info = {};
        ASSERT_EQ(::stat(victim.c_str(), &info), 0);
        EXPECT_EQ(readAll(victim), OLD_BYTES);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
        ASSERT_EQ(::lstat(swap.entry.c_str(), &info), 0);
        if (row.failure == 0)
        {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(readAll(swap.entry), image);
            EXPECT_EQ(info.st_mode & 07777, 0666u);
            EXPECT_EQ(info.st_uid, NOBODY);
        }
        EXPECT_EQ(entries(shared), std::vector<std::string>{"theirs.mid"});
    }
}

// What another user met when trying to open the temporary file while it was written.
int windowProbe = -1;
std::string windowFolder;

void probeTemporaryFile(const char* step)
{
    if (std::string(step) != "temporary created")
        return;
    std::string temporary;
    for (const auto& name : entries(windowFolder))
        if (name.starts_with(TEMPORARY_PREFIX))
            temporary = windowFolder + "/" + name;
    windowProbe = asNobody(
        [&]
        {
            for (const int access : {O_RDONLY, O_WRONLY})
            {
                const int fd = ::open(temporary.c_str(), access);
                if (fd >= 0 || errno != EACCES)
                    return 1;
            }
            return 0;
        });
}

// With umask 000 and a folder anyone may write, the temporary file is still the caller's
// alone until it is complete; the final mode comes only then.
TEST(SaveFileImage, NoOneElseOpensTheTemporaryFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to try the file as another user";
    for (const mode_t oldMode : {mode_t{0}, mode_t{0644}})
    {
        SCOPED_TRACE(oldMode);
        QTemporaryDir dir;
        windowFolder = dir.path().toStdString();
        ASSERT_EQ(::chmod(windowFolder.c_str(), 0777), 0);
        const std::string target = windowFolder + "/out.mid";
        if (oldMode != 0)
        {
            ASSERT_TRUE(writeFile(target, OLD_BYTES));
            ASSERT_EQ(::chmod(target.c_str(), oldMode), 0);
        }
        windowProbe = -1;
        const mode_t oldUmask = ::umask(0);
        setSaveStepHook(probeTemporaryFile);
        EXPECT_EQ(saveFailure(target, "image"), 0);
        setSaveStepHook(nullptr);
        ::umask(oldUmask);
        if (windowProbe == CANNOT_RUN_AS_NOBODY)
            GTEST_SKIP() << "cannot run as an ordinary user here";
        EXPECT_EQ(windowProbe, 0) << "another user opened the temporary file";
        struct stat info = {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, oldMode != 0 ? oldMode : 0666u);
    }
}

// An attribute's raw value, or "(none)".
QByteArray attribute(const std::string& path, const char* name)
{
    char value[4096];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? QByteArray("(none)") : QByteArray(value, size);
}

bool setfacl(const std::vector<std::string>& arguments, QByteArray& errors)
{
    std::vector<std::string> command{"setfacl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Outcome outcome = finish(start(command));
    errors = outcome.errors;
    return outcome.exited && outcome.code == 0;
}

// A replaced file keeps its access ACL and user attributes, and gets no ACL it did not have;
// a new file gets what creating it would have given it. Either way no one gains access.
TEST(SaveFileImage, CarriesTheAccessAclAndAttributesOverAndWidensNothing)
{
    if (::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl is not installed (tools/bootstrap installs the acl package)";
    struct AclCase
    {
        const char* name;
        bool oldFile;
        const char* fileAcl;    // set on the old file; nullptr: none
        const char* defaultAcl; // the folder's default ACL; nullptr: none
        bool userAttribute;
    };
    const AclCase cases[] = {
        {"an access ACL is kept, the group gains nothing", true, "u:nobody:rw,g::-,o::-", nullptr,
         false},
        {"user attributes are kept", true, nullptr, nullptr, true},
        {"the folder's default ACL is not added to a replaced file", true, nullptr, "u:nobody:rw",
         false},
        {"a new file gets what creating it gives", false, nullptr, "u:nobody:rw,g::r,o::-,m::rw",
         false},
    };
    constexpr char ACCESS[] = "system.posix_acl_access";
    constexpr char ORIGIN[] = "user.origin";
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        const std::string target = folder + "/out.mid";
        QByteArray errors;
        if (row.oldFile)
        {
            ASSERT_TRUE(writeFile(target, OLD_BYTES));
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            if (row.fileAcl != nullptr && !setfacl({"-m", row.fileAcl, target}, errors))
                GTEST_SKIP() << "this filesystem takes no ACL: " << errors.data();
            if (row.userAttribute &&
                ::setxattr(target.c_str(), ORIGIN, "field recording", 15, 0) != 0)
                GTEST_SKIP() << "this filesystem takes no user attributes";
        }
        if (row.defaultAcl != nullptr && !setfacl({"-d", "-m", row.defaultAcl, folder}, errors))
            GTEST_SKIP() << "this filesystem takes no default ACL: " << errors.data();
        const mode_t oldUmask = ::umask(077);
        // What the file should end with: its own attributes, or those of a file made new.
        const std::string model = row.oldFile ? target : folder + "/model.mid";
        if (!row.oldFile)
            ::close(::open(model.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
        struct stat expected = {};
        ASSERT_EQ(::stat(model.c_str(), &expected), 0);
        const QByteArray expectedAcl = attribute(model, ACCESS);
        const QByteArray expectedOrigin = attribute(model, ORIGIN);
        if (!row.oldFile)
            ::unlink(model.c_str());

        EXPECT_EQ(saveFailure(target, "image"), 0);
        ::umask(oldUmask);
        struct stat info = {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(readAll(target), "image");
        if (row.oldFile)
        {
            EXPECT_NE(info.st_ino, expected.st_ino) << "written in place, not replaced";
        }
        EXPECT_EQ(info.st_mode & 07777, expected.st_mode & 07777) << std::oct << info.st_mode;
        EXPECT_EQ(attribute(target, ACCESS).toHex(), expectedAcl.toHex());
        EXPECT_EQ(attribute(target, ORIGIN), expectedOrigin);
    }
}

// A writer that makes its bytes as it goes: a length patched in once known, a range that was
// never written refused, an early end that leaves the old file and nothing else.
TEST(SaveInSteps, RewritesWrittenBytesAndAbandonsWithoutATrace)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/out.mid";
    ASSERT_TRUE(writeFile(target, OLD_BYTES));

    int failure = -1;
    std::optional<SaveInProgress> save = beginSave(target.c_str(), &failure);
    ASSERT_TRUE(save.has_value());
    EXPECT_TRUE(saveCanRewrite(*save));
    EXPECT_TRUE(writeSaveBytes(*save, "MTrk????", 8, &failure));
    EXPECT_TRUE(writeSaveBytes(*save, "events", 6, &failure));
    EXPECT_FALSE(rewriteSaveBytes(*save, 12, "past", 4, &failure));
    EXPECT_EQ(failure, EINVAL);
    EXPECT_TRUE(rewriteSaveBytes(*save, 4, "\0\0\0\6", 4, &failure));
    EXPECT_EQ(readAll(target), OLD_BYTES);
    EXPECT_TRUE(finishSave(*save, &failure));
    EXPECT_EQ(readAll(target), QByteArray("MTrk\0\0\0\6events", 14));
    EXPECT_FALSE(finishSave(*save, &failure)) << "a save ends once";

    for (const bool dropped : {false, true})
    {
        SCOPED_TRACE(dropped ? "dropped" : "abandoned");
        std::optional<SaveInProgress> early = beginSave(target.c_str());
        ASSERT_TRUE(early.has_value());
        EXPECT_TRUE(writeSaveBytes(*early, "half", 4));
        EXPECT_EQ(entries(folder).size(), 2u);
        if (dropped)
            early.reset();
        else
            abandonSave(*early);
        EXPECT_EQ(readAll(target), QByteArray("MTrk\0\0\0\6events", 14));
        EXPECT_EQ(entries(folder), std::vector<std::string>{"out.mid"});
    }

    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::optional<SaveInProgress> streamed = beginSave(fifo.c_str());
    ASSERT_TRUE(streamed.has_value());
    EXPECT_FALSE(saveCanRewrite(*streamed));
    EXPECT_TRUE(writeSaveBytes(*streamed, "MTrk", 4));
    EXPECT_FALSE(rewriteSaveBytes(*streamed, 0, "M", 1, &failure));
    EXPECT_EQ(failure, EINVAL);
    EXPECT_TRUE(finishSave(*streamed));
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    ::close(reader);
}

// Concurrent writers of a file written in place take turns, so the file ends as one of them
// wrote it, never a mix.
TEST(SaveFileImage, InPlaceWriteWaitsForTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stage a folder another user cannot write";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string target = folder + "/out.mid";
    ASSERT_TRUE(writeFile(target, OLD_BYTES));
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    const int held = ::open(target.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const pid_t writer = ::fork();
    if (writer == 0)
    {
        ::close(held);
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(CANNOT_RUN_AS_NOBODY);
        ::_exit(saveFailure(target, "image"));
    }
    ::usleep(300000);
    int status = 0;
    const bool waited = ::waitpid(writer, &status, WNOHANG) == 0;
    EXPECT_TRUE(waited || (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_RUN_AS_NOBODY));
    if (waited)
    {
        EXPECT_EQ(readAll(target), OLD_BYTES) << "written while another writer held the lock";
    }
    ::flock(held, LOCK_UN);
    ::close(held);
    if (waited)
        ::waitpid(writer, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_RUN_AS_NOBODY)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAll(target), "image");
}

// A file written in place keeps its old bytes until the new ones come: a save that ends
// before its first write (a run interrupted while it still makes its piece) leaves it whole.
TEST(SaveFileImage, InPlaceFileKeepsItsBytesUntilTheFirstWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stage a folder another user cannot write";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string target = folder + "/out.mid";
    ASSERT_TRUE(writeFile(target, OLD_BYTES));
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);

    constexpr int NOT_IN_PLACE = 3;
    constexpr int EMPTIED_EARLY = 4;
    const pid_t writer = ::fork();
    if (writer == 0)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(CANNOT_RUN_AS_NOBODY);
        std::optional<SaveInProgress> save = beginSave(target.c_str());
        if (!save || save->kind != SaveInProgress::Kind::InPlace)
            ::_exit(NOT_IN_PLACE);
        const bool whole = readAll(target) == OLD_BYTES;
        abandonSave(*save);
        ::_exit(whole ? 0 : EMPTIED_EARLY);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_RUN_AS_NOBODY)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(readAll(target), OLD_BYTES);
}

} // namespace
