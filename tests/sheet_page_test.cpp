// zavizov-sheet as a pianist reads the page: the sheet of a remix carries the remix's notes
// and meter for every kind of piece the remix takes; hands, dynamics, rhythm, registers and
// chord symbols measured over generated pieces and remixes of real ones; LilyPond
// engraving each without a warning and playing back the written notes.

#include "child_process.h"
#include "midi_fixture.h"
#include "sheet_lilypond.h"
#include "sheet_notation.h"
#include "sheet_run.h"

#include "corpus/segment_table.h"
#include "run/remix_run.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
using fixture::addNote;
using fixture::At;
using fixture::bytes;
using fixture::meta;

const std::string SOURCE = ZAVIZOV_SOURCE_DIR;
const std::string REAL = SOURCE + "/tests/data/real/";

struct Note
{
    double onset;
    int pitch;
    auto operator<=>(const Note&) const = default;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool save(const QString& path, const QByteArray& image)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(image) == image.size();
}

// The notes (onset in quarter notes, pitch) of a MIDI file, and its first time signature.
std::vector<Note> notesOf(const QByteArray& image, std::pair<int, int>* meter = nullptr,
                          double* quarterTicks = nullptr)
{
    juce::MemoryInputStream stream(image.constData(), static_cast<size_t>(image.size()), false);
    juce::MidiFile file;
    if (!file.readFrom(stream))
        return {};
    if (quarterTicks != nullptr)
        *quarterTicks = file.getTimeFormat();
    std::vector<Note> notes;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const juce::MidiMessageSequence::MidiEventHolder* event : *file.getTrack(t))
        {
            const juce::MidiMessage& m = event->message;
            if (m.isNoteOn())
                notes.push_back({m.getTimeStamp(), m.getNoteNumber()});
            else if (m.isTimeSignatureMetaEvent() && meter != nullptr && meter->first == 0)
                m.getTimeSignatureInfo(meter->first, meter->second);
        }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// A piece in `numerator`/`denominator` at 480 ticks to the quarter: one track per entry of
// `parts`, each (channel, notes as (tick, length, pitch)).
struct Part
{
    int channel;
    std::vector<std::array<int, 3>> notes;
};

QByteArray piece(int numerator, int denominator, const std::vector<Part>& parts, int format = 1)
{
    const int power = denominator == 8 ? 3 : denominator == 2 ? 1 : 2;
    std::vector<At> conductor = {{0, meta(0x58, {numerator, power, 24, 8})},
                                 {0, meta(0x51, {0x07, 0xA1, 0x20})}};
    if (format == 0)
    {
        for (const Part& part : parts)
            for (const auto& [tick, length, pitch] : part.notes)
                addNote(conductor, static_cast<std::uint32_t>(tick),
                        static_cast<std::uint32_t>(length), pitch, part.channel);
        return fixture::file(0, 480, {fixture::track(conductor)});
    }
    std::vector<QByteArray> tracks = {fixture::track(conductor)};
    for (const Part& part : parts)
    {
        std::vector<At> events;
        for (const auto& [tick, length, pitch] : part.notes)
            addNote(events, static_cast<std::uint32_t>(tick), static_cast<std::uint32_t>(length),
                    pitch, part.channel);
        tracks.push_back(fixture::track(events));
    }
    return fixture::file(480, tracks);
}

// `bars` bars of a figure repeated over the chords I IV V I: a bass note per bar and the
// figure's notes (ticks into the bar, length, semitones above the chord's root).
Part figure(int channel, int bars, int barTicks, int root,
            const std::vector<std::array<int, 3>>& notes, int from = 0)
{
    constexpr std::array<int, 4> ROOTS = {0, 5, 7, 0};
    Part part{channel, {}};
    for (int bar = from; bar < bars; ++bar)
        for (const auto& [at, length, above] : notes)
            part.notes.push_back(
                {bar * barTicks + at, length, root + ROOTS[static_cast<size_t>(bar % 4)] + above});
    return part;
}

