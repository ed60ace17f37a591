// What the companion programs do with what they write: every standard-output write checked,
// the user's own piece never overwritten by its remix, and a piece that would flood the
// output refused before any work.

#include "child_process.h"
#include "midi_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
        {"sheet to -", ZAVIZOV_SHEET_PROGRAM, {"-q", "--format", "ly", "-", "4", "1"}},
        {"sheet --help", ZAVIZOV_SHEET_PROGRAM, {"--help"}},
        {"sheet --version", ZAVIZOV_SHEET_PROGRAM, {"--version"}},
        {"score's report",
         ZAVIZOV_SCORE_PROGRAM,
         {"report", SOURCE + "/resources/zavizov.mid", SOURCE + "/resources/vozuvovizir"}},
    };
    for (const auto& row : cases)
        for (const bool closed : {false, true})
        {
            SCOPED_TRACE(std::string(row.name) + (closed ? ", closed" : ", full"));
            const ChildOutcome run =
                runChildWithOutput(row.program, row.arguments, closed ? -1 : fullDevice);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
            EXPECT_TRUE(run.err.contains("standard output") ||
                        run.err.contains(": -: cannot write"))
                << run.err.constData();
            // The reason is the write's own, not one made up when the stream is closed.
            if (!closed)
            {
                EXPECT_FALSE(run.err.contains("Input/output error")) << run.err.constData();
            }
        }
    ::close(fullDevice);
}

// One program and one case of what every companion answers alike: its help and version on
// standard output (lost output: LostStandardOutputIsOneLineAndExitOne), a bad seed a usage
// error (2), a missing input or a full disk a run error (1), each refusal one "program:
// message" line on standard error. zavizov itself keeps the conventions of the program it
// stands in for: no options, every message on standard output, 255 for any failure.
struct ConventionRow
{
    std::string name;
    std::string program;
    std::vector<std::string> arguments; // "{dir}/" stands for a fresh folder, "{full}" for a
                                        // full disk's device node there
    int status;
    std::string out;            // what standard output holds
    std::string err;            // what standard error's first line holds after "program: "; empty:
                                // standard error stays empty
    bool needsRenderer = false; // zavizov-listen rendering audio: FluidSynth and SoX
};

std::string expanded(const std::string& argument, const std::string& folder,
                     const std::string& full)
{
    if (argument.starts_with("{full}"))
        return full + argument.substr(6);
    if (argument.starts_with("{dir}/"))
        return folder + "/" + argument.substr(6);
    return argument;
}

