// The file written as the walk goes: the same bytes as the finished sequence's image, for
// every kind of target, and a save cut short mid-walk (by an exception or by a signal)
// leaves the old file as it was and no temporary file.

#include "corpus_fixtures.h"

#include "generate/progression_walk.h"
#include "output/midi_output.h"
#include "run/midi_stream.h"
#include "run/run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixture;

namespace
{
const QByteArray OLD_BYTES = "the file that was there before\n";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every entry of `folder`, hidden ones (the temporary files) included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Draws after which the walk stops with std::bad_alloc; 0: never.
class MidiStream : public CorpusTest
{
  protected:
    static Corpus builtIn()
    {
        Corpus corpus;
        EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
        return corpus;
    }

    // The file of `Nbeats` and `seed` as the whole sequence gives it.
    static QByteArray wholeImage(std::int32_t Nbeats, std::uint32_t seed)
    {
        juce::MidiMessageSequence output = runToSequence(builtIn(), seed, Nbeats);
        updateMatchedPairs(output);
        return serialiseMidiFile(output);
    }

    // Writes the file of `Nbeats` and `seed` to `path` as the walk goes.
    static int streamTo(const QString& path, std::int32_t Nbeats, std::uint32_t seed)
    {
        std::optional<EventStream> stream = runToStream(builtIn(), seed, walkStepCount(Nbeats));
        if (!stream)
            return 1;
        return writeMidiStream(*stream, QFile::encodeName(path).constData());
    }
};

enum class Target
{
    NewFile,
    ExistingFile,
    Fifo, // cannot be rewritten: the track is held until its header is known
};

TEST_F(MidiStream, WritesTheBytesOfTheWholeImage)
{
    struct Case
    {
        std::int32_t nbeats;
        std::uint32_t seed;
        Target target;
    };
    // 3000 beats come to several times the write buffer.
    const Case cases[] = {
        {0, 1, Target::NewFile},         {7, 42, Target::ExistingFile}, {3000, 42, Target::NewFile},
        {3000, 7, Target::ExistingFile}, {0, 1, Target::Fifo},          {3000, 42, Target::Fifo},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(testing::Message() << row.nbeats << " beats, seed " << row.seed << ", target "
                                        << static_cast<int>(row.target));
        const QByteArray expected = wholeImage(row.nbeats, row.seed);
        if (row.nbeats >= 3000)
        {
            ASSERT_GT(static_cast<std::size_t>(expected.size()), 3 * STREAM_BUFFER_BYTES);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.mid"));
        if (row.target == Target::ExistingFile)
        {
            ASSERT_TRUE(writeFile(path, OLD_BYTES));
        }
        if (row.target != Target::Fifo)
        {
            ASSERT_EQ(streamTo(path, row.nbeats, row.seed), 0);
            EXPECT_EQ(readAll(path), expected);
            EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.mid")});
            continue;
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QByteArray received;
        std::thread reader([&] { received = readAll(path); });
        const int status = streamTo(path, row.nbeats, row.seed);
        reader.join();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(received, expected);
    }
}

// A program's own file: its division in the header, and meta events where a sequence that
// held them before the walk's notes puts them: at tick 0 after the tempo, at the tick of a
// note (before it), between two batches, and past the last note. Held or not, the bytes are
// the whole image's.
TEST_F(MidiStream, OwnDivisionAndMetaEventsGoWhereTheSequencePutsThem)
{
    constexpr std::int32_t NBEATS = 300;
    constexpr std::uint32_t SEED = 9;
    constexpr int DIVISION = 384;
    juce::MidiMessageSequence plain = runToSequence(builtIn(), SEED, NBEATS);
    updateMatchedPairs(plain);
    ASSERT_GT(plain.getNumEvents(), 1000);
    const double noteTick = plain.getEventTime(700);
    const double pastTheEnd = plain.getEndTime() + 5000;
    const juce::MidiMessage metas[] = {
        juce::MidiMessage::timeSignatureMetaEvent(3, 4).withTimeStamp(0),
        juce::MidiMessage::keySignatureMetaEvent(-2, true).withTimeStamp(0),
        juce::MidiMessage::tempoMetaEvent(450000).withTimeStamp(noteTick),
        juce::MidiMessage::textMetaEvent(1, juce::String::repeatedString("long ", 30000))
            .withTimeStamp(noteTick + 1),
        juce::MidiMessage::tempoMetaEvent(520000).withTimeStamp(pastTheEnd),
    };
    RunChoices choices;
    choices.openingEvents = [&](juce::MidiMessageSequence& sequence)
    {
        for (const juce::MidiMessage& meta : metas)
            sequence.addEvent(meta);
    };
    juce::MidiMessageSequence whole = runToSequence(builtIn(), SEED, NBEATS, choices);
    updateMatchedPairs(whole);
    QByteArray expected = serialiseMidiFile(whole);
    expected[12] = static_cast<char>(DIVISION >> 8);
    expected[13] = static_cast<char>(DIVISION & 0xFF);

    MidiStreamFile file;
    file.division = DIVISION;
    for (const juce::MidiMessage& meta : metas)
        file.metaEvents.push_back({static_cast<std::int64_t>(meta.getTimeStamp()),
                                   {meta.getRawData(), meta.getRawData() + meta.getRawDataSize()}});
    for (const bool fifo : {false, true})
    {
        SCOPED_TRACE(fifo ? "FIFO" : "new file");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.mid"));
        const QByteArray name = QFile::encodeName(path);
        std::optional<EventStream> stream = runToStream(builtIn(), SEED, walkStepCount(NBEATS));
        ASSERT_TRUE(stream.has_value());
        QByteArray received;
        std::thread reader;
        if (fifo)
        {
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
            reader = std::thread([&] { received = readAll(path); });
        }
        int failure = -1;
        EXPECT_TRUE(saveMidiStream(*stream, name.constData(), &failure, file));
        if (fifo)
            reader.join();
        EXPECT_EQ(failure, 0);
        EXPECT_EQ(fifo ? received : readAll(path), expected);
    }
}

// A file that must hold a note is not written by a walk without one, and the old file stays.
TEST_F(MidiStream, WalkWithoutANoteLeavesTheOldFileWhereANoteIsRequired)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.mid"));
    ASSERT_TRUE(writeFile(path, OLD_BYTES));
    MidiStreamFile file;
    file.noteRequired = true;
    for (const std::int32_t Nbeats : {0, 2})
    {
        SCOPED_TRACE(Nbeats);
        std::optional<EventStream> stream = runToStream(builtIn(), 42, walkStepCount(Nbeats));
        ASSERT_TRUE(stream.has_value());
        int failure = 0;
        const bool written =
            saveMidiStream(*stream, QFile::encodeName(path).constData(), &failure, file);
        EXPECT_EQ(written, Nbeats > 0);
        EXPECT_EQ(failure, Nbeats > 0 ? 0 : ENODATA);
        EXPECT_EQ(readAll(path) == OLD_BYTES, Nbeats == 0);
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.mid")});
    }
}

// Memory that runs out once the file is open and several buffers are written: the error
// reaches the caller, and the save is abandoned on the way.
TEST_F(MidiStream, AllocationFailureMidWalkLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.mid"));
    ASSERT_TRUE(writeFile(path, OLD_BYTES));
    std::optional<EventStream> stream = runToStream(builtIn(), 42, walkStepCount(3000));
    ASSERT_TRUE(stream.has_value());
    // The whole walk makes about 84,000 draws: this stops it past its middle, several
    // buffers in.
    long drawsBeforeFailure = 50000;
    stream->generator->random.observer = [&drawsBeforeFailure](int, int)
    {
        if (drawsBeforeFailure > 0 && --drawsBeforeFailure == 0)
            throw std::bad_alloc();
    };
    EXPECT_THROW(writeMidiStream(*stream, QFile::encodeName(path).constData()), std::bad_alloc);
    EXPECT_EQ(drawsBeforeFailure, 0) << "the walk ended before the failure";
    EXPECT_EQ(readAll(path), OLD_BYTES);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.mid")});
}

// The size of the temporary file beside `target`, or -1 while there is none.
qint64 temporarySize(const QString& folder)
{
    const QFileInfoList found =
        QDir(folder).entryInfoList({QStringLiteral(".zavizov-*")}, QDir::Files | QDir::Hidden);
    return found.isEmpty() ? -1 : found.first().size();
}

TEST(MidiStreamProgram, SignalMidWalkLeavesTheOldFileAndNoTemporary)
{
    for (const int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.mid"));
        ASSERT_TRUE(writeFile(path, OLD_BYTES));
        const std::string target = QFile::encodeName(path).toStdString();
        const pid_t child = ::fork();
        if (child == 0)
        {
            // A shell that started this test in the background may have left it ignored.
            std::signal(signal, SIG_DFL);
            ::execl(ZAVIZOV_PROGRAM, ZAVIZOV_PROGRAM, target.c_str(), "559240", "42",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // Stopped once several buffers have reached the temporary file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (temporarySize(dir.path()) < static_cast<qint64>(4 * STREAM_BUFFER_BYTES) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal, status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(readAll(path), OLD_BYTES);
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.mid")});
    }
}

// A benchmark more than a test: the longest run holds no more than a window of its events.
TEST(MidiStreamProgram, LongestRunStaysInFlatMemory)
{
#ifndef NDEBUG
    GTEST_SKIP() << "peak memory is measured in the optimised build only";
#endif
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps its own shadow memory";
#endif
    if (::access("/usr/bin/time", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/time (package time) is not installed";
    constexpr long LIMIT_KIB = 32 * 1024;
    QTemporaryDir dir;
    const std::string target =
        QFile::encodeName(dir.filePath(QStringLiteral("out.mid"))).toStdString();
    const std::string report =
        QFile::encodeName(dir.filePath(QStringLiteral("peak"))).toStdString();
    // /usr/bin/time reports the peak of the program alone, not of this test forked.
    const std::string command = "/usr/bin/time -f %M -o '" + report + "' '" ZAVIZOV_PROGRAM "' '" +
                                target + "' 559240 42 >'" + target + ".out'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const long peakKib = readAll(QString::fromStdString(report)).trimmed().toLong();
    ASSERT_GT(peakKib, 0);
    EXPECT_LT(peakKib, LIMIT_KIB);
}
} // namespace