// One chord, C E G C, struck at each bar of four.
QByteArray singleChord()
{
    Part chord{0, {}};
    for (int bar = 0; bar < 4; ++bar)
        for (const int pitch : {48, 55, 64, 72})
            chord.notes.push_back({bar * 1920, 1800, pitch});
    return piece(4, 4, {chord});
}

// The kinds of piece people bring, each small: what makes it hard is its shape.
std::vector<std::pair<std::string, QByteArray>> kindsOfPiece()
{
    std::vector<std::pair<std::string, QByteArray>> kinds;
    kinds.push_back({"melody only",
                     piece(4, 4,
                           {figure(0, 8, 1920, 72,
                                   {{0, 480, 0}, {480, 240, 2}, {720, 240, 4}, {960, 960, 7}})})});
    Part drums{9, {}};
    for (int beat = 0; beat < 16; ++beat)
        drums.notes.push_back({beat * 480, 120, beat % 2 == 0 ? 36 : 38});
    kinds.push_back(
        {"band with a drum intro",
         piece(4, 4,
               {drums, figure(0, 10, 1920, 60, {{0, 900, 0}, {0, 900, 4}, {960, 900, 7}}, 2),
                figure(1, 10, 1920, 36, {{0, 1800, 0}}, 2)})});
    Part game = figure(0, 12, 1920, 64, {{0, 240, 0}, {240, 240, 7}, {480, 480, 12}});
    std::erase_if(game.notes, [](const std::array<int, 3>& n)
                  { return (n[0] / 1920) % 6 >= 2 && (n[0] / 1920) % 6 <= 4; });
    kinds.push_back({"game music with silences", piece(4, 4, {game})});
    kinds.push_back(
        {"waltz", piece(3, 4,
                        {figure(0, 8, 1440, 48, {{0, 480, 0}}),
                         figure(0, 8, 1440, 60,
                                {{480, 480, 4}, {480, 480, 7}, {960, 480, 4}, {960, 480, 7}}),
                         figure(0, 8, 1440, 72, {{0, 960, 4}, {960, 480, 7}})})});
    kinds.push_back(
        {"format 0", piece(4, 4,
                           {figure(0, 8, 1920, 67, {{0, 480, 0}, {480, 480, 5}, {960, 960, 4}}),
                            figure(1, 8, 1920, 43, {{0, 1920, 0}})},
                           0)});
    kinds.push_back({"a single chord", singleChord()});
    kinds.push_back(
        {"jig in 6/8",
         piece(6, 8,
               {figure(0, 8, 1440, 69,
                       {{0, 480, 0}, {240, 240, 2}, {480, 240, 4}, {720, 480, 7}, {1200, 240, 4}}),
                figure(0, 8, 1440, 45, {{0, 720, 0}, {720, 720, 7}})})});
    kinds.push_back(
        {"3/8",
         piece(3, 8, {figure(0, 12, 720, 62, {{0, 240, 0}, {240, 240, 4}, {480, 240, 7}})})});
    kinds.push_back(
        {"rag in 2/4",
         piece(2, 4,
               {figure(0, 12, 960, 72, {{0, 120, 0}, {120, 240, 4}, {360, 120, 7}, {480, 480, 12}}),
                figure(0, 12, 960, 43, {{0, 240, 0}, {480, 240, 12}, {480, 240, 16}})})});
    return kinds;
}

// Runs LilyPond on `score` in `dir`: its log, or nothing when it fails; its MIDI file's
// notes in `played` (onset in quarter notes).
std::optional<QByteArray> engrave(const QTemporaryDir& dir, const QByteArray& score,
                                  std::vector<std::pair<double, int>>* played = nullptr)
{
    const QString lilypond = QStandardPaths::findExecutable(QStringLiteral("lilypond"));
    const QString source = dir.filePath(QStringLiteral("page.ly"));
    if (!save(source, score))
        return std::nullopt;
    const ChildOutcome outcome =
        runChild(lilypond.toLocal8Bit().constData(),
                 {"-dno-point-and-click", "-dmidi-extension=mid", "-o",
                  dir.filePath(QStringLiteral("page")).toStdString(), source.toStdString()});
    if (outcome.status != 0)
        return std::nullopt;
    if (played != nullptr)
    {
        played->clear();
        double quarter = 384;
        for (const Note& note :
             notesOf(contents(dir.filePath(QStringLiteral("page.mid"))), nullptr, &quarter))
            played->push_back({note.onset / quarter, note.pitch});
    }
    return outcome.out + outcome.err;
}

