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
#include <array>
#include <cmath>
#include <map>
#include <set>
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

// A clarinet (program 71) plays the tune, minor triads' thirds and fifths at 80..91, over a
// piano (program 0) that plays only their roots at 41..45: F minor, Bb minor, C minor, F
// minor, a half-bar each, twice.
QByteArray clarinetOverPiano()
{
    std::vector<At> clarinet{{0, meta(0x03, {'C', 'l', 'a', 'r', 'i', 'n', 'e', 't'})},
                             {0, program(71, 1)}};
    std::vector<At> piano{{0, meta(0x03, {'P', 'i', 'a', 'n', 'o'})}, {0, program(0, 0)}};
    const int roots[] = {41, 46, 48, 41};
    for (std::uint32_t half = 0; half < 8; ++half)
    {
        const int root = roots[half % 4];
        addNote(piano, half * 960, 900, root);
        addNote(clarinet, half * 960, 400, root + 39, 1);
        addNote(clarinet, half * 960 + 480, 400, root + 43, 1);
    }
    return file(480, {track(clarinet), track(piano)});
}

// The default remix is a pianist's reduction of every part that is not drums: the tune on
// top and the bass below; the labels name the chords of all the parts even where only some
// are remixed.
TEST_F(RemixPieceTest, TheDefaultRemixKeepsTheTuneAndTheBass)
{
    const auto range = [](const RawPiece& out)
    {
        std::pair<int, int> lowHigh{128, -1};
        for (const RawEvent& note : noteOns(out))
        {
            lowHigh.first = std::min<int>(lowHigh.first, note.data[0]);
            lowHigh.second = std::max<int>(lowHigh.second, note.data[0]);
        }
        return lowHigh;
    };
    const struct
    {
        const char* name;
        QByteArray piece;
        int highestAtLeast, lowestAtMost;
    } cases[] = {
        {"a clarinet tune over a piano bass", clarinetOverPiano(), 80 - 4, 45 + 7},
        {"a band: piano, bass and drums", band(false), 72 - 4, 32 + 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string piece = write("tune.mid", c.piece);
        for (const char* seed : {"1", "2"})
        {
            const auto [lowest, highest] = range(remix({piece, at("out.mid"), "8", seed}));
            EXPECT_GE(highest, c.highestAtLeast) << seed;
            EXPECT_LE(lowest, c.lowestAtMost) << seed;
        }
    }
    const std::string piece = write("clarinet.mid", clarinetOverPiano());
    const ChildOutcome all = runChild(ZAVIZOV_LABEL_PROGRAM, {piece});
    const ChildOutcome bassOnly = runChild(ZAVIZOV_LABEL_PROGRAM, {"--parts", "2", piece});
    ASSERT_EQ(all.status, 0);
    EXPECT_TRUE(all.out.startsWith("Fm Bbm Cm Fm")) << all.out.constData();
    EXPECT_EQ(bassOnly.out, all.out);

    const ChildOutcome listing = runChild(ZAVIZOV_REMIX_PROGRAM, {"--list-parts", piece});
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.out.contains("Clarinet (read)")) << listing.out.constData();
    EXPECT_TRUE(listing.out.contains("Piano (read)")) << listing.out.constData();

    const std::string band3 = write("band.mid", band(false));
    const ChildOutcome missing =
        runChild(ZAVIZOV_REMIX_PROGRAM, {"--parts", "4", band3, at("never.mid")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("no part 4")) << missing.err.constData();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(at("never.mid"))));
}

// --list-parts lists the parts of any file it can read, even one whose parts leave nothing
// to remix.
TEST_F(RemixPieceTest, ListsThePartsOfAnyFileItReads)
{
    std::vector<At> kit;
    for (std::uint32_t beat = 0; beat < 16; ++beat)
        addNote(kit, beat * 480, 20, beat % 2 == 0 ? 36 : 38, 9);
    const std::string drumsOnly = write("kit.mid", file(480, {track(kit)}));
    const ChildOutcome listing = runChild(ZAVIZOV_REMIX_PROGRAM, {"--list-parts", drumsOnly});
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.out.contains("(percussion)")) << listing.out.constData();
    EXPECT_TRUE(listing.err.contains("no notes outside channel 10")) << listing.err.constData();
    const ChildOutcome broken =
        runChild(ZAVIZOV_REMIX_PROGRAM, {"--list-parts", write("not.mid", "MThd")});
    EXPECT_EQ(broken.status, 1);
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

