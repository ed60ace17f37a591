// What every companion does with hostile files: an output that is one of its inputs refused
// before anything is read or written, and files built to make it work without end refused,
// or read, within a stated time and memory, measured by the child's own CPU time and peak
// resident size.

#include "child_process.h"
#include "midi_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;
const std::string PIECE = SOURCE + "/tests/data/pieces/two_hands.mid";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each program, given as its output a name for one of its inputs: the input's own name,
// that name after "./", a hard link and a symbolic link. Refused with status 1 and a line
// that says so, the input left as it was.
TEST(CompanionSafety, NoProgramOverwritesItsOwnInput)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto at = [&](const char* name) { return (folder + "/" + name).toStdString(); };
    ASSERT_TRUE(QFile::copy(QString::fromStdString(PIECE), folder + "/x.mid"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(PIECE), folder + "/y.mid"));
    const ChildOutcome labelled = runChild(ZAVIZOV_LABEL_PROGRAM, {at("x.mid")});
    ASSERT_EQ(labelled.status, 0);
    ASSERT_TRUE(writeFile(folder + "/x.labels", labelled.out));

    struct SelfCase
    {
        const char* name;
        std::string program;
        std::vector<std::string> arguments; // "OUT" stands for the output's name
        const char* input;                  // the input that the output names
    };
    const std::string listen = ZAVIZOV_LISTEN_SCRIPT;
    const SelfCase cases[] = {
        {"remix, the second of two pieces",
         ZAVIZOV_REMIX_PROGRAM,
         {"-q", "x.mid", "y.mid", "OUT", "4", "1"},
         "y.mid"},
        {"sheet --remix, the piece",
         ZAVIZOV_SHEET_PROGRAM,
         {"-q", "--remix", "x.mid", "OUT", "2", "7"},
         "x.mid"},
        {"sheet --remix --labels, the label text",
         ZAVIZOV_SHEET_PROGRAM,
         {"-q", "--format", "ly", "--remix", "--labels", "x.labels", "x.mid", "OUT", "2", "7"},
         "x.labels"},
        {"piano roll, the piece", PIANO_ROLL_PROGRAM, {"x.mid", "OUT"}, "x.mid"},
        {"listen, the piece", listen, {"x.mid", "OUT"}, "x.mid"},
    };
    for (const auto& row : cases)
    {
        const std::string input = row.input;
        const std::string hard = "hard-" + input;
        const std::string soft = "soft-" + input;
        ASSERT_EQ(::link(at(row.input).c_str(), at(hard.c_str()).c_str()), 0);
        ASSERT_EQ(::symlink(row.input, at(soft.c_str()).c_str()), 0);
        const QByteArray before = fileContents(at(row.input));
        for (const std::string& output : {input, "./" + input, hard, soft})
        {
            SCOPED_TRACE(std::string(row.name) + ", output " + output);
            std::vector<std::string> arguments = row.arguments;
            for (std::string& argument : arguments)
                if (argument == "OUT")
                    argument = output;
            const std::string where = folder.toStdString();
            const ChildOutcome outcome =
                runChild(row.program.c_str(), arguments, [&] { (void)!::chdir(where.c_str()); });
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(outcome.err.contains(" itself")) << outcome.err.constData();
            EXPECT_EQ(outcome.err.count('\n'), 1) << outcome.err.constData();
            EXPECT_EQ(fileContents(at(row.input)), before);
        }
        ::unlink(at(hard.c_str()).c_str());
        ::unlink(at(soft.c_str()).c_str());
    }

    // A later picture of the piano roll that would land on the piece: refused before the
    // first picture is written.
    ASSERT_EQ(::link(at("x.mid").c_str(), at("pic-2.png").c_str()), 0);
    const QByteArray before = fileContents(at("x.mid"));
    const ChildOutcome paged =
        runChild(PIANO_ROLL_PROGRAM,
                 {"--bars-per-row", "1", "--rows-per-page", "1", at("x.mid"), at("pic.png")});
    EXPECT_EQ(paged.status, 1);
    EXPECT_TRUE(paged.err.contains("pic-2.png: it is the piece itself")) << paged.err.constData();
    EXPECT_EQ(fileContents(at("pic.png")), "(absent)");
    EXPECT_EQ(fileContents(at("x.mid")), before);
}

// Two notes, then `deltas` events each a whole delta time (2^28 - 1 ticks) later, at one tick
// per quarter note: a small file whose notes lie a hundred billion half-bars apart.
QByteArray longDeltaFile(int deltas)
{
    QByteArray track = fixture::bytes({0x00, 0x90, 60, 64, 0x10, 0x80, 60, 0});
    for (int k = 0; k < deltas; ++k)
        track += fixture::varLen(0x0FFFFFFF) + fixture::bytes({0xB0, 7, 100});
    track += fixture::bytes({0x00, 0x90, 64, 64, 0x10, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00});
    return fixture::file(0, 1, {fixture::trackChunk(track)});
}

// `count` tracks (format 1, 480 ticks per quarter note), each of one note, track k's at tick
// 8 k: as many parts as notes, 120 notes to a half-bar.
QByteArray manyTracksFile(int count)
{
    std::vector<QByteArray> tracks;
    tracks.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
    {
        const int key = 36 + k % 48;
        tracks.push_back(fixture::trackChunk(
            fixture::varLen(static_cast<std::uint32_t>(k) * 8) +
            fixture::bytes({0x90, key, 64, 60, 0x80, key, 0, 0x00, 0xFF, 0x2F, 0x00})));
    }
    return fixture::file(1, 480, tracks);
}

