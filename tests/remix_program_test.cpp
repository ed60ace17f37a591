// zavizov-remix and zavizov-label end to end: the byte-identical run against zavizov,
// reproducible files, standard output, the seed line, and the exit status and message of
// every refusal, with no file touched.

#include "child_process.h"
#include "midi_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;
const std::string PIECE = SOURCE + "/resources/zavizov.mid";
const std::string LABELS = SOURCE + "/resources/vozuvovizir";
const std::string PIECES = SOURCE + "/tests/data/pieces/";

using Outcome = ChildOutcome;

Outcome remix(const std::vector<std::string>& arguments)
{
    return runChild(ZAVIZOV_REMIX_PROGRAM, arguments);
}

Outcome label(const std::vector<std::string>& arguments)
{
    return runChild(ZAVIZOV_LABEL_PROGRAM, arguments);
}

void write(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RemixTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    std::string at(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
};

// With the built-in piece's own labels and key durations, choosing as zavizov does, the remix is
// zavizov's run.
TEST_F(RemixTest, BuiltInPieceAndLabelsGiveZavizovsFileByteForByte)
{
    const std::pair<const char*, const char*> runs[] = {{"100", "7"}, {"3", "-1"}, {"260", "4242"}};
    for (const auto& [Nbeats, seed] : runs)
    {
        ASSERT_EQ(runChild(ZAVIZOV_PROGRAM, {at("zavizov.mid"), Nbeats, seed}).status, 0);
        const Outcome outcome = remix({"--labels", LABELS, "--keep-durations", "--plain", PIECE,
                                       at("remix.mid"), Nbeats, seed});
        ASSERT_EQ(outcome.status, 0) << outcome.err.constData();
        EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.constData();
        EXPECT_EQ(fileContents(at("remix.mid")), fileContents(at("zavizov.mid")))
            << "Nbeats " << Nbeats << ", seed " << seed;
    }
}

// Same piece, labels and seed: same bytes, to a file or to standard output; the label
// text that zavizov-label prints reads back as the analysis it came from.
TEST_F(RemixTest, SameInputsGiveTheSameBytesToAFileOrStandardOutput)
{
    const std::string piece = PIECES + "two_hands.mid";
    ASSERT_EQ(remix({piece, at("a.mid"), "40", "9"}).status, 0);
    ASSERT_EQ(remix({"-q", piece, at("b.mid"), "40", "9"}).status, 0);
    const Outcome piped = remix({piece, "-", "40", "9"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.err.isEmpty()) << piped.err.constData();
    const QByteArray first = fileContents(at("a.mid"));
    ASSERT_TRUE(first.startsWith("MThd"));
    EXPECT_EQ(fileContents(at("b.mid")), first);
    EXPECT_EQ(piped.out, first);

    const Outcome labels = label({piece});
    ASSERT_EQ(labels.status, 0);
    write(at("labels.txt"), labels.out);
    ASSERT_EQ(remix({"--labels=" + at("labels.txt"), piece, at("c.mid"), "40", "9"}).status, 0);
    EXPECT_EQ(fileContents(at("c.mid")), first);

    ASSERT_EQ(remix({piece, at("d.mid"), "40", "10"}).status, 0);
    EXPECT_NE(fileContents(at("d.mid")), first);
}

// A file is written as the walk goes and standard output gets the whole sequence's image:
// the bytes agree for real pieces of other divisions and meters, with and without the
// remix's choices, meta events and tempo, and with form.
TEST_F(RemixTest, FileWrittenAsTheWalkGoesHoldsTheWholeSequencesBytes)
{
    const std::string real = SOURCE + "/tests/data/real/";
    const std::vector<std::vector<std::string>> optionSets = {
        {},
        {"--plain"},
        {"--plain", "--tempo", "90"},
        {"--keep-durations", "--tempo", "140"},
        {"--form"},
        {"--form", "--plain"}};
    for (const char* piece :
         {"greensleeves.mid", "be_sharp_boogie.mid", "say_what.mid", "scarborough_fair.mid"})
        for (const std::vector<std::string>& options : optionSets)
        {
            SCOPED_TRACE(testing::Message() << piece << " with " << options.size() << " options");
            const auto to = [&](const std::string& output)
            {
                std::vector<std::string> arguments = options;
                arguments.insert(arguments.end(), {"-q", real + piece, output, "60", "5"});
                return remix(arguments);
            };
            const Outcome saved = to(at("file.mid"));
            ASSERT_EQ(saved.status, 0) << saved.err.constData();
            const Outcome piped = to("-");
            ASSERT_EQ(piped.status, 0) << piped.err.constData();
            ASSERT_TRUE(piped.out.startsWith("MThd"));
            EXPECT_EQ(fileContents(at("file.mid")), piped.out);
        }
}

// Without a seed the drawn one is printed, and passing it back makes the same piece.
TEST_F(RemixTest, DrawnSeedIsPrintedInAFormThatRemakesThePiece)
{
    const std::string piece = PIECES + "minor_flats.mid";
    const Outcome drawn = remix({piece, at("drawn.mid"), "30"});
    ASSERT_EQ(drawn.status, 0);
    const QByteArray line = drawn.err.trimmed();
    const QByteArray marker = "randomSeed ";
    const auto from = line.indexOf(marker);
    ASSERT_GE(from, 0) << line.constData();
    const QByteArray seed = line.mid(from + marker.size()).split(' ').first();
    EXPECT_EQ(line.count('\n'), 0);
    ASSERT_EQ(remix({piece, at("again.mid"), "30", seed.toStdString()}).status, 0);
    EXPECT_EQ(fileContents(at("again.mid")), fileContents(at("drawn.mid")));

    EXPECT_TRUE(remix({"-q", piece, at("quiet.mid"), "30"}).err.isEmpty());
}

TEST_F(RemixTest, HelpVersionAndUsageErrors)
{
    for (const Outcome& outcome : {remix({"--help"}), label({"--help"})})
    {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.out.startsWith("usage: zavizov-"));
        EXPECT_TRUE(outcome.err.isEmpty());
    }
    for (const Outcome& outcome : {remix({"--version"}), label({"--version"})})
    {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.out.startsWith("zavizov-")) << outcome.out.constData();
        EXPECT_TRUE(outcome.out.contains(ZAVIZOV_VERSION_TEXT));
    }
    const std::vector<std::vector<std::string>> misuses = {
        {},
        {PIECE},
        {"--shuffle", PIECE, at("out.mid")},
        {"--labels"},
        {PIECE, at("out.mid"), "ten"},
        {PIECE, at("out.mid"), "-5"},
        {PIECE, at("out.mid"), "10", "3000000000"},
        {PIECE, at("out.mid"), "10", "7", "extra"},
        {PIECE, at("out.mid"), "2147483647"},
        {"--parts", "1,x", PIECE, at("out.mid")},
        {"--parts"},
        {"--tempo", "0", PIECE, at("out.mid")},
        {"--tempo=fast", PIECE, at("out.mid")},
    };
    for (const auto& arguments : misuses)
    {
        const Outcome outcome = remix(arguments);
        EXPECT_EQ(outcome.status, 2) << outcome.err.constData();
        EXPECT_TRUE(outcome.err.startsWith("zavizov-remix: ")) << outcome.err.constData();
        EXPECT_TRUE(outcome.out.isEmpty());
    }
    EXPECT_EQ(fileContents(at("out.mid")), QByteArray("(absent)"));
    EXPECT_EQ(label({}).status, 2);
    EXPECT_EQ(label({"--fast", PIECE}).status, 2);
}