namespace
{
// A tune of `halfBars` half-bars of 4/4 at 960 per quarter under a tempo map: `first`
// microseconds a quarter, `second` from the middle on, and a last change past the notes
// that belongs to no half-bar.
QByteArray tempoMapped(int halfBars, int first, int second, int root)
{
    const auto tempo = [](int microseconds)
    {
        return meta(0x51,
                    {(microseconds >> 16) & 0xFF, (microseconds >> 8) & 0xFF, microseconds & 0xFF});
    };
    const auto half = static_cast<std::uint32_t>(halfBars);
    std::vector<At> events{
        {0, tempo(first)}, {half / 2 * 1920, tempo(second)}, {half * 1920 + 7680, tempo(5000000)}};
    for (std::uint32_t k = 0; k < half; ++k)
        for (const int step : {0, 4, 7})
            addNote(events, k * 1920, 1800, root + step + (k % 2 == 0 ? 0 : 5));
    events.push_back({half * 1920 + 9600, meta(0x01, {'e', 'n', 'd'})});
    return file(960, {track(events)});
}

int tempoOf(const RawPiece& out)
{
    const auto tempos = metaEvents(out, 0x51);
    return tempos.empty()
               ? 0
               : (tempos[0].data[0] << 16) | (tempos[0].data[1] << 8) | tempos[0].data[2];
}
} // namespace

// Several pieces: each keeps its tempo map to its own half-bars, so the remix's tempo is
// their time over their length whatever their order, and a piece given twice counts twice.
TEST_F(RemixPieceTest, SeveralPiecesKeepTheirTemposToThemselves)
{
    const std::string slow = write("slow.mid", tempoMapped(8, 1000000, 750000, 48));
    const std::string fast = write("fast.mid", tempoMapped(16, 400000, 500000, 50));
    // 8 half-bars at 875000 on average and 16 at 450000: (8 x 875000 + 16 x 450000) / 24.
    const int mixed = (8 * 875000 + 16 * 450000) / 24;
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        int tempo;
    } cases[] = {
        {"slow then fast", {slow, fast}, mixed},
        {"fast then slow", {fast, slow}, mixed},
        {"slow twice", {slow, slow}, 875000},
        {"slow alone", {slow}, 875000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.pieces;
        for (const char* more : {"-q", "out.mid", "8", "1"})
            arguments.push_back(std::string(more) == "out.mid" ? at("out.mid") : more);
        std::rotate(arguments.begin(), arguments.end() - 4, arguments.end() - 3);
        EXPECT_NEAR(tempoOf(remix(arguments)), c.tempo, c.tempo / 100);
    }
}

namespace
{
// Bars of one meter at 480 per quarter: the segment at place p of its bar strikes p + 1
// notes of the bar's chord at its start, held 200 ticks.
struct Bars
{
    int numerator, denominator, count, segmentsInBar;
    int marker = 0; // a note of its own struck with each bar's first chord, or 0
};

QByteArray meters(const std::vector<Bars>& stretches, bool pickup)
{
    std::vector<At> events;
    std::uint32_t tick = 0;
    if (pickup)
    {
        events.push_back({0, meta(0x58, {1, 3, 12, 8})});
        addNote(events, 0, 200, 100);
        tick = 240;
    }
    const int roots[] = {48, 53, 55, 50, 57, 52};
    int bar = 0;
    for (const Bars& bars : stretches)
    {
        int power = 0;
        while ((1 << power) < bars.denominator)
            ++power;
        events.push_back({tick, meta(0x58, {bars.numerator, power, 24, 8})});
        const auto barTicks = static_cast<std::uint32_t>(1920 * bars.numerator / bars.denominator);
        const std::uint32_t segmentTicks =
            barTicks / static_cast<std::uint32_t>(bars.segmentsInBar);
        for (int b = 0; b < bars.count; ++b, ++bar, tick += barTicks)
        {
            const int root = roots[bar % 6];
            for (int place = 0; place < bars.segmentsInBar; ++place)
                for (int n = 0; n <= place; ++n)
                    addNote(events, tick + static_cast<std::uint32_t>(place) * segmentTicks, 200,
                            root + std::array<int, 7>{0, 7, 12, 16, 19, 24,
                                                      28}[static_cast<size_t>(n)]);
            if (bars.marker != 0)
                addNote(events, tick, 200, bars.marker);
        }
    }
    return file(480, {track(events)});
}
} // namespace

