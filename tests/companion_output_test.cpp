// What the companion programs do with what they write: every standard-output write checked,
// the user's own piece never overwritten by its remix, and a piece that would flood the
// output refused before any work.

#include "child_process.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;
const std::string PIECE = SOURCE + "/tests/data/pieces/two_hands.mid";

QByteArray contents(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
}

struct Finished
{
    int status = NOT_EXITED;
    QByteArray errors;
    long peakKilobytes = 0;
    double seconds = 0;
};

// Runs `program` with standard output on `output` (-1: closed) and standard error read back.
Finished runWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                       int output)
{
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(err[1], STDERR_FILENO);
        if (output < 0)
            ::close(STDOUT_FILENO);
        else
            ::dup2(output, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    Finished run;
    run.errors = drainDescriptor(err[0]);
    int status = 0;
    rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.peakKilobytes = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// Standard output on a full disk (a private node of the kernel's full device) or closed:
// each program says so in one line and exits 1, whatever it was printing.
TEST(CompanionOutput, LostStandardOutputIsOneLineAndExitOne)
{
    QTemporaryDir dir;
    const std::string full = dir.filePath("full").toStdString();
    if (::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs CAP_MKNOD)";
    const int fullDevice = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fullDevice, 0) << "device nodes do not open on this mount";

    struct OutputCase
    {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const std::string listen = ZAVIZOV_LISTEN_SCRIPT;
    const OutputCase cases[] = {
        {"label's labels", ZAVIZOV_LABEL_PROGRAM, {PIECE}},
        {"label's table", ZAVIZOV_LABEL_PROGRAM, {"--table", PIECE}},
        {"label --help", ZAVIZOV_LABEL_PROGRAM, {"--help"}},
        {"label --version", ZAVIZOV_LABEL_PROGRAM, {"--version"}},
        {"remix to -", ZAVIZOV_REMIX_PROGRAM, {"-q", PIECE, "-", "4", "1"}},
        {"remix --help", ZAVIZOV_REMIX_PROGRAM, {"--help"}},
        {"remix --version", ZAVIZOV_REMIX_PROGRAM, {"--version"}},
        {"play's opening lines", ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "2", "1"}},
        {"play --help", ZAVIZOV_PLAY_PROGRAM, {"--help"}},
        {"play --version", ZAVIZOV_PLAY_PROGRAM, {"--version"}},
        {"piano-roll --help", PIANO_ROLL_PROGRAM, {"--help"}},
        {"piano-roll --version", PIANO_ROLL_PROGRAM, {"--version"}},
        {"listen --help", listen, {"--help"}},
        {"listen --version", listen, {"--version"}},
    };
    for (const auto& row : cases)
        for (const bool closed : {false, true})
        {
            SCOPED_TRACE(std::string(row.name) + (closed ? ", closed" : ", full"));
            const Finished run =
                runWithOutput(row.program, row.arguments, closed ? -1 : fullDevice);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.constData();
            EXPECT_TRUE(run.errors.contains("standard output") ||
                        run.errors.contains(": -: cannot write"))
                << run.errors.constData();
        }
    ::close(fullDevice);
}

// The output file named by any path or link to the piece or the label text is refused before
// anything is read or written.
TEST(CompanionOutput, RemixRefusesToOverwriteItsOwnInput)
{
    QTemporaryDir dir;
    const std::string piece = dir.filePath("x.mid").toStdString();
    const std::string labels = dir.filePath("x.labels").toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(PIECE), QString::fromStdString(piece)));
    const ChildOutcome labelled = runChild(ZAVIZOV_LABEL_PROGRAM, {piece});
    ASSERT_EQ(labelled.status, 0);
    QFile labelFile(QString::fromStdString(labels));
    ASSERT_TRUE(labelFile.open(QIODevice::WriteOnly));
    labelFile.write(labelled.out);
    labelFile.close();
    ASSERT_EQ(::symlink("x.mid", dir.filePath("link.mid").toUtf8().constData()), 0);
    const QByteArray pieceBefore = contents(piece), labelsBefore = contents(labels);

    const std::string folderName = dir.path().toStdString();
    struct SelfCase
    {
        const char* output;
        bool withLabels;
        const char* what;
    };
    const SelfCase cases[] = {
        {"x.mid", false, "the piece"},        {"./x.mid", false, "the piece"},
        {"link.mid", false, "the piece"},     {"../" /* filled below */, false, "the piece"},
        {"x.labels", true, "the label text"},
    };
    for (const auto& row : cases)
    {
        std::string output = row.output;
        if (output == "../")
            output = "../" + folderName.substr(folderName.rfind('/') + 1) + "/x.mid";
        SCOPED_TRACE(output);
        std::vector<std::string> arguments;
        if (row.withLabels)
            arguments = {"--labels", "x.labels"};
        arguments.insert(arguments.end(), {"x.mid", output, "16", "7"});
        const ChildOutcome outcome =
            runChild(ZAVIZOV_REMIX_PROGRAM, arguments, [&] { (void)!::chdir(folderName.c_str()); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  QByteArray::fromStdString("zavizov-remix: " + output + ": is " + row.what +
                                            " itself; give another output file\n"));
        EXPECT_EQ(contents(piece), pieceBefore);
        EXPECT_EQ(contents(labels), labelsBefore);
    }
}