std::vector<std::pair<double, int>> writtenOnsets(const Sheet& sheet)
{
    std::vector<std::pair<double, int>> notes;
    for (const WrittenNote& note : sheet.notes)
        notes.push_back({static_cast<double>(note.onset) / BEAT, note.pitch});
    std::sort(notes.begin(), notes.end());
    return notes;
}

// Tuplets opened inside a tuplet in LilyPond text.
int nestedTuplets(const std::string& text)
{
    int nested = 0;
    std::vector<bool> open; // per brace: a tuplet's
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text.compare(i, 8, "\\tuplet ") == 0)
        {
            nested += std::count(open.begin(), open.end(), true) > 0 ? 1 : 0;
            i = text.find('{', i);
            open.push_back(true);
        }
        else if (text[i] == '{')
            open.push_back(false);
        else if (text[i] == '}' && !open.empty())
            open.pop_back();
    }
    return nested;
}

// What the measures of the page come to for one piece.
struct Measures
{
    int chords = 0;       // notes of one staff struck together
    int wideUnrolled = 0; // of them wider than a tenth and not rolled
    int rolled = 0;
    int dynamicMarks = 0;  // levels, not hairpins
    int shortMarks = 0;    // a level mark less than a bar after the one before
    int ledgerBeyond = 0;  // notes on more than three ledger lines where they are shown
    int crowdedHalves = 0; // half-bars with more than one chord symbol
    int nested = 0;        // tuplets inside tuplets
    double bars = 0;
};

Measures measure(const Sheet& sheet)
{
    Measures m;
    std::map<std::pair<int, int>, std::vector<const WrittenNote*>> struck;
    for (const WrittenNote& note : sheet.notes)
        struck[{note.onset, note.staff}].push_back(&note);
    for (const auto& [where, notes] : struck)
    {
        if (notes.size() < 2)
            continue;
        ++m.chords;
        int low = 999, high = -999;
        bool rolled = false;
        for (const WrittenNote* note : notes)
        {
            low = std::min(low, note->pitch);
            high = std::max(high, note->pitch);
            rolled = rolled || note->rolled;
        }
        m.rolled += rolled ? 1 : 0;
        m.wideUnrolled += high - low > HAND_SPAN && !rolled ? 1 : 0;
    }
    int lastLevel = -1;
    for (const DynamicMark& mark : sheet.dynamics)
    {
        if (mark.text == "<" || mark.text == ">")
            continue;
        ++m.dynamicMarks;
        if (lastLevel >= 0 && mark.at - lastLevel < sheet.meter.barTicks())
            ++m.shortMarks;
        lastLevel = mark.at;
    }
    const auto registers = registersOf(sheet);
    for (const WrittenNote& note : sheet.notes)
    {
        const StaffRegister shown =
            shownAt(registers[static_cast<size_t>(note.staff)], note.onset, note.staff);
        m.ledgerBeyond += ledgerLines(note.spelling.step, shown) > 3 ? 1 : 0;
    }
    // Chord symbols per half of a bar of the meter.
    const int halfBar = sheet.meter.barTicks() / 2;
    std::map<int, int> symbols;
    for (size_t h = 0; h < sheet.halfBars.size(); ++h)
        if (sheet.halfBars[h].shownChord)
            ++symbols[(static_cast<int>(h) * sheet.halfBarTicks + sheet.halfBars[h].shownAt) /
                      std::max(1, halfBar)];
    for (const auto& [half, count] : symbols)
        m.crowdedHalves += count > 1 ? 1 : 0;
    m.nested =
        nestedTuplets(lilypondScore(sheet, QStringLiteral("t"), QStringLiteral("s")).toStdString());
    m.bars = static_cast<double>(sheet.endTicks()) / sheet.meter.barTicks();
    return m;
}