// Meters whose bar is cut into several segments keep the bar at every seam: the segment at
// place p of a bar of the remix is one from place p of the piece's bars. A pickup bar in a
// meter of its own is left out, and so are bars in a meter whose segments would differ.
TEST_F(RemixPieceTest, EveryMeterKeepsTheBarAtEverySeam)
{
    const struct
    {
        const char* name;
        std::vector<Bars> bars;
        bool pickup;
        int segmentsInBar, division;
        std::array<int, 2> signature;
    } cases[] = {
        {"9/8 in dotted quarters", {{9, 8, 8, 3}}, false, 3, 1280, {9, 3}},
        {"6/4 in halves", {{6, 4, 8, 2}}, false, 2, 640, {6, 2}},
        {"7/8 in eighths", {{7, 8, 6, 7}}, false, 7, 3840, {7, 3}},
        {"6/8 after a pickup bar", {{6, 8, 8, 1}}, true, 1, 640, {6, 3}},
        {"3/4 with two bars of 4/4 inside",
         {{3, 4, 4, 1}, {4, 4, 2, 2, 100}, {3, 4, 4, 1}},
         false,
         1,
         640,
         {3, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string piece = write("meter.mid", meters(c.bars, c.pickup));
        for (const char* seed : {"1", "2", "3"})
        {
            const RawPiece out = remix({piece, at("out.mid"), "6", seed});
            EXPECT_EQ(out.division, c.division);
            const auto signatures = metaEvents(out, 0x58);
            ASSERT_EQ(signatures.size(), 1U);
            EXPECT_EQ(signatures[0].data[0], c.signature[0]);
            EXPECT_EQ(signatures[0].data[1], c.signature[1]);
            EXPECT_EQ(signatures[0].data[3], 8) << "thirty-second notes a quarter";
            const auto notes = noteOns(out);
            ASSERT_FALSE(notes.empty());
            std::vector<int> struck(static_cast<size_t>(notes.back().tick / SEGMENT + 1), 0);
            for (const RawEvent& note : notes)
            {
                EXPECT_LT(note.tick % SEGMENT, 50) << "seed " << seed << ", tick " << note.tick;
                EXPECT_LT(note.data[0], 100 - 4) << "a note of a bar left out";
                ++struck[static_cast<size_t>(note.tick / SEGMENT)];
            }
            // Bars of 6 lie 6 x segmentsInBar segments: the run counts bars of the meter.
            EXPECT_LE(struck.size(), static_cast<size_t>(7 * c.segmentsInBar));
            for (size_t k = 0; k < struck.size(); ++k)
            {
                if (struck[k] != 0)
                {
                    EXPECT_EQ(struck[k], static_cast<int>(k) % c.segmentsInBar + 1)
                        << "seed " << seed << ", segment " << k;
                }
            }
        }
    }
}

// The pedal held through a half-bar whose second beat moves a semitone up: a remix lets go
// of the first chord where the harmony changes, as the pedal would be changed there, and
// no two notes a minor second, tritone or major seventh apart ring together longer than the
// jitter of their strikes.
TEST_F(RemixPieceTest, ThePedalHoldsNoNoteBeyondItsHarmony)
{
    std::vector<At> events;
    const int roots[] = {48, 53, 55, 50};
    for (std::uint32_t half = 0; half < 16; ++half)
    {
        const int root = roots[half % 4];
        events.push_back({half * 1920 + 10, bytes({0xB0, 64, 127})});
        for (const int step : {0, 4, 7})
        {
            addNote(events, half * 1920, 300, root + step);
            addNote(events, half * 1920 + 960, 300, root + 1 + step);
        }
        events.push_back({half * 1920 + 1900, bytes({0xB0, 64, 0})});
    }
    const std::string piece = write("pedal.mid", file(960, {track(events)}));
    for (const char* seed : {"1", "2", "3"})
    {
        const RawPiece out = remix({piece, at("out.mid"), "8", seed});
        struct Sounding
        {
            std::int64_t from, to;
            int pitch;
        };
        std::vector<Sounding> notes;
        std::vector<std::int64_t> struckAt(128, -1);
        for (const RawEvent& event : out.events)
        {
            const int kind = event.status & 0xF0;
            if (kind != 0x80 && kind != 0x90)
                continue;
            const int pitch = event.data[0];
            if (struckAt[static_cast<size_t>(pitch)] >= 0)
                notes.push_back({struckAt[static_cast<size_t>(pitch)], event.tick, pitch});
            struckAt[static_cast<size_t>(pitch)] =
                kind == 0x90 && event.data[1] > 0 ? event.tick : -1;
        }
        ASSERT_FALSE(notes.empty());
        for (const Sounding& a : notes)
            for (const Sounding& b : notes)
            {
                const int interval = std::abs(a.pitch - b.pitch) % 12;
                const bool harsh = interval == 1 || interval == 6 || interval == 11;
                EXPECT_FALSE(harsh && std::min(a.to, b.to) - std::max(a.from, b.from) >= 60)
                    << "seed " << seed << ": " << a.pitch << " and " << b.pitch << " at " << b.from;
            }
    }
}

// Sixteen half-bars that differ only in where a second note follows the first (100 ticks
// later for the first, 200 for the second, ...), three of C to one of G: the remix plays
// no half-bar three times running, alternates no two beyond twice, and over ten seeds uses
// most of them.
TEST_F(RemixPieceTest, NoLoopsAndTheWholePieceUsed)
{
    std::vector<At> events;
    for (std::uint32_t half = 0; half < 16; ++half)
    {
        const int root = half % 4 == 3 ? 43 : 48;
        addNote(events, half * 1920, 90, root);
        addNote(events, half * 1920 + 100 * (half + 1), 90, root + 12);
    }
    const std::string piece = write("loops.mid", file(960, {track(events)}));
    std::set<int> used;
    for (int seed = 1; seed <= 30; ++seed)
    {
        const auto notes = noteOns(remix({piece, at("out.mid"), "16", std::to_string(seed)}));
        // The half-bar of the piece each segment of the remix plays, from its two notes.
        std::map<std::int64_t, std::vector<std::int64_t>> struck;
        for (const RawEvent& note : notes)
            struck[note.tick / SEGMENT].push_back(note.tick);
        std::vector<int> played;
        for (const auto& [segment, ticks] : struck)
        {
            ASSERT_EQ(ticks.size(), 2U) << "seed " << seed << ", segment " << segment;
            played.push_back(static_cast<int>(std::lround(std::abs(ticks[1] - ticks[0]) / 100.0)) -
                             1);
            if (seed <= 10)
                used.insert(played.back());
        }
        for (size_t k = 2; k < played.size(); ++k)
            EXPECT_FALSE(played[k] == played[k - 1] && played[k] == played[k - 2])
                << "seed " << seed << ": " << played[k] << " three times at " << k;
        for (size_t k = 5; k < played.size(); ++k)
            EXPECT_FALSE(played[k] == played[k - 2] && played[k] == played[k - 4] &&
                         played[k - 1] == played[k - 3] && played[k - 1] == played[k - 5] &&
                         played[k] != played[k - 1])
                << "seed " << seed << ": " << played[k] << " and " << played[k - 1]
                << " alternate three times at " << k;
    }
    EXPECT_GE(used.size(), 10U) << "of 16 half-bars over ten remixes";
}
