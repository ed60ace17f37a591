// zavizov-perform end to end, and --perform in the programs that write or play a piece:
// the notes kept, a tempo map and pedal added, the same seed performing alike, files that
// are performed already left alone, and the refusals.

#include "child_process.h"
#include "perform/performed_sequence.h"
#include "score/performance_report.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The source tree root comes from the build; the shipped piece and the folder of real pieces are
// found beneath it.
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;
const std::string PIECE = SOURCE + "/resources/zavizov.mid";
const std::string REAL = SOURCE + "/tests/data/real/";

// Runs zavizov-perform as a child process through runChild; the outcome's status, out and err are
// what the tests check.
ChildOutcome performer(const std::vector<std::string>& arguments)
{
    return runChild(ZAVIZOV_PERFORM_PROGRAM, arguments);
}

// A file reduced to what must survive performing: which notes sound, and how many tempo and
// sustain-pedal events there are. Times and velocities are left out, so notes moved in time still
// compare equal.
struct Heard
{
    std::vector<std::pair<int, int>> notes; // channel and pitch of every note-on, sorted
    std::size_t tempos = 0;
    std::size_t pedalChanges = 0;
};

Heard heard(const QByteArray& image)
{
    Heard h;
    juce::MidiMessageSequence merged;
    // The read is expected to give no value back; any value fails the check, but the merged
    // sequence is still counted.
    EXPECT_FALSE(readMergedSequence(image, merged).has_value());
    for (const auto* holder : merged)
    {
        const juce::MidiMessage& m = holder->message;
        if (m.isNoteOn())
            h.notes.push_back({m.getChannel(), m.getNoteNumber()});
        // Each flag adds 0 or 1, so every tempo meta event and every controller 64 (sustain)
        // message is counted once.
        h.tempos += m.isTempoMetaEvent();
        h.pedalChanges += m.isController() && m.getControllerNumber() == 64;
    }
    // Sorting makes the list independent of event order; duplicates stay, so a dropped or doubled
    // note shows as a difference.
    std::sort(h.notes.begin(), h.notes.end());
    return h;
}

// Only the count of notes cut short, as measurePerformance finds it; the read is not checked here
// because heard checks the same images.
int clipped(const QByteArray& image)
{
    juce::MidiMessageSequence merged;
    readMergedSequence(image, merged);
    return measurePerformance(merged).clippedNotes;
}

class PerformProgram : public ::testing::Test
{
  protected:
    // Each test gets its own temporary folder; at() turns a file name into a path inside it.
    QTemporaryDir dir;
    std::string at(const char* name) const { return dir.filePath(name).toStdString(); }
};

TEST_F(PerformProgram, PerformsAnyFileKeepingItsNotes)
{
    // Without --seed the default seed applies; a successful run prints nothing to either stream.
    const auto outcome = performer({PIECE, at("performed.mid")});
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty());
    EXPECT_TRUE(outcome.err.isEmpty());
    const QByteArray performed = fileContents(at("performed.mid"));
    const Heard before = heard(fileContents(PIECE));
    const Heard after = heard(performed);
    EXPECT_EQ(after.notes, before.notes);
    // More than 50 of each shows a tempo map and pedal were added, not just copied across.
    EXPECT_GT(after.tempos, 50u);
    EXPECT_GT(after.pedalChanges, 50u);
    EXPECT_EQ(clipped(performed), 0);
    // The same file is performed alike; another seed takes other liberties.
    ASSERT_EQ(performer({PIECE, at("again.mid")}).status, 0);
    EXPECT_EQ(fileContents(at("again.mid")), performed);
    ASSERT_EQ(performer({"--seed", "5", PIECE, at("other.mid")}).status, 0);
    EXPECT_NE(fileContents(at("other.mid")), performed);
}

TEST_F(PerformProgram, LeavesAPerformedFileAloneUnlessForced)
{
    // Performing an already performed file copies it unchanged and warns on standard error, naming
    // --force; -q drops that warning, and --force performs it again with the same notes.
    ASSERT_EQ(performer({PIECE, at("once.mid")}).status, 0);
    const QByteArray once = fileContents(at("once.mid"));
    const auto kept = performer({at("once.mid"), at("twice.mid")});
    ASSERT_EQ(kept.status, 0);
    EXPECT_EQ(fileContents(at("twice.mid")), once);
    EXPECT_NE(kept.err.indexOf("--force"), -1) << kept.err.toStdString();
    EXPECT_TRUE(performer({"-q", at("once.mid"), at("quiet.mid")}).err.isEmpty());
    ASSERT_EQ(performer({"--force", at("once.mid"), at("forced.mid")}).status, 0);
    EXPECT_NE(fileContents(at("forced.mid")), once);
    EXPECT_EQ(heard(fileContents(at("forced.mid"))).notes, heard(once).notes);
}

