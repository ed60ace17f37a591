// The built program, run as a child process: its messages, exit status and files.

#include "child_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The exact last line of usage output, compared whole.
const QByteArray USAGE = "usage: zavizov outfile.mid [Nbeats] [randomSeed]\n";

struct Outcome
{
    int status;
    QByteArray output;
};

// Runs the program with arguments given as raw bytes (a file name need not be valid text),
// after `childSetup` has run in the child. Standard error must stay empty.
Outcome runProgram(const std::vector<std::string>& arguments,
                   const std::function<void()>& childSetup = {})
{
    // Any output on standard error fails the test; only the exit status and standard output come
    // back.
    const ChildOutcome child = runChild(ZAVIZOV_PROGRAM, arguments, childSetup);
    EXPECT_TRUE(child.err.isEmpty()) << "standard error: " << child.err.constData();
    return {child.status, child.out};
}

// Converts each argument with toStdString (UTF-8), then runs through the raw-byte overload.
Outcome runProgram(const QStringList& arguments, const std::function<void()>& childSetup = {})
{
    std::vector<std::string> bytes;
    for (const auto& a : arguments)
        bytes.push_back(a.toStdString());
    return runProgram(bytes, childSetup);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray NOTICE_AND_USAGE_PREFIX = "Writes a new piano piece";

class ProgramTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Lists every entry, hidden and system ones included, apart from . and .., so tests can prove
    // nothing was left behind.
    QStringList entries() const
    {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

TEST_F(ProgramTest, NoArgumentPrintsUsageAndCreatesNothing)
{
    const auto outcome = runProgram(QStringList{});
    EXPECT_EQ(outcome.status, 255);
    const auto lines = outcome.output.split('\n');
    // The output ends in a newline, so splitting gives three lines plus an empty fourth.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "zavizov " ZAVIZOV_VERSION_TEXT);
    EXPECT_TRUE(lines[1].startsWith(NOTICE_AND_USAGE_PREFIX));
    EXPECT_EQ(lines[2] + "\n", USAGE);
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(ProgramTest, LengthsWithoutStepsWriteTheTempoOnly)
{
    // A zero, negative, non-numeric or empty length all give the same 33-byte file with the tempo
    // and nothing else.
    for (const QString nbeats : {"0", "-3", "abc", ""})
    {
        const QString out = path("empty.mid");
        QFile::remove(out);
        const auto outcome = runProgram({out, nbeats, "7"});
        EXPECT_EQ(outcome.status, 0) << nbeats.toStdString();
        // Checked with endsWith, since other lines come before the outcome line.
        EXPECT_TRUE(outcome.output.endsWith("File saved: " + out.toUtf8() + "\n"));
        const QByteArray image = readAll(out);
        ASSERT_EQ(image.size(), 33) << nbeats.toStdString();
        EXPECT_TRUE(image.startsWith(
            QByteArray::fromHex("4D546864000000060001000103C04D54726B0000000B00FF5103")));
        EXPECT_TRUE(image.endsWith(QByteArray::fromHex("00FF2F00")));
    }
}

TEST_F(ProgramTest, SameArgumentsGiveTheSameFileAndExtraArgumentsAreIgnored)
{
    ASSERT_EQ(runProgram({path("a.mid"), "3", "42"}).status, 0);
    // Arguments beyond the seed must not change the file.
    ASSERT_EQ(runProgram({path("b.mid"), "3", "42", "extra", "99"}).status, 0);
    EXPECT_EQ(readAll(path("a.mid")), readAll(path("b.mid")));
    EXPECT_FALSE(readAll(path("a.mid")).isEmpty());
}

TEST_F(ProgramTest, UnwritablePathsReportAnErrorAfterTheRun)
{
    const QString missingFolder = path("no/such/folder/out.mid");
    const QString folder = dir.path();
    // A missing folder, an existing folder and an empty path all fail the write.
    for (const QString& target : {missingFolder, folder, QString()})
    {
        const auto outcome = runProgram({target, "2", "1"});
        EXPECT_EQ(outcome.status, 255) << target.toStdString();
        EXPECT_TRUE(outcome.output.endsWith("Error: cannot write " + target.toUtf8() + "!\n"))
            << outcome.output.constData();
    }
    // A failed write leaves no partial or temporary file in the folder.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
}

TEST_F(ProgramTest, OutcomeLinePrintsThePathVerbatim)
{
    // A path with conversion characters is printed as text, never used as a format.
    const QString out = path("100%s%d%n.mid");
    const auto outcome = runProgram({out, "0"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.output.endsWith("File saved: " + out.toUtf8() + "\n"));
    EXPECT_EQ(readAll(out).size(), 33);
}

TEST_F(ProgramTest, DeviceTargetsAreWrittenInPlaceAndNeverReplaced)
{
    // Private device nodes: the machine's own /dev/null and /dev/full stay untouched.
    const QString full = path("full");
    const QString null = path("null");
    // Creating device nodes needs root, so the test skips where mknod fails.
    if (::mknod(full.toUtf8().constData(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
        ::mknod(null.toUtf8().constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs root)";

    const auto toFull = runProgram({full, "2", "1"});
    EXPECT_EQ(toFull.status, 255);
    EXPECT_TRUE(toFull.output.endsWith("Error: cannot write " + full.toUtf8() + "!\n"));

    const auto toNull = runProgram({null, "2", "1"});
    EXPECT_EQ(toNull.status, 0);
    EXPECT_TRUE(toNull.output.endsWith("File saved: " + null.toUtf8() + "\n"));

    // Both nodes must still be character devices, so the program wrote into them rather than
    // replacing them with new files.
    for (const QString& node : {full, null})
    {
        struct stat info;
        ASSERT_EQ(::stat(node.toUtf8().constData(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << node.toStdString() << " is no longer a device";
    }
    // Only the two nodes remain, with no temporary files beside them.
    EXPECT_EQ(entries().size(), 2) << entries().join(' ').toStdString();
}

TEST_F(ProgramTest, FailedWriteLeavesTheExistingFileAsItWas)
{
    const QString out = path("keep.mid");
    // 5000 bytes exceed the 20-byte limit below, so a failed write that changed the file would
    // show.
    const QByteArray old(5000, 'x');
    {
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    // A file-size limit below the image size makes the write itself fail part-way.
    const auto outcome = runProgram({out, "2", "1"},
                                    []
                                    {
                                        ::signal(SIGXFSZ, SIG_IGN);
                                        const rlimit limit{20, 20};
                                        ::setrlimit(RLIMIT_FSIZE, &limit);
                                    });
    EXPECT_EQ(outcome.status, 255);
    EXPECT_TRUE(outcome.output.endsWith("Error: cannot write " + out.toUtf8() + "!\n"));
    EXPECT_EQ(readAll(out), old);
    // The old file is unchanged, and no other file was left beside it.
    EXPECT_EQ(entries(), QStringList{"keep.mid"});
}

TEST_F(ProgramTest, RewritingKeepsTheFilesPermissions)
{
    const QString out = path("mode.mid");
    ASSERT_EQ(runProgram({out, "0", "1"}).status, 0);
    // Makes the file owner read/write only, then rewrites it.
    ASSERT_TRUE(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_EQ(runProgram({out, "0", "2"}).status, 0);
    // The mask keeps Qt's owner, group and other bits, so the rewrite must keep exactly owner read
    // and write.
    EXPECT_EQ(QFileInfo(out).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(ProgramTest, LengthAboveTheLimitIsRefusedBeforeAnything)
{
    const QString out = path("long.mid");
    // One beat above the limit, which the refusal message must name as 559240.
    const auto outcome = runProgram({out, "559241", "1"});
    EXPECT_EQ(outcome.status, 255);
    EXPECT_TRUE(outcome.output.contains("559240"));
    EXPECT_TRUE(outcome.output.endsWith(USAGE));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(ProgramTest, PathBytesAreUsedExactlyAsGiven)
{
    // Latin-1 é and a byte that is not valid UTF-8 on its own.
    const std::string name = "pi\xE9"
                             "ce\xFF.mid";
    const std::string out = dir.path().toStdString() + "/" + name;
    // The raw-byte overload passes the name's bytes unchanged, even those that are not valid
    // UTF-8.
    const auto outcome = runProgram(std::vector<std::string>{out, "0", "1"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.output.endsWith(QByteArray("File saved: ") + out.c_str() + "\n"));
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.path().toUtf8().constData());
    ASSERT_NE(listing, nullptr);
    // Skips . and .. and any other dot entry, leaving only the written file.
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST_F(ProgramTest, OverlongNamesAreAnErrorNotACrash)
{
    // A 300-character file name, and a path of about 6000 characters through folders that do not
    // exist.
    const QString longName = path(QString(300, 'n') + ".mid");
    const QString longPath = path(QString("d/").repeated(3000) + "x.mid");
    for (const QString& target : {longName, longPath})
    {
        const auto outcome = runProgram({target, "0", "1"});
        EXPECT_EQ(outcome.status, 255);
        EXPECT_TRUE(outcome.output.endsWith("Error: cannot write " + target.toUtf8() + "!\n"));
    }
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(ProgramTest, ReadOnlyFolderIsReportedForAnOrdinaryUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    constexpr uid_t NOBODY = 65534;
    const QString folder = path("locked");
    ASSERT_TRUE(QDir().mkdir(folder));
    // The outer folder must be traversable by the other user; the inner one is made read-only.
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0755), 0);
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0555), 0);
    const QString out = folder + "/out.mid";
    const auto outcome = runProgram({out, "0", "1"},
                                    []
                                    {
                                        // The build tree may lie where that user
                                        // cannot reach the program at all.
                                        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 ||
                                            ::access(ZAVIZOV_PROGRAM, X_OK) != 0)
                                            ::_exit(126);
                                    });
    // Exit status 126 from the child setup means the program could not be run as that user.
    if (outcome.status == 126)
        GTEST_SKIP() << "cannot run the program as an ordinary user here";
    EXPECT_EQ(outcome.status, 255);
    EXPECT_TRUE(outcome.output.endsWith("Error: cannot write " + out.toUtf8() + "!\n"));
    // The read-only folder must still be empty after the failed write.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}
} // namespace