std::optional<RunGrid> remixGrid(const std::string& path, std::int32_t Nbeats, std::uint32_t seed,
                                 OwnPiece& own)
{
    RunChoices choices;
    const RemixRequest request{{path.c_str()}, nullptr, false, false,
                               std::nullopt,   nullptr, Nbeats};
    if (prepareRemix(request, own, choices))
        return std::nullopt;
    return walkRun(Nbeats, seed, &own, choices, RemixWalk{});
}

class SheetPageTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    std::string at(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
};

// The real pieces measured: a waltz, a minor tutor piece, a boogie with a tempo map, game
// music with silences, two piano parts with drums.
const std::vector<std::string> REAL_PIECES = {"lavenders_blue.mid", "scarborough_fair.mid",
                                              "be_sharp_boogie.mid", "amazing_grace.mid",
                                              "say_what.mid"};
} // namespace

TEST_F(SheetPageTest, RemixSheetCarriesTheRemixsNotesAndMeterForEveryKindOfPiece)
{
    const bool lilypond = !QStandardPaths::findExecutable(QStringLiteral("lilypond")).isEmpty();
    std::vector<std::pair<std::string, std::string>> pieces; // name, path
    for (const auto& [name, image] : kindsOfPiece())
    {
        const QString path =
            dir.filePath(QString::fromStdString(name).replace(' ', '_').replace('/', '-') + ".mid");
        ASSERT_TRUE(save(path, image));
        pieces.push_back({name, path.toStdString()});
    }
    for (const char* real : {"amazing_grace.mid", "greensleeves.mid", "no_work_song.mid"})
        pieces.push_back({real, REAL + real});
    pieces.push_back({"silent half-bars", SOURCE + "/tests/data/pieces/minor_flats.mid"});
    for (const auto& [name, path] : pieces)
        for (const char* seed : {"1", "2"})
        {
            SCOPED_TRACE(name + ", seed " + seed);
            const ChildOutcome remix =
                runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", path, at("remix.mid"), "16", seed});
            ASSERT_EQ(remix.status, 0) << remix.err.constData();
            std::pair<int, int> meter{0, 0};
            double remixTicks = 0;
            const std::vector<Note> remixNotes =
                notesOf(contents(dir.filePath(QStringLiteral("remix.mid"))), &meter, &remixTicks);
            for (const char* out : {"page.ly", "played.mid"})
            {
                const ChildOutcome sheet =
                    runChild(ZAVIZOV_SHEET_PROGRAM,
                             {"-q", "--remix", "--humanised", path, at(out), "16", seed});
                ASSERT_EQ(sheet.status, 0) << sheet.err.constData();
            }
            // The sheet's run is the remix's: the same notes where the remix plays them.
            EXPECT_EQ(notesOf(contents(dir.filePath(QStringLiteral("played.mid")))), remixNotes);
            // In the remix's own meter.
            const QByteArray score = contents(dir.filePath(QStringLiteral("page.ly")));
            const std::string time =
                "\\time " + std::to_string(meter.first) + "/" + std::to_string(meter.second);
            EXPECT_TRUE(score.contains(time.c_str())) << time;
            if (!lilypond)
                continue;
            QTemporaryDir engraving;
            const std::optional<QByteArray> log = engrave(engraving, score);
            ASSERT_TRUE(log.has_value());
            EXPECT_FALSE(log->toLower().contains("warning")) << log->constData();
        }
    if (!lilypond)
        GTEST_SKIP() << "lilypond is not installed: the pages were written, not engraved";
}