TEST_F(PerformProgram, Refusals)
{
    // The piece is copied so that the same-input-and-output case works on a copy; after the loop
    // the copy must still equal the shipped file.
    QFile::copy(QString::fromStdString(PIECE), dir.filePath("piece.mid"));
    QFile text(dir.filePath("text.mid"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a MIDI file at all\n");
    text.close();
    // Exit status 1 is used for file problems and 2 for usage mistakes; says is a fragment that
    // must appear on standard error.
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{at("piece.mid"), at("piece.mid")}, 1, "is the piece itself"},
        {{at("missing.mid"), at("out.mid")}, 1, "missing.mid"},
        {{at("text.mid"), at("out.mid")}, 1, "not a Standard MIDI File"},
        {{at("piece.mid"), at("no/such/folder/out.mid")}, 1, "cannot write"},
        {{at("piece.mid")}, 2, "usage:"},
        {{"--tempo", at("piece.mid"), at("out.mid")}, 2, "unknown option --tempo"},
        {{"--seed", "x", at("piece.mid"), at("out.mid")}, 2, "--seed"},
    };
    for (const Case& c : cases)
    {
        const auto outcome = performer(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.says;
        EXPECT_NE(outcome.err.indexOf(c.says), -1) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.isEmpty());
        // No refused run may leave out.mid behind, whatever stage it fails at.
        EXPECT_FALSE(QFile::exists(dir.filePath("out.mid")));
    }
    EXPECT_EQ(fileContents(at("piece.mid")), fileContents(PIECE));
    // Both options answer on standard output with exit status 0, naming the program.
    for (const char* option : {"--help", "--version"})
    {
        const auto outcome = performer({option});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_NE(outcome.out.indexOf("zavizov-perform"), -1);
    }
}

TEST_F(PerformProgram, RemixAndSheetPerformTheirRun)
{
    const std::string piece = REAL + "lavenders_blue.mid";
    // Both remix runs take the same piece and the same trailing 16 and 3, so they differ only by
    // --perform.
    ASSERT_EQ(runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", piece, at("plain.mid"), "16", "3"}).status, 0);
    const auto remix =
        runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", "--perform", piece, at("performed.mid"), "16", "3"});
    ASSERT_EQ(remix.status, 0) << remix.err.toStdString();
    const Heard plain = heard(fileContents(at("plain.mid")));
    const Heard performed = heard(fileContents(at("performed.mid")));
    EXPECT_EQ(performed.notes, plain.notes);
    EXPECT_GT(performed.tempos, 10u);
    EXPECT_GT(performed.pedalChanges, 4u);
    EXPECT_EQ(clipped(fileContents(at("performed.mid"))), 0);
    // Each note lasts about as long as the run plays it: the remix's run, written as it
    // streams, is paired before it is performed (a note-on without its note-off would sound
    // on to the end).
    const auto longest = [](const QByteArray& image)
    {
        juce::MidiMessageSequence merged;
        EXPECT_FALSE(readMergedSequence(image, merged).has_value());
        // Pairing links each note-on to its note-off; a note-on left without one is skipped below.
        merged.updateMatchedPairs();
        double most = 0;
        for (const auto* holder : merged)
            if (holder->message.isNoteOn() && holder->noteOffObject != nullptr)
                most = std::max(most, holder->noteOffObject->message.getTimeStamp() -
                                          holder->message.getTimeStamp());
        return most;
    };
    // The longest performed note may stretch to one and a half times the plain file's longest,
    // plus 960 ticks; an unpaired note held to the end would break this bound.
    EXPECT_LE(longest(fileContents(at("performed.mid"))),
              1.5 * longest(fileContents(at("plain.mid"))) + 960);
    // "-" as the output path sends the file to standard output, and its bytes must equal the file
    // written.
    const auto toStandardOutput =
        runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", "--perform", piece, "-", "16", "3"});
    EXPECT_EQ(toStandardOutput.out, fileContents(at("performed.mid")));

    // The performance plays the run's own notes, as the humanised file does; the plain file
    // holds the page's, where a doubling may be left out to keep a hand's chord in reach.
    ASSERT_EQ(
        runChild(ZAVIZOV_SHEET_PROGRAM, {"-q", "--humanised", at("sheet.mid"), "8", "4"}).status,
        0);
    const auto sheet =
        runChild(ZAVIZOV_SHEET_PROGRAM, {"-q", "--perform", at("sheet-performed.mid"), "8", "4"});
    ASSERT_EQ(sheet.status, 0) << sheet.err.toStdString();
    const Heard written = heard(fileContents(at("sheet.mid")));
    const Heard played = heard(fileContents(at("sheet-performed.mid")));
    // The hands may share a pitch differently; the pitches are the same.
    const auto pitches = [](const Heard& h)
    {
        std::vector<int> p;
        for (const auto& note : h.notes)
            p.push_back(note.second);
        std::sort(p.begin(), p.end());
        return p;
    };
    EXPECT_EQ(pitches(played), pitches(written));
    EXPECT_GT(played.tempos, 10u);
    EXPECT_GT(played.pedalChanges, 4u);
}

TEST_F(PerformProgram, PlayPerformsAFinitePieceOnly)
{
    // With --dry-run and a finite length, play performs the piece; without Nbeats the run would be
    // endless, so --perform is refused with usage status 2.
    const auto played = runChild(ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "-q", "--perform", "4", "9"});
    EXPECT_EQ(played.status, 0) << played.err.toStdString();
    const auto endless = runChild(ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "--perform"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.indexOf("--perform needs Nbeats"), -1) << endless.err.toStdString();
}
} // namespace
