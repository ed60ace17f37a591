// zavizov-remix over small pieces whose answer is known: a waltz keeps its barlines, meter
// and tempo; a band file plays its piano; a drum part outside channel 10 is left out with
// a notice; silences are no longer than the piece's own.

#include "child_process.h"
#include "midi_fixture.h"
#include "score/piece_reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace fixture;

constexpr std::int64_t SEGMENT = 1920;

class RemixPieceTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    std::string at(const char* name) const { return (dir.path() + "/" + name).toStdString(); }

    std::string write(const char* name, const QByteArray& bytes) const
    {
        QFile file(QString::fromStdString(at(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return at(name);
    }

    // The remix's file, read back; fails the test when the run fails.
    RawPiece remix(const std::vector<std::string>& arguments) const
    {
        const ChildOutcome outcome = runChild(ZAVIZOV_REMIX_PROGRAM, arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err.constData();
        QFile file(QString::fromStdString(arguments[arguments.size() - 3]));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray image = file.readAll();
        return readPiece(std::vector<uint8_t>(image.begin(), image.end())).value_or(RawPiece{});
    }
};

std::vector<RawEvent> metaEvents(const RawPiece& piece, int type)
{
    std::vector<RawEvent> found;
    std::copy_if(piece.events.begin(), piece.events.end(), std::back_inserter(found),
                 [&](const RawEvent& event)
                 { return event.status == 0xFF && event.metaType == type; });
    return found;
}

std::vector<RawEvent> noteOns(const RawPiece& piece)
{
    std::vector<RawEvent> found;
    std::copy_if(piece.events.begin(), piece.events.end(), std::back_inserter(found),
                 [](const RawEvent& event)
                 { return (event.status & 0xF0) == 0x90 && event.data[1] > 0; });
    return found;
}

// Eight bars of 3/4 at 480 per quarter and 60 quarter notes a minute: a chord on each
// downbeat (its root moving by bars), single notes on beats two and three.
QByteArray waltz()
{
    std::vector<At> events{{0, meta(0x58, {3, 2, 24, 8})}, {0, meta(0x51, {0x0F, 0x42, 0x40})}};
    const int roots[] = {48, 43, 45, 41, 48, 43, 41, 43};
    for (std::uint32_t bar = 0; bar < 8; ++bar)
    {
        const int root = roots[bar];
        addNote(events, bar * 1440, 400, root);
        addNote(events, bar * 1440, 400, root + 16);
        addNote(events, bar * 1440 + 480, 400, root + 19);
        addNote(events, bar * 1440 + 960, 400, root + 24);
    }
    return file(480, {track(events)});
}

TEST_F(RemixPieceTest, AWaltzKeepsItsBarlinesMeterAndTempo)
{
    const std::string piece = write("waltz.mid", waltz());
    for (const char* seed : {"1", "2", "3"})
    {
        const RawPiece out = remix({piece, at("out.mid"), "12", seed});
        EXPECT_EQ(out.division, 640) << "a quarter note of a bar of 1920 ticks";
        const auto signatures = metaEvents(out, 0x58);
        ASSERT_EQ(signatures.size(), 1U);
        EXPECT_EQ(signatures[0].data[0], 3);
        EXPECT_EQ(signatures[0].data[1], 2);
        const auto tempos = metaEvents(out, 0x51);
        ASSERT_EQ(tempos.size(), 1U);
        EXPECT_EQ(tempos[0].data, (std::vector<uint8_t>{0x0F, 0x42, 0x40}));
        EXPECT_EQ(metaEvents(out, 0x59).size(), 1U);
        const auto notes = noteOns(out);
        ASSERT_FALSE(notes.empty());
        // Every note falls on its beat, 0..49 ticks late: no bar starts mid-bar.
        for (const RawEvent& note : notes)
            EXPECT_LT(note.tick % 640, 50) << "seed " << seed << ", tick " << note.tick;
        // Each bar's chord is struck on its downbeat.
        std::vector<int> struck(static_cast<size_t>(notes.back().tick / SEGMENT + 1), 0);
        for (const RawEvent& note : notes)
            struck[static_cast<size_t>(note.tick / SEGMENT)] += note.tick % SEGMENT < 50;
        for (const int downbeat : struck)
            EXPECT_EQ(downbeat, 2) << "seed " << seed;
    }
    const RawPiece faster = remix({"--tempo", "90", piece, at("out.mid"), "4", "1"});
    const auto tempos = metaEvents(faster, 0x51);
    ASSERT_EQ(tempos.size(), 1U);
    EXPECT_EQ(tempos[0].data, (std::vector<uint8_t>{0x0A, 0x2C, 0x2B})); // 666667

    const ChildOutcome table = runChild(ZAVIZOV_LABEL_PROGRAM, {"--table", piece});
    ASSERT_EQ(table.status, 0);
    const QList<QByteArray> rows = table.out.split('\n');
    ASSERT_GE(rows.size(), 11);
    EXPECT_TRUE(rows[2].startsWith("    1    1")) << rows[2].constData();
    EXPECT_TRUE(rows[9].startsWith("    8    1")) << rows[9].constData();
}

// A piano part over a bass (program 33) and a drum kit; the piano lies at 72..79.
QByteArray band(bool drumsOnChannel3)
{
    std::vector<At> piano{{0, meta(0x03, {'P', 'i', 'a', 'n', 'o'})}, {0, program(0, 0)}};
    std::vector<At> bass{{0, program(33, 1)}};
    std::vector<At> drums;
    for (std::uint32_t beat = 0; beat < 16; ++beat)
    {
        addNote(piano, beat * 480, 400, 72 + static_cast<int>(beat % 8));
        addNote(bass, beat * 480, 400, 28 + static_cast<int>(beat % 5), 1);
        addNote(drums, beat * 480, 20, beat % 2 == 0 ? 36 : 38, drumsOnChannel3 ? 2 : 9);
    }
    return file(480, {track(piano), track(bass), track(drums)});
}

TEST_F(RemixPieceTest, ABandFilePlaysItsPianoUnlessOtherPartsAreChosen)
{
    const std::string piece = write("band.mid", band(false));
    const auto lowest = [](const RawPiece& out)
    {
        int low = 128;
        for (const RawEvent& note : noteOns(out))
            low = std::min<int>(low, note.data[0]);
        return low;
    };
    EXPECT_GE(lowest(remix({piece, at("out.mid"), "8", "1"})), 72 - 4);
    EXPECT_LE(lowest(remix({"--parts", "1,2", piece, at("out.mid"), "8", "1"})), 32 + 7);

    const ChildOutcome listing = runChild(ZAVIZOV_REMIX_PROGRAM, {"--list-parts", piece});
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.out.contains("Piano (read)")) << listing.out.constData();
    EXPECT_TRUE(listing.out.contains("33    16  (no name) (not chosen)"))
        << listing.out.constData();
    EXPECT_TRUE(listing.out.contains("(percussion)"));

    const ChildOutcome missing =
        runChild(ZAVIZOV_REMIX_PROGRAM, {"--parts", "4", piece, at("never.mid")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("no part 4")) << missing.err.constData();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(at("never.mid"))));
}

TEST_F(RemixPieceTest, DrumsOnChannel3AreLeftOutWithANotice)
{
    const std::string piece = write("drums3.mid", band(true));
    const ChildOutcome noticed = runChild(ZAVIZOV_REMIX_PROGRAM, {piece, at("out.mid"), "8", "1"});
    EXPECT_EQ(noticed.status, 0);
    EXPECT_TRUE(noticed.err.contains(": left out part 3 (track 3, channel 3) as drums; --parts "
                                     "takes it back\n"))
        << noticed.err.constData();
    const ChildOutcome quiet =
        runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", piece, at("out.mid"), "8", "1"});
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.constData();
}

// Phrases of two sounding half-bars and one silent one: the remix holds at most one
// silent half-bar in a row, where the plain draws chain more.
TEST_F(RemixPieceTest, SilencesLastNoLongerThanThePiecesOwn)
{
    std::vector<At> events;
    const int roots[] = {60, 67, 62, 65};
    for (std::uint32_t phrase = 0; phrase < 12; ++phrase)
    {
        const int root = roots[phrase % 4];
        addNote(events, phrase * 3 * 1920, 900, root);
        addNote(events, phrase * 3 * 1920 + 1920, 900, root + 7);
    }
    const std::string piece = write("phrases.mid", file(960, {track(events)}));
    const auto longestSilence = [](const RawPiece& out)
    {
        const auto notes = noteOns(out);
        std::vector<bool> sounds(static_cast<size_t>(notes.back().tick / SEGMENT + 1), false);
        for (const RawEvent& note : notes)
            sounds[static_cast<size_t>(note.tick / SEGMENT)] = true;
        int run = 0, longest = 0;
        for (const bool sound : sounds)
            longest = std::max(longest, run = sound ? 0 : run + 1);
        return longest;
    };
    int plainLongest = 0;
    for (const char* seed : {"1", "2", "3", "4", "5"})
    {
        EXPECT_LE(longestSilence(remix({piece, at("out.mid"), "150", seed})), 1) << seed;
        plainLongest = std::max(
            plainLongest, longestSilence(remix({"--plain", piece, at("out.mid"), "150", seed})));
    }
    EXPECT_GT(plainLongest, 1) << "the fixture no longer shows a chained silence";
}
// A tune of four bars of 4/4 in the major key on `tonic`: I, IV, V, I, root position
// chords of three notes on each half-bar.
QByteArray tuneIn(int tonic)
{
    std::vector<At> events;
    const int degrees[] = {0, 0, 5, 5, 7, 7, 0, 0};
    for (std::uint32_t half = 0; half < 8; ++half)
    {
        const int root = 48 + tonic + degrees[half];
        for (const int step : {0, 4, 7})
            addNote(events, half * 1920, 1800, root + step);
    }
    return file(960, {track(events)});
}

// Two tunes in C and in D major remix into one key: every note of the remix lies in the
// one major scale its key signature names, as it could not if the D major tune kept its
// F sharp and C sharp beside the C major tune's F and C.
TEST_F(RemixPieceTest, SeveralPiecesMeetInOneKey)
{
    const std::string inC = write("c.mid", tuneIn(0));
    const std::string inD = write("d.mid", tuneIn(2));
    for (const char* seed : {"1", "2", "3"})
    {
        const RawPiece out = remix({inC, inD, at("both.mid"), "16", seed});
        const auto signatures = metaEvents(out, 0x59);
        ASSERT_EQ(signatures.size(), 1U);
        const int sharps = static_cast<int8_t>(signatures[0].data[0]);
        const int tonic = ((sharps * 7) % 12 + 12) % 12;
        for (const RawEvent& note : noteOns(out))
        {
            const int degree = (note.data[0] - tonic + 120) % 12;
            EXPECT_TRUE(degree == 0 || degree == 2 || degree == 4 || degree == 5 || degree == 7 ||
                        degree == 9 || degree == 11)
                << "seed " << seed << ": note " << int(note.data[0]) << " in " << sharps;
        }
    }
    // A mistyped length is no output file; --labels takes one piece.
    for (const std::vector<std::string>& misuse :
         {std::vector<std::string>{inC, inD, at("both.mid"), "ten"},
          std::vector<std::string>{"--labels", inC, inC, inD, at("both.mid")}})
        EXPECT_EQ(runChild(ZAVIZOV_REMIX_PROGRAM, misuse).status, 2);
    const ChildOutcome mixed =
        runChild(ZAVIZOV_REMIX_PROGRAM, {inC, write("w.mid", waltz()), at("never.mid")});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_TRUE(mixed.err.contains("must share a meter")) << mixed.err.constData();
}
} // namespace