TEST_F(SheetPageTest, GridOfARemixIsTheRemixsNotesBeforeTheirJitter)
{
    for (const std::string& name : {std::string("lavenders_blue.mid"), std::string("say_what.mid")})
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(
            runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", REAL + name, at("remix.mid"), "40", "3"}).status,
            0);
        const std::vector<Note> remix =
            notesOf(contents(dir.filePath(QStringLiteral("remix.mid"))));
        OwnPiece own;
        const std::optional<RunGrid> grid = remixGrid(REAL + name, 40, 3, own);
        ASSERT_TRUE(grid.has_value());
        ASSERT_EQ(grid->notes.size(), remix.size());
        // Each of the remix's notes lies 0 to 49 ticks after a grid note of its key.
        std::multimap<int, double> onGrid;
        for (const GridNote& note : grid->notes)
            onGrid.insert({note.pitch, note.onset});
        int matched = 0;
        for (const Note& note : remix)
        {
            auto [from, to] = onGrid.equal_range(note.pitch);
            for (auto it = from; it != to; ++it)
                if (note.onset - it->second >= -1e-6 && note.onset - it->second < 50)
                {
                    ++matched;
                    onGrid.erase(it);
                    break;
                }
        }
        EXPECT_EQ(matched, static_cast<int>(remix.size()));
    }
}

TEST_F(SheetPageTest, MeasuresOfThePageOverGeneratedPiecesAndRemixes)
{
    std::vector<std::pair<std::string, Sheet>> sheets;
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
    {
        const std::optional<RunGrid> grid = walkRun(100, seed, nullptr);
        ASSERT_TRUE(grid.has_value());
        sheets.push_back({"seed " + std::to_string(seed), writeSheet(*grid)});
    }
    for (const std::string& name : REAL_PIECES)
    {
        OwnPiece own;
        std::optional<RunGrid> grid = remixGrid(REAL + name, 100, 1, own);
        if (!grid)
            grid = remixGrid(REAL + name, 24, 1, own);
        ASSERT_TRUE(grid.has_value()) << name;
        sheets.push_back({name, writeSheet(*grid)});
    }
    Measures all;
    for (const auto& [name, sheet] : sheets)
    {
        SCOPED_TRACE(name);
        const Measures m = measure(sheet);
        EXPECT_EQ(m.wideUnrolled, 0);
        EXPECT_LT(m.rolled * 50, std::max(m.chords, 1));
        EXPECT_LE(m.dynamicMarks * 8, 2 * m.bars + 8);
        EXPECT_EQ(m.shortMarks, 0);
        EXPECT_EQ(m.ledgerBeyond, 0);
        EXPECT_EQ(m.crowdedHalves, 0);
        EXPECT_EQ(m.nested, 0);
        all.dynamicMarks += m.dynamicMarks;
        all.bars += m.bars;
    }
    // At most two marks every eight bars on average.
    EXPECT_LE(all.dynamicMarks * 8, 2 * all.bars);
}

TEST_F(SheetPageTest, LilyPondEngravesTheMeasuredPiecesWithoutWarningsAndPlaysTheWrittenNotes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("lilypond")).isEmpty())
        GTEST_SKIP() << "lilypond is not installed (tools/bootstrap installs it)";
    // The measured seeds and pieces, a few bars of each: LilyPond takes about a second a
    // page, and what it warns of lies in any few bars as in a hundred.
    std::vector<std::pair<std::string, Sheet>> sheets;
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
        sheets.push_back({"seed " + std::to_string(seed), writeSheet(*walkRun(12, seed, nullptr))});
    for (const std::string& name : REAL_PIECES)
    {
        OwnPiece own;
        const std::optional<RunGrid> grid = remixGrid(REAL + name, 12, 1, own);
        ASSERT_TRUE(grid.has_value()) << name;
        sheets.push_back({name, writeSheet(*grid)});
    }
    for (const auto& [name, sheet] : sheets)
    {
        SCOPED_TRACE(name);
        std::vector<std::pair<double, int>> played;
        const std::optional<QByteArray> log = engrave(
            dir, lilypondScore(sheet, QStringLiteral("Piece"), QStringLiteral("seed")), &played);
        ASSERT_TRUE(log.has_value());
        EXPECT_FALSE(log->toLower().contains("warning")) << log->constData();
        const std::vector<std::pair<double, int>> written = writtenOnsets(sheet);
        ASSERT_EQ(played.size(), written.size());
        for (size_t i = 0; i < played.size(); ++i)
        {
            EXPECT_NEAR(played[i].first, written[i].first, 1e-3);
            EXPECT_EQ(played[i].second, written[i].second);
        }
    }
}