// `notes` notes one after another, 60 ticks apart at 960 per quarter note: over a megabyte
// at 150,000, yet no half-bar dense.
QByteArray longPieceFile(int notes)
{
    QByteArray track;
    track.reserve(notes * 8 + 4);
    for (int k = 0; k < notes; ++k)
    {
        const int key = 36 + k % 48;
        track += fixture::bytes({60, 0x90, key, 64, 0, 0x80, key, 0});
    }
    track += fixture::bytes({0x00, 0xFF, 0x2F, 0x00});
    return fixture::file(0, 960, {fixture::trackChunk(track)});
}

// A note, then two whole delta times at one tick per quarter note: under fifty bytes that
// span a hundred thousand bars.
QByteArray tinyEndlessFile()
{
    return fixture::file(
        0, 1,
        {fixture::trackChunk(
            fixture::bytes({0x00, 0x90, 60, 64}) + fixture::varLen(0x0FFFFFFF) +
            fixture::bytes({0x80, 60, 0}) + fixture::varLen(0x0FFFFFFF) +
            fixture::bytes({0x90, 62, 64, 0x01, 0x80, 62, 0, 0x00, 0xFF, 0x2F, 0x00}))});
}

// The reproducers of work without a bound, each refused or done within its limits: CPU
// seconds and megabytes of peak resident size, both the child's own, never the wall clock.
TEST(CompanionSafety, HostileFilesAreRefusedOrReadWithinBounds)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto at = [&](const char* name) { return (folder + "/" + name).toStdString(); };
    ASSERT_TRUE(writeFile(folder + "/long.mid", longDeltaFile(512)));
    ASSERT_TRUE(writeFile(folder + "/tracks.mid", manyTracksFile(65535)));
    ASSERT_TRUE(writeFile(folder + "/tiny.mid", tinyEndlessFile()));
    ASSERT_TRUE(writeFile(folder + "/big.mid", longPieceFile(150000)));
    EXPECT_LT(fileContents(at("tiny.mid")).size(), 50);
    // Three hundred pieces of over a megabyte each: names for one file.
    std::vector<std::string> pieces;
    for (int k = 0; k < 300; ++k)
    {
        pieces.push_back(at(("piece" + std::to_string(k) + ".mid").c_str()));
        ASSERT_EQ(::symlink("big.mid", pieces.back().c_str()), 0);
    }
    std::vector<std::string> severalPieces = {"-q"};
    severalPieces.insert(severalPieces.end(), pieces.begin(), pieces.end());
    severalPieces.insert(severalPieces.end(), {at("several.mid"), "4", "1"});

    struct BoundCase
    {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        int status;
        const char* said; // on standard error; "" where nothing is
        double cpuSeconds;
        long megabytes;
    };
    const std::string label = ZAVIZOV_LABEL_PROGRAM, remix = ZAVIZOV_REMIX_PROGRAM,
                      play = ZAVIZOV_PLAY_PROGRAM, roll = PIANO_ROLL_PROGRAM,
                      sheet = ZAVIZOV_SHEET_PROGRAM;
    const BoundCase cases[] = {
        {"label, long deltas", label, {at("long.mid")}, 1, "too long", 2, 100},
        {"remix, long deltas", remix, {at("long.mid"), at("o1.mid")}, 1, "too long", 2, 100},
        {"play, long deltas",
         play,
         {"--dry-run", "--piece", at("long.mid")},
         1,
         "too long",
         2,
         100},
        {"piano roll, long deltas", roll, {at("long.mid"), at("long.png")}, 1, "pictures", 5, 200},
        {"label, 65535 tracks", label, {at("tracks.mid")}, 0, "", 5, 300},
        {"remix, 65535 tracks",
         remix,
         {"-q", at("tracks.mid"), at("o2.mid"), "4", "1"},
         0,
         "",
         5,
         300},
        {"piano roll, 65535 tracks", roll, {at("tracks.mid"), at("tracks.png")}, 0, "", 5, 300},
        {"remix, 300 pieces", remix, severalPieces, 1, "too many notes", 10, 400},
        {"piano roll, a tiny piece of 100000 bars",
         roll,
         {at("tiny.mid"), at("tiny.png")},
         1,
         "makes 1563 pictures, more than the 100",
         5,
         200},
        {"sheet, the longest length",
         sheet,
         {"-q", at("o.ly"), "559240", "1"},
         2,
         "longer than the longest score",
         2,
         100},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        const int output =
            ::open(at("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const ChildOutcome run = runChildWithOutput(row.program, row.arguments, output);
        ::close(output);
        EXPECT_EQ(run.status, row.status) << run.err.constData();
        EXPECT_TRUE(run.err.contains(row.said)) << run.err.constData();
        if (row.status == 1)
        {
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        }
        std::printf("%s: %.2f s CPU, %ld MB peak\n", row.name, run.cpuSeconds,
                    run.peakKilobytes / 1024);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(run.cpuSeconds, row.cpuSeconds);
        EXPECT_LT(run.peakKilobytes, row.megabytes * 1024);
#endif
    }
    // Refused before the first picture.
    EXPECT_EQ(fileContents(at("tiny.png")), "(absent)");
    EXPECT_EQ(fileContents(at("long.png")), "(absent)");
}
} // namespace