// Each refusal: exit status 1, one line naming the file and the fault, nothing written.
TEST_F(RemixTest, RefusalsSayWhatAndWhereAndTouchNoFile)
{
    QByteArray cutOff = fileContents(PIECES + "two_hands.mid");
    cutOff.chop(100);
    write(at("cut.mid"), cutOff);
    QByteArray smpte = fileContents(PIECES + "two_hands.mid");
    smpte[12] = static_cast<char>(0xE7);
    smpte[13] = 0x28;
    write(at("smpte.mid"), smpte);
    write(at("text.mid"), "MIDI? no.\n");
    write(at("huge.mid"), fileContents(PIECE) + QByteArray(2 * 1024 * 1024, '\0'));
    // A format-0 file whose only track holds a tempo and no note.
    write(at("silent.mid"),
          fixture::file(0, 960, {fixture::track({{0, fixture::meta(0x51, {0x07, 0xA1, 0x20})}})}));
    write(at("short.txt"), "C G C\n");
    write(at("empty.txt"), "");

    struct Refusal
    {
        std::vector<std::string> arguments;
        const char* where;
        const char* what;
    };
    const Refusal refusals[] = {
        {{at("text.mid")}, "text.mid", "not a Standard MIDI File"},
        {{at("cut.mid")}, "cut.mid", "cut off"},
        {{at("smpte.mid")}, "smpte.mid", "SMPTE"},
        {{at("silent.mid")}, "silent.mid", "no notes"},
        {{at("huge.mid")}, "huge.mid", "larger than 2097152 bytes"},
        {{at("absent.mid")}, "absent.mid", "cannot open"},
        {{"--labels", at("short.txt"), PIECE}, "short.txt", "3 labels, but "},
        {{"--labels", at("short.txt"), PIECE}, "short.txt", " has 148 half-bars"},
        {{"--labels", at("empty.txt"), PIECE}, "empty.txt", "0 labels"},
    };
    for (const Refusal& refusal : refusals)
    {
        write(at("out.mid"), "keep");
        std::vector<std::string> arguments = refusal.arguments;
        arguments.insert(arguments.end(), {at("out.mid"), "10", "1"});
        const Outcome outcome = remix(arguments);
        SCOPED_TRACE(outcome.err.constData());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.startsWith("zavizov-remix: "));
        EXPECT_TRUE(outcome.err.contains(refusal.where));
        EXPECT_TRUE(outcome.err.contains(refusal.what));
        EXPECT_EQ(outcome.err.count('\n'), 1);
        EXPECT_EQ(fileContents(at("out.mid")), QByteArray("keep"));
    }
    const Outcome unwritable = remix({PIECE, at("no/such/folder.mid"), "10", "1"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.err.contains("folder.mid: cannot write: "))
        << unwritable.err.constData();
    EXPECT_EQ(unwritable.err.count('\n'), 1);

    const Outcome unlabelled = label({at("cut.mid")});
    EXPECT_EQ(unlabelled.status, 1);
    EXPECT_TRUE(unlabelled.err.startsWith("zavizov-label: "));
    EXPECT_TRUE(unlabelled.out.isEmpty());
}