TEST_F(SheetPageTest, ValuesAreGroupedByTheBeat)
{
    struct Case
    {
        int numerator;
        int denominator;
        std::vector<std::array<int, 2>> notes; // start and end in ticks into the half-bar
        int halfBarTicks;
        const char* written;
    };
    const Case cases[] = {
        // A dotted quarter reads at once; the rest after it is the beat's.
        {4, 4, {{0, 1440}}, 1920, "c'4. r8 "},
        // Rests are grouped by the beat, never across it.
        {4, 4, {{0, 240}}, 1920, "c'16 r16 r8 r4 "},
        {4, 4, {{720, 960}}, 1920, "r8. c'16 r4 "},
        // Across the middle of a 4/4 bar a note is tied, not one half note.
        {4, 4, {{960, 2880}}, 3840, "r4 c'4~ c'4 r4 "},
        // In 3/4 the half-bar is the bar: a half rest only from the first beat.
        {3, 4, {{0, 960}}, 2880, "c'4 r4 r4 "},
        {3, 4, {{1920, 2880}}, 2880, "r2 c'4 "},
        {3, 4, {{960, 1920}}, 2880, "r4 c'4 r4 "},
        // 6/8 by its dotted beats: the quarter-eighth figure and a dotted half.
        {6, 8, {{0, 960}, {960, 1440}, {1440, 2880}}, 2880, "c'4 c'8 c'4. "},
        {6, 8, {{480, 2880}}, 2880, "r8 c'4~ c'4. "},
        // 3/8: one dotted beat to the bar, its eighths shown.
        {3, 8, {{0, 480}}, 1440, "c'8 r8 r8 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        std::vector<WrittenNote> notes;
        for (const auto& [start, end] : c.notes)
            notes.push_back({start, end - start, 60, Spelling{28, 0}, 64, 0});
        const SheetMeter meter{c.numerator, c.denominator};
        WrittenHalfBar half;
        half.tripletBeats.assign(static_cast<size_t>(c.halfBarTicks / meter.beatTicks()), false);
        std::string text;
        for (const WrittenValue& value :
             voiceValues(voicesOf(notes, c.halfBarTicks)[0], 0, half, false, meter))
            text += value.text + (value.tie ? "~ " : " ");
        EXPECT_EQ(text, c.written);
    }
}

TEST_F(SheetPageTest, DynamicsMarkSettledLevelsAndGradualChanges)
{
    // Half-bars of four notes at these velocities: a wobble of one half-bar, a level that
    // settles, and a slow rise.
    struct Case
    {
        const char* what;
        std::vector<int> velocities;
        std::vector<std::string> marks;
    };
    const Case cases[] = {
        {"steady with a one half-bar wobble", {45, 45, 45, 45, 70, 45, 45, 45, 45, 45}, {"p"}},
        {"a settled change", {45, 45, 45, 45, 45, 45, 85, 85, 85, 85, 85, 85, 85}, {"p", "f"}},
        {"a slow rise",
         {35, 35, 35, 35, 41, 47, 53, 59, 65, 71, 77, 83, 90, 90, 90, 90, 90, 90},
         {"pp", "<", "f"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunGrid grid;
        for (size_t h = 0; h < c.velocities.size(); ++h)
        {
            const auto start = static_cast<std::int32_t>(h) * SEGMENT_TICKS;
            grid.segments.push_back({start, QStringLiteral("C"), 0});
            for (int beat = 0; beat < 4; ++beat)
                grid.notes.push_back({static_cast<double>(start + beat * 480), 72, 400,
                                      c.velocities[h], static_cast<int>(h)});
        }
        std::vector<std::string> marks;
        for (const DynamicMark& mark : writeSheet(grid).dynamics)
            marks.push_back(mark.text);
        EXPECT_EQ(marks, c.marks);
    }
}

TEST_F(SheetPageTest, HighAndLowPassagesTakeOctaveSignsAndTheLeftHandChangesClef)
{
    struct Case
    {
        const char* what;
        int pitch; // a half-bar of it, alone in its hand, after a half-bar at home
        int staff;
        StaffRegister shown;
    };
    const Case cases[] = {
        {"right hand high", 98, 0, {true, 1}},
        {"right hand very high", 110, 0, {true, 2}},
        {"right hand on the staff", 76, 0, {true, 0}},
        {"left hand in the tenor range", 72, 1, {true, 0}},
        {"left hand very low", 24, 1, {false, -1}},
        {"left hand a little low", 36, 1, {false, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Sheet sheet;
        sheet.halfBars.resize(3);
        const int home = c.staff == 0 ? 72 : 48;
        sheet.notes.push_back({0, 960, home, Spelling{home / 12 * 7 - 7, 0}, 64, c.staff});
        // C of the case's octave: naturalPitch(step) is 12 * (step / 7 + 1).
        const int step = (c.pitch / 12 - 1) * 7;
        sheet.notes.push_back({1920, 960, c.pitch / 12 * 12, Spelling{step, 0}, 64, c.staff});
        const auto registers = registersOf(sheet);
        const auto& mine = registers[static_cast<size_t>(c.staff)];
        // The half-bar at home, then the case's from its first beat on.
        EXPECT_EQ(shownAt(mine, 0, c.staff), (StaffRegister{c.staff == 0, 0}));
        EXPECT_EQ(shownAt(mine, 1920, c.staff), c.shown);
        EXPECT_EQ(shownAt(mine, 1919, c.staff), (StaffRegister{c.staff == 0, 0}));
        EXPECT_LE(ledgerLines(step, c.shown), 3);
    }
}

TEST_F(SheetPageTest, WideChordsAreSharedThenThinnedThenRolled)
{
    struct Case
    {
        const char* what;
        std::vector<int> pitches;
        std::vector<int> heldRight; // what the right hand still holds
        size_t leftCount;
        bool rolled;
        std::vector<size_t> doublings;
    };
    const Case cases[] = {
        {"a close chord stays by register", {48, 52, 60, 64, 67}, {}, 2, false, {}},
        {"a low chord too wide for the left hand gives a note to the right",
         {36, 43, 55, 60, 64},
         {},
         2,
         false,
         {}},
        {"the right hand holds a high note, so the left takes the chord's middle",
         {48, 55, 62},
         {79},
         3,
         false,
         {}},
        {"a chord under its tune an octave too wide: the inner doubling goes",
         {40, 56, 59, 64, 71, 76},
         {},
         2,
         true,
         {2}},
        {"a bass octave and fifth under a high tune: the lower octave goes",
         {33, 45, 52, 81},
         {},
         3,
         true,
         {0}},
        {"four octaves of one note and its third: the lowest octave goes",
         {36, 48, 60, 64, 72, 84},
         {},
         2,
         true,
         {0}},
        {"three notes two octaves apart, no doubling: rolled", {36, 62, 88}, {}, 1, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const HandSplit split =
            splitHands(c.pitches, MIDDLE_C, std::array<std::vector<int>, 2>{c.heldRight, {}});
        EXPECT_EQ(split.leftCount, c.leftCount);
        EXPECT_EQ(split.leftRolled || split.rightRolled, c.rolled);
        EXPECT_EQ(doublingsToDrop(c.pitches, MIDDLE_C, {{c.heldRight, {}}}), c.doublings);
    }
}