bool onPath(const char* command)
{
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<ConventionRow> conventionRows()
{
    const std::string missing = "{dir}/absent.mid";
    std::vector<ConventionRow> rows = {
        {"zavizov: --help is an output file name",
         ZAVIZOV_PROGRAM,
         {"--help", "2", "1"},
         0,
         "File saved: --help",
         ""},
        {"zavizov: a seed that is no number counts as 0",
         ZAVIZOV_PROGRAM,
         {"{dir}/s.mid", "2", "x7"},
         0,
         "File saved: ",
         ""},
        {"zavizov: output on a full disk",
         ZAVIZOV_PROGRAM,
         {"{full}.mid", "2", "1"},
         255,
         "Error: cannot write ",
         ""},
        {"zavizov: output in a missing folder",
         ZAVIZOV_PROGRAM,
         {"{dir}/none/o.mid", "2", "1"},
         255,
         "Error: cannot write ",
         ""},
    };
    struct Companion
    {
        std::string name;
        std::string program;
        std::vector<std::string> badSeed;      // empty: takes no seed
        std::vector<std::string> fullOutput;   // empty: writes no file
        std::vector<std::string> missingInput; // its input named but absent
        bool rendersAudio = false;
    };
    const Companion companions[] = {
        {"zavizov-remix",
         ZAVIZOV_REMIX_PROGRAM,
         {PIECE, "{dir}/o.mid", "4", "x7"},
         {"-q", PIECE, "{full}.mid", "4", "1"},
         {missing, "{dir}/o.mid", "4", "1"}},
        {"zavizov-play",
         ZAVIZOV_PLAY_PROGRAM,
         {"--dry-run", "4", "x7"},
         {},
         {"--dry-run", "--piece", missing, "4", "1"}},
        {"zavizov-label", ZAVIZOV_LABEL_PROGRAM, {}, {}, {missing}},
        {"zavizov-listen", ZAVIZOV_LISTEN_SCRIPT, {}, {PIECE, "{full}.wav"}, {missing}, true},
        {"zavizov-piano-roll",
         PIANO_ROLL_PROGRAM,
         {},
         {PIECE, "{full}.png"},
         {missing, "{dir}/o.png"}},
        {"zavizov-sheet",
         ZAVIZOV_SHEET_PROGRAM,
         {"{dir}/o.ly", "4", "x7"},
         {"-q", "{full}.ly", "4", "1"},
         {"--remix", missing, "{dir}/o.ly", "4", "1"}},
    };
    for (const Companion& c : companions)
    {
        const std::string usage = "usage: " + c.name;
        rows.push_back({c.name + ": -h", c.program, {"-h"}, 0, usage, ""});
        rows.push_back({c.name + ": --help", c.program, {"--help"}, 0, usage, ""});
        rows.push_back({c.name + ": --version",
                        c.program,
                        {"--version"},
                        0,
                        c.name + " " + ZAVIZOV_VERSION_TEXT + "\n",
                        ""});
        if (!c.badSeed.empty())
            rows.push_back({c.name + ": a bad seed", c.program, c.badSeed, 2, "", "x7"});
        if (!c.fullOutput.empty())
            rows.push_back({c.name + ": output on a full disk", c.program, c.fullOutput, 1, "",
                            "cannot write", c.rendersAudio});
        rows.push_back(
            {c.name + ": a missing input", c.program, c.missingInput, 1, "", "absent.mid"});
    }
    return rows;
}

TEST(CompanionConventions, EveryProgramAnswersAndRefusesAlike)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string full = folder + "/full";
    // Private nodes of the kernel's full device, one per extension a program insists on.
    for (const char* extension : {".mid", ".wav", ".png", ".ly"})
        if (::mknod((full + extension).c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
            GTEST_SKIP() << "cannot make a device node here (needs CAP_MKNOD)";
    const bool renderer = onPath("fluidsynth") && onPath("sox");

    for (const ConventionRow& row : conventionRows())
    {
        SCOPED_TRACE(row.name);
        if (row.needsRenderer && !renderer)
        {
            std::printf("[ row skipped ] %s: FluidSynth or SoX is not installed\n",
                        row.name.c_str());
            continue;
        }
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments)
            arguments.push_back(expanded(argument, folder, full));
        const ChildOutcome run =
            runChild(row.program.c_str(), arguments, [&] { (void)!::chdir(folder.c_str()); });
        EXPECT_EQ(run.status, row.status) << run.err.constData();
        EXPECT_TRUE(run.out.contains(row.out.c_str())) << run.out.constData();
        if (row.err.empty())
        {
            EXPECT_EQ(run.err, "");
            continue;
        }
        const std::string program = row.program.substr(row.program.rfind('/') + 1);
        const QByteArray firstLine = run.err.left(run.err.indexOf('\n'));
        EXPECT_TRUE(firstLine.startsWith((program + ": ").c_str()) &&
                    firstLine.contains(row.err.c_str()))
            << run.err.constData();
        if (row.status == 1)
        {
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        }
    }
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
    const QByteArray pieceBefore = fileContents(piece), labelsBefore = fileContents(labels);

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
        EXPECT_EQ(fileContents(piece), pieceBefore);
        EXPECT_EQ(fileContents(labels), labelsBefore);
    }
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
        track += fixture::varLen(event.tick - now);
        now = event.tick;
        track.append(event.on ? '\x90' : '\x80').append(event.key).append(event.on ? '\x40' : '\0');
    }
    track += fixture::bytes({0x00, 0xFF, 0x2F, 0x00});
    return fixture::file(0, 960, {fixture::trackChunk(track)});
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
        const ChildOutcome run = runChildWithOutput(row.program, row.arguments, devNull);
        ::close(devNull);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("dense.mid: a half-bar holds 50000 notes"))
            << run.err.constData();
        EXPECT_EQ(run.err.count('\n'), 1);
        EXPECT_EQ(fileContents(output), "(absent)");
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(run.peakKilobytes, 100 * 1024);
        EXPECT_LT(run.cpuSeconds, 2.0);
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
    EXPECT_EQ(fileContents(output), "(absent)");
}

} // namespace