// Notes out of every transposition's reach are moved, with one notice line.
TEST_F(RemixTest, OctaveMovesAreNoticedOnceAndQuietSilencesThem)
{
    const std::string piece = PIECES + "pedal_held.mid";
    const Outcome noisy = remix({piece, at("a.mid"), "20", "3"});
    EXPECT_EQ(noisy.status, 0);
    EXPECT_EQ(noisy.err.toStdString(),
              "zavizov-remix: " + piece + ": moved 1 note by octaves into note numbers 4 to 120\n");
    const Outcome quiet = remix({"-q", piece, at("b.mid"), "20", "3"});
    EXPECT_TRUE(quiet.err.isEmpty());
    EXPECT_EQ(fileContents(at("a.mid")), fileContents(at("b.mid")));
}

// A file is written as the walk goes, so a long run fits in a small memory; standard output
// gets the whole file's bytes at its end (56 MB here), and a run longer than memory allows
// there ends with one line and writes nothing.
TEST_F(RemixTest, OutOfMemoryEndsWithOneLineAndWritesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than this limit leaves";
#endif
    const auto limited = []
    {
        constexpr rlim_t LIMIT = 120 * 1024 * 1024;
        const rlimit space{LIMIT, LIMIT};
        ::setrlimit(RLIMIT_AS, &space);
    };
    write(at("out.mid"), "keep");
    // Long, yet within the notes a run may write (18 in this piece's densest half-bar).
    const Outcome saved =
        runChild(ZAVIZOV_REMIX_PROGRAM, {PIECE, at("out.mid"), "400000", "1"}, limited);
    EXPECT_EQ(saved.status, 0) << saved.err.constData();
    EXPECT_TRUE(fileContents(at("out.mid")).startsWith("MThd"));

    const Outcome outcome = runChild(ZAVIZOV_REMIX_PROGRAM, {PIECE, "-", "400000", "1"}, limited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, QByteArray("zavizov-remix: out of memory\n"));
    EXPECT_TRUE(outcome.out.isEmpty());
}

TEST_F(RemixTest, LabelPrintsTenLabelsALineOrATableWithTheKey)
{
    const Outcome text = label({PIECES + "minor_flats.mid"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Fm Fm Bbm C7 Fm rest Db Bbm C7 C7\nFm rest Bbm C7 Fm Fm\n");
    const Outcome table = label({"--table", PIECES + "minor_flats.mid"});
    EXPECT_EQ(table.status, 0);
    EXPECT_TRUE(table.out.startsWith("key: F minor\n"));
    EXPECT_EQ(table.out.count('\n'), 2 + 16);
}
} // namespace