void appendVariableLength(QByteArray& bytes, std::uint32_t value)
{
    QByteArray reversed(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0)
        reversed.append(static_cast<char>(0x80 | (value & 0x7F)));
    std::reverse(reversed.begin(), reversed.end());
    bytes.append(reversed);
}

// `notes` notes spread evenly over `halfBars` half-bars, in one track at 960 ticks per
// quarter note, each 20 ticks long, every note of the keyboard's middle in turn.
QByteArray denseFile(int notes, int halfBars)
{
    constexpr std::int64_t HALF_BAR_TICKS = 1920;
    constexpr std::uint32_t NOTE_TICKS = 20;
    struct Event
    {
        std::uint32_t tick;
        bool on;
        char key;
        bool operator<(const Event& other) const
        {
            return tick != other.tick ? tick < other.tick : on < other.on;
        }
    };
    std::vector<Event> events;
    for (int k = 0; k < notes; ++k)
    {
        const auto start = static_cast<std::uint32_t>(k * halfBars * HALF_BAR_TICKS / notes);
        const auto key = static_cast<char>(36 + k % 60);
        events.push_back({start, true, key});
        events.push_back({start + NOTE_TICKS, false, key});
    }
    std::stable_sort(events.begin(), events.end());
    QByteArray track;
    std::uint32_t now = 0;
    for (const Event& event : events)
    {
        appendVariableLength(track, event.tick - now);
        now = event.tick;
        track.append(event.on ? '\x90' : '\x80').append(event.key).append(event.on ? '\x40' : '\0');
    }
    track.append(QByteArray("\x00\xFF\x2F\x00", 4));
    QByteArray file = QByteArray::fromHex("4d546864000000060000000103c0") + "MTrk";
    const auto length = static_cast<std::uint32_t>(track.size());
    for (const int shift : {24, 16, 8, 0})
        file.append(static_cast<char>(length >> shift & 0xFF));
    return file + track;
}

// 150,000 notes in three half-bars would make a remix of the default length write tens of
// millions of notes: refused by the remix and the player alike, quickly and in little memory.
TEST(CompanionOutput, DensePieceIsRefusedBeforeAnyWork)
{
    QTemporaryDir dir;
    const std::string piece = dir.filePath("dense.mid").toStdString();
    {
        QFile file(QString::fromStdString(piece));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(denseFile(150000, 3));
    }
    const std::string output = dir.filePath("out.mid").toStdString();
    struct DenseCase
    {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const DenseCase cases[] = {
        {"remix", ZAVIZOV_REMIX_PROGRAM, {piece, output}},
        {"play", ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "--piece", piece, "2", "1"}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        const int devNull = ::open(dir.filePath("stdout").toUtf8().constData(),
                                   O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const Finished run = runWithOutput(row.program, row.arguments, devNull);
        ::close(devNull);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errors.contains("dense.mid: a half-bar holds 50000 notes"))
            << run.errors.constData();
        EXPECT_EQ(run.errors.count('\n'), 1);
        EXPECT_EQ(contents(output), "(absent)");
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(run.peakKilobytes, 100 * 1024);
        EXPECT_LT(run.seconds, 2.0);
#endif
    }
}

// A remix that would write no note says so instead of writing an empty piece.
TEST(CompanionOutput, RemixWithoutANoteIsRefused)
{
    QTemporaryDir dir;
    const std::string output = dir.filePath("out.mid").toStdString();
    const ChildOutcome outcome = runChild(ZAVIZOV_REMIX_PROGRAM, {PIECE, output, "0", "1"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.endsWith("two_hands.mid: Nbeats 0 would write no note\n"))
        << outcome.err.constData();
    EXPECT_EQ(contents(output), "(absent)");
}

} // namespace
