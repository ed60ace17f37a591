// zavizov-sheet: the walk's grid against zavizov's own file, the notation written from it
// (keys, spelling, hands, the grid), LilyPond engraving it, the DAW file, and the program.

#include "child_process.h"
#include "sheet_daw_midi.h"
#include "sheet_lilypond.h"
#include "sheet_musicxml.h"
#include "sheet_notation.h"
#include "sheet_run.h"

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "perform/performed_sequence.h"
#include "random/random.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;
const std::string PIECES = SOURCE + "/tests/data/pieces/";

struct Note
{
    double onset;
    int pitch;
    double duration;
    // The defaulted comparison orders by onset, then pitch, then duration, in member order. That
    // order drives the sorts below and makes two sorted vectors comparable with EXPECT_EQ.
    auto operator<=>(const Note&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print a Note in failure messages instead
// of raw bytes.
void PrintTo(const Note& note, std::ostream* out)
{
    *out << "{pitch " << note.pitch << " at " << note.onset << " for " << note.duration << "}";
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty array, so the later comparisons fail cleanly
    // rather than the test crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every note of every track of a MIDI file image, times scaled by `scale`, sorted.
std::vector<Note> notesOf(const QByteArray& image, double scale = 1.0,
                          std::vector<int>* velocities = nullptr)
{
    // The final false asks JUCE not to copy the data, so `image` must outlive the stream; it does,
    // since both live only in this call.
    juce::MemoryInputStream stream(image.constData(), static_cast<size_t>(image.size()), false);
    juce::MidiFile file;
    if (!file.readFrom(stream))
        return {};
    std::vector<Note> notes;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        // The track is copied so that updateMatchedPairs can link each note-on to its note-off
        // without touching the file's own sequence. A note-on left without a partner is skipped
        // below.
        juce::MidiMessageSequence track(*file.getTrack(t));
        track.updateMatchedPairs();
        for (const juce::MidiMessageSequence::MidiEventHolder* event : track)
            if (event->message.isNoteOn() && event->noteOffObject != nullptr)
            {
                // JUCE's readFrom leaves time stamps in file ticks, so `scale` is what turns
                // another program's tick rate into this code's ticks.
                const double onset = event->message.getTimeStamp();
                notes.push_back({onset * scale, event->message.getNoteNumber(),
                                 (event->noteOffObject->message.getTimeStamp() - onset) * scale});
                if (velocities != nullptr)
                    velocities->push_back(event->message.getVelocity());
            }
    }
    // Sorting makes the result independent of track order and of how events interleave, so files
    // written by different programs compare equal when they hold the same notes.
    std::sort(notes.begin(), notes.end());
    return notes;
}

// The sheet's written notes are put into the same sorted Note form as notesOf, so a rendered MIDI
// file can be compared with them directly.
std::vector<Note> writtenNotes(const Sheet& sheet)
{
    std::vector<Note> notes;
    for (const WrittenNote& note : sheet.notes)
        notes.push_back(
            {static_cast<double>(note.onset), note.pitch, static_cast<double>(note.duration)});
    std::sort(notes.begin(), notes.end());
    return notes;
}

RunGrid walked(std::int32_t Nbeats, std::uint32_t seed, const RunChoices& choices = {})
{
    const std::optional<RunGrid> grid = walkRun(Nbeats, seed, nullptr, choices);
    EXPECT_TRUE(grid.has_value());
    // On a failed walk the failure is recorded and an empty grid is returned, so the calling test
    // goes on and fails at its own checks.
    return grid ? *grid : RunGrid{};
}

// The built-in piece itself, segment after segment, as a grid without transposition.
RunGrid shippedPiece()
{
    // The zero-beat walk serves only as a base carrying the run's other settings; the segments and
    // notes built below are appended to whatever it holds.
    RunGrid grid = walked(0, 1);
    grid.transposition = 0;
    const std::optional<Corpus> corpus = builtInCorpus();
    EXPECT_TRUE(corpus.has_value());
    if (!corpus)
        return grid;
    Generator built = makeGenerator(*corpus, 1);
    std::map<QString, int> seen;
    for (const QString& label : built.labels)
    {
        const int segment = static_cast<int>(grid.segments.size());
        // The count per label gives the variant index in order of appearance: the first time a
        // label comes up it takes variant 0, the second time variant 1, and so on.
        const int index = seen[label]++;
        // Segments sit back to back, so segment 3 starts at 3 × SEGMENT_TICKS, and each note's
        // offset is added to that start.
        const std::int32_t start = segment * SEGMENT_TICKS;
        grid.segments.push_back({start, label, index});
        // Held by name: a range over an element of the temporary list would dangle.
        const QList<Variant> variants = built.segments.entries.value(label);
        for (const NoteRecord& note : variants[index])
            grid.notes.push_back(
                {start + note.offset, note.pitch, note.duration, note.velocity, segment});
    }
    return grid;
}

class SheetTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    // Gives a path inside the fixture's temporary directory, which QTemporaryDir removes when the
    // fixture is destroyed.
    std::string at(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
};
} // namespace

TEST_F(SheetTest, GridNotesPlusTheirJitterAreZavizovsNotes)
{
    for (const std::uint32_t seed : {1u, 4242u, 2147483647u})
    {
        SCOPED_TRACE(seed);
        // Each pass overwrites the same output path, and the notes are read before the next seed
        // runs. Per the check below, 30 as the count gives 60 segments, two per bar, so each
        // segment is a half-bar.
        const std::string path = at("zavizov.mid");
        ASSERT_EQ(runChild(ZAVIZOV_PROGRAM, {path, "30", std::to_string(seed)}).status, 0);
        std::vector<int> velocities;
        const std::vector<Note> zavizovs = notesOf(contents(QString::fromStdString(path)), 1.0);

        std::vector<int> jitterDraws;
        RunChoices choices;
        // No label of the built-in piece has 50 variants or followers, so draws modulo 50
        // are the jitters.
        choices.drawObserver = [&jitterDraws](int modulus, int value)
        {
            if (modulus == 50)
                jitterDraws.push_back(value);
        };
        // The walk is run in-process with the same count and seed as the child program, so its
        // draws should replay the same choices.
        const RunGrid grid = walked(30, seed, choices);
        // One jitter draw per grid note is expected, and the pairing by index assumes the draws
        // happen in the grid's note order.
        ASSERT_EQ(grid.notes.size(), jitterDraws.size());
        ASSERT_EQ(grid.segments.size(), 60u);
        std::vector<Note> expected;
        for (size_t i = 0; i < grid.notes.size(); ++i)
            expected.push_back({grid.notes[i].onset + jitterDraws[i], grid.notes[i].pitch,
                                grid.notes[i].duration});
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(expected.size(), zavizovs.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(expected[i].onset, zavizovs[i].onset);
            EXPECT_EQ(expected[i].pitch, zavizovs[i].pitch);
            // A key struck again while it sounds is released early, and its note-offs pair
            // up in time order: only a note overlapped by another strike of its key may come
            // out shorter.
            if (zavizovs[i].duration != expected[i].duration)
            {
                EXPECT_LT(zavizovs[i].duration, expected[i].duration);
                const Note& mine = expected[i];
                EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                        [&](const Note& n)
                                        {
                                            // The test is for overlap between half-open spans. A
                                            // note at 0 lasting 480 and one at 240 overlap, since
                                            // 240 < 480 and 0 < 240 + duration; a note starting at
                                            // exactly 480 does not.
                                            return &n != &mine && n.pitch == mine.pitch &&
                                                   n.onset < mine.onset + mine.duration &&
                                                   mine.onset < n.onset + n.duration;
                                        }))
                    << "pitch " << mine.pitch << " at " << mine.onset;
            }
        }
        for (size_t s = 0; s < grid.segments.size(); ++s)
            EXPECT_EQ(grid.segments[s].start, static_cast<std::int32_t>(s) * SEGMENT_TICKS);
    }
}

TEST_F(SheetTest, KeySignatureAndSpellingForEveryTransposition)
{
    // The C major scale, then the piece's chromatic tones (C# of A, F# of D, G# of E,
    // Ab of Fm, Bb of Gm, Eb of Fm7), as each transposition writes them.
    struct Case
    {
        int transposition;
        int fifths;
        const char* scale;
        const char* chromatic;
    };
    const Case cases[] = {
        {-4, -4, "Ab Bb C Db Eb F G", "A D E Fb Gb Cb"},
        {-3, 3, "A B C# D E F# G#", "A# D# E# F G C"},
        {-2, -2, "Bb C D Eb F G A", "B E F# Gb Ab Db"},
        {-1, 5, "B C# D# E F# G# A#", "B# E# F## G A D"},
        {0, 0, "C D E F G A B", "C# F# G# Ab Bb Eb"},
        {1, -5, "Db Eb F Gb Ab Bb C", "D G A Bbb Cb Fb"},
        {2, 2, "D E F# G A B C#", "D# G# A# Bb C F"},
        {3, -3, "Eb F G Ab Bb C D", "E A B Cb Db Gb"},
        {4, 4, "E F# G# A B C# D#", "E# A# B# C D G"},
        {5, -1, "F G A Bb C D E", "F# B C# Db Eb Ab"},
        {6, 6, "F# G# A# B C# D# E#", "F## B# C## D E A"},
        {7, 1, "G A B C D E F#", "G# C# D# Eb F Bb"},
    };
    const auto name = [](Spelling s)
    {
        // The step taken modulo 7, made non-negative, picks the letter; for example step 28 gives
        // 0, so C, and step 34 gives 6, so B. Each unit of alter adds one sharp or flat sign.
        std::string text(1, "CDEFGAB"[((s.step % 7) + 7) % 7]);
        text += s.alter >= 0 ? std::string(static_cast<size_t>(s.alter), '#')
                             : std::string(static_cast<size_t>(-s.alter), 'b');
        return text;
    };
    const auto names = [&](const std::vector<Spelling>& spellings)
    {
        std::string text;
        for (const Spelling& s : spellings)
        {
            if (!text.empty())
                text += ' ';
            text += name(s);
        }
        return text;
    };
    // Steps 28 through 34 with no alteration name C through B under the lambda above, which makes
    // this the C major scale.
    const std::vector<Spelling> scale = {{28, 0}, {29, 0}, {30, 0}, {31, 0},
                                         {32, 0}, {33, 0}, {34, 0}};
    const std::vector<Spelling> chromatic = {{28, 1},  {31, 1},  {32, 1},
                                             {33, -1}, {34, -1}, {30, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.transposition);
        // The fifths count is the key signature for the transposition: positive for sharps,
        // negative for flats, as the spelled scales in the table confirm.
        EXPECT_EQ(keyFifths(c.transposition), c.fifths);
        std::vector<Spelling> movedScale, movedChromatic;
        for (const Spelling& s : scale)
        {
            movedScale.push_back(transposeSpelling(s, c.transposition));
            // Whatever spelling is chosen, the sounding pitch must move by exactly the
            // transposition in semitones.
            EXPECT_EQ(spelledPitch(movedScale.back()), spelledPitch(s) + c.transposition);
        }
        for (const Spelling& s : chromatic)
            movedChromatic.push_back(transposeSpelling(s, c.transposition));
        EXPECT_EQ(names(movedScale), c.scale);
        EXPECT_EQ(names(movedChromatic), c.chromatic);
    }
}

TEST_F(SheetTest, ChordSymbolsFromTheLabelsOfBothKinds)
{
    struct Case
    {
        const char* label;
        int transposition;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"Cph", 0, "C", "C"},
        {"Gp7h", 0, "G7", "G7"},
        {"CG", 0, "C/G", "G7"},
        {"CtoDm", 2, "D", "Em"},
        {"G#xh", -4, "Edim7", "Edim7"},
        {"Bx", 7, "F#m7b5", "F#m7b5"},
        {"Fmxh", -1, "Em7", "Em7"},
        {"Cs", 5, "Fsus4", "F"},
        {"CA", -3, "A", "F#"},
        // The names zavizov-label gives a user's piece.
        {"Bbmaj7", 0, "Bbmaj7", "Bbmaj7"},
        {"F#m7b5", 0, "F#m7b5", "F#m7b5"},
        {"EbtoAb", 2, "F", "Bb"},
        {"rest", 0, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        RunGrid grid;
        grid.transposition = c.transposition;
        grid.segments.push_back({0, QString::fromLatin1(c.label), 0});
        // A one-segment grid with no notes is enough here, since the chord symbols come from the
        // label and transposition alone.
        const Sheet sheet = writeSheet(grid);
        const auto& chords = sheet.halfBars.at(0).chords;
        // Each half-bar holds two optional chord slots. An empty slot prints as an empty string,
        // which is what a "rest" label expects in both.
        EXPECT_EQ(chords[0] ? chordText(*chords[0]) : "", c.first);
        EXPECT_EQ(chords[1] ? chordText(*chords[1]) : "", c.second);
    }
}

// A form's walk follows its plan, not the label draws the sheet records: the chord symbols
// must still name what each half-bar plays.
TEST_F(SheetTest, FormedRunNamesEachHalfBarByThePlanItPlays)
{
    for (const std::uint32_t seed : {3u, 7u})
    {
        FormedRun formed;
        RunChoices choices;
        choices.form = &formed;
        const RunGrid grid = walked(24, seed, choices);
        ASSERT_FALSE(formed.plan.labels.isEmpty());
        // The walk must produce exactly one segment per planned label, and each segment carries
        // that label, not one from a separate draw.
        ASSERT_EQ(grid.segments.size(), static_cast<std::size_t>(formed.plan.labels.size()));
        for (std::size_t i = 0; i < grid.segments.size(); ++i)
            EXPECT_EQ(grid.segments[i].label, formed.plan.labels[static_cast<qsizetype>(i)])
                << "seed " << seed << ", half-bar " << i;
    }
}

TEST_F(SheetTest, WrittenNotesAreOnTheGridAndOnlyUnsplittableChordsSpanBeyondATenth)
{
    // Pieces are paired with their names so SCOPED_TRACE can say which one failed; the built-in
    // piece is tested alongside three seeded walks.
    std::vector<std::pair<std::string, RunGrid>> pieces = {{"shipped piece", shippedPiece()}};
    for (const std::uint32_t seed : {5u, 77u, 123456u})
        pieces.push_back({"seed " + std::to_string(seed), walked(100, seed)});
    for (const auto& [name, grid] : pieces)
    {
        SCOPED_TRACE(name);
        const Sheet sheet = writeSheet(grid);
        ASSERT_FALSE(sheet.notes.empty());
        // (onset, staff) -> lowest and highest note struck there
        std::map<std::pair<int, int>, std::pair<int, int>> struck;
        int rolledChords = 0;
        for (const WrittenNote& note : sheet.notes)
        {
            EXPECT_EQ(spelledPitch(note.spelling), note.pitch);
            // The position within the half-bar must fall on a multiple of 240 or of 320. For
            // example, 480 passes through 240, 640 passes through 320, and 100 fails.
            const int intoHalf = note.onset % SEGMENT_TICKS;
            EXPECT_TRUE(intoHalf % 240 == 0 || intoHalf % 320 == 0) << note.onset;
            EXPECT_GT(note.duration, 0);
            // A written note may not run past the end of its half-bar.
            EXPECT_LE(intoHalf + note.duration, SEGMENT_TICKS);
            auto [entry, added] =
                struck.try_emplace({note.onset, note.staff}, note.pitch, note.pitch);
            entry->second.first = std::min(entry->second.first, note.pitch);
            entry->second.second = std::max(entry->second.second, note.pitch);
        }
        for (const auto& [where, range] : struck)
        {
            std::string chord;
            for (const WrittenNote& n : sheet.notes)
                if (n.onset == where.first)
                    chord += std::to_string(n.pitch) + "/" + std::to_string(n.staff) + " ";
            // Wider chords are rolled, and only where no split of the notes struck together
            // leaves both hands within a tenth.
            if (range.second - range.first <= HAND_SPAN)
                continue;
            ++rolledChords;
            std::vector<int> all;
            for (const WrittenNote& n : sheet.notes)
                if (n.onset == where.first)
                {
                    all.push_back(n.pitch);
                    if (n.staff == where.second)
                    {
                        // Only the staff whose own range exceeds HAND_SPAN is checked for rolled
                        // notes; the other staff at the same onset may still be struck together.
                        EXPECT_TRUE(n.rolled) << "at " << where.first << ": " << chord;
                    }
                }
            std::sort(all.begin(), all.end());
            // Every cut point of the sorted pitches is tried, from everything in the right hand
            // (split 0) to everything in the left (split = size). For example, 36, 52, 60, 76 with
            // a span of 16 fails at every cut, so rolling is the only option.
            for (size_t split = 0; split <= all.size(); ++split)
            {
                const bool leftFits = split == 0 || all[split - 1] - all[0] <= HAND_SPAN;
                const bool rightFits = split == all.size() || all.back() - all[split] <= HAND_SPAN;
                EXPECT_FALSE(leftFits && rightFits) << "at " << where.first << ": " << chord;
            }
        }
        // Few enough to read as an exception.
        EXPECT_LT(rolledChords * 20, static_cast<int>(struck.size()));
        // Each grid note is written, save a repeated strike of one key at one moment and
        // the doublings left out to keep a hand within a tenth.
        EXPECT_GE(sheet.notes.size() + 2 + static_cast<size_t>(sheet.hands.dropped),
                  grid.notes.size());
    }
}

TEST_F(SheetTest, HandSplitKeepsAWideChordPlayable)
{
    // A low bass with a chord just above middle C, and a chord wider than a tenth below it.
    RunGrid grid;
    grid.segments.push_back({0, QStringLiteral("C"), 0});
    // The first chord spans 36 to 64, which is too wide for one hand. The expected split leaves 36
    // and 52 in the left hand (staff 1) and 55, 60, 64 in the right (staff 0).
    for (const int pitch : {36, 52, 55, 60, 64})
        grid.notes.push_back({0, pitch, 900, 60, 0});
    // Here 40 to 72 is too wide as a whole, but 60, 67, 72 fit within one hand above middle C, so
    // only 40 is left for the bass staff.
    for (const int pitch : {40, 60, 67, 72})
        grid.notes.push_back({960, pitch, 900, 60, 0});
    const Sheet sheet = writeSheet(grid);
    std::map<std::pair<int, int>, std::vector<int>> byStaff;
    for (const WrittenNote& note : sheet.notes)
        byStaff[{note.onset, note.staff}].push_back(note.pitch);
    EXPECT_EQ(byStaff[std::make_pair(0, 1)], (std::vector<int>{36, 52}));
    EXPECT_EQ(byStaff[std::make_pair(0, 0)], (std::vector<int>{55, 60, 64}));
    EXPECT_EQ(byStaff[std::make_pair(960, 1)], (std::vector<int>{40}));
    EXPECT_EQ(byStaff[std::make_pair(960, 0)], (std::vector<int>{60, 67, 72}));
}

TEST_F(SheetTest, LilyPondEngravesWithoutWarningsAndPlaysTheWrittenNotes)
{
    const QString lilypond = QStandardPaths::findExecutable(QStringLiteral("lilypond"));
    if (lilypond.isEmpty())
        GTEST_SKIP() << "lilypond is not installed (tools/bootstrap installs it)";
    for (const std::uint32_t seed : {2u, 99u, 2026u})
    {
        SCOPED_TRACE(seed);
        const Sheet sheet = writeSheet(walked(16, seed));
        QFile source(dir.filePath(QStringLiteral("sheet.ly")));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        // The title carries a double quote and a backslash to check that both are escaped in the
        // LilyPond string; otherwise the engraving would fail or warn.
        source.write(lilypondScore(sheet, QStringLiteral("Test \"quoted\" \\ title"),
                                   QStringLiteral("seed")));
        source.close();
        const ChildOutcome outcome = runChild(
            lilypond.toLocal8Bit().constData(),
            {"-dno-point-and-click", "-dmidi-extension=mid", "-o", at("sheet"), at("sheet.ly")});
        ASSERT_EQ(outcome.status, 0) << outcome.err.constData();
        // The output and error streams are joined and lower-cased, so any mention of "warning" or
        // "error" in either, in any case, fails the test.
        const QByteArray log = (outcome.out + outcome.err).toLower();
        EXPECT_FALSE(log.contains("warning") || log.contains("error")) << log.constData();
        EXPECT_FALSE(contents(dir.filePath(QStringLiteral("sheet.pdf"))).isEmpty());
        // LilyPond writes 384 ticks to the quarter note.
        const std::vector<Note> played =
            notesOf(contents(dir.filePath(QStringLiteral("sheet.mid"))), 960.0 / 384.0);
        EXPECT_EQ(played, writtenNotes(sheet));
    }
}

TEST_F(SheetTest, MusicXmlIsWellFormedAndReadsBackAsTheWrittenNotes)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    const QString museScore = QStandardPaths::findExecutable(QStringLiteral("mscore3"));
    if (xmllint.isEmpty() && museScore.isEmpty())
        GTEST_SKIP() << "neither xmllint nor mscore3 is installed (tools/bootstrap installs both)";
    for (const std::uint32_t seed : {6u, 404u})
    {
        SCOPED_TRACE(seed);
        Sheet sheet = writeSheet(walked(16, seed));
        // A rolled chord's notes would come back spread in time.
        for (WrittenNote& note : sheet.notes)
            note.rolled = false;
        QFile file(dir.filePath(QStringLiteral("sheet.musicxml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The ampersand and angle brackets in the title test XML escaping, which xmllint's
        // well-formedness check would reject if left raw.
        file.write(musicXmlScore(sheet, QStringLiteral("Title & <more>"), QStringLiteral("seed")));
        file.close();
        if (!xmllint.isEmpty())
        {
            const ChildOutcome lint = runChild(xmllint.toLocal8Bit().constData(),
                                               {"--noout", "--nonet", at("sheet.musicxml")});
            EXPECT_EQ(lint.status, 0) << lint.err.constData();
        }
        if (museScore.isEmpty())
            continue;
        const ChildOutcome read = runChild(museScore.toLocal8Bit().constData(),
                                           {"-o", at("read.mid"), at("sheet.musicxml")},
                                           [] { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); });
        ASSERT_EQ(read.status, 0) << read.err.constData();
        // MuseScore writes 480 ticks to the quarter note and releases each note one of them
        // early.
        std::vector<Note> expected = writtenNotes(sheet);
        for (Note& note : expected)
            note.duration -= 2;
        EXPECT_EQ(notesOf(contents(dir.filePath(QStringLiteral("read.mid"))), 2.0), expected);
    }
    // The skip comes after the loop, so the well-formedness checks still run but the report shows
    // that the read-back part did not.
    if (museScore.isEmpty())
        GTEST_SKIP()
            << "mscore3 is not installed: the MusicXML was only checked for well-formedness";
}

// What a performance does, on the page: the pedal below the left hand, a hairpin to each
// phrase's peak and one from it, rit. where the final ritardando begins and a fermata on the
// form's held chord; engraved without a warning, and in MusicXML with every wedge stopped.
TEST_F(SheetTest, PerformanceIsMarkedOnThePage)
{
    using Kind = PerformanceMark::Kind;
    FormedRun formed;
    RunChoices choices;
    choices.form = &formed;
    const RunGrid grid = walked(16, 7, choices);
    PerformSettings settings;
    settings.seed = 7;
    for (const GridSegment& segment : grid.segments)
        settings.labels.append(segment.label);
    settings.labelTextures = true;
    settings.phraseEnds = formed.plan.phraseEnds;
    // The performance is built from the run's performed notes, the segment labels and the plan's
    // phrase ends, all taken from the same formed walk as the sheet.
    const Performance performance = performanceOfRun(grid.performed, settings);
    const Sheet plain = writeSheet(grid);
    // The marks are applied to a copy, so `plain` stays available to compare dynamics, tempo and
    // the unmarked LilyPond.
    Sheet sheet = plain;
    markPerformance(sheet, performance, grid.quarterTicks);

    std::map<Kind, std::vector<int>> marksAt;
    bool down = false;
    for (const PerformanceMark& mark : sheet.performance)
    {
        marksAt[mark.kind].push_back(mark.at);
        EXPECT_GE(mark.at, 0);
        EXPECT_LT(mark.at, sheet.endTicks());
        if (mark.kind == Kind::PedalDown || mark.kind == Kind::PedalChange ||
            mark.kind == Kind::PedalUp)
        {
            // Pedal marks must sit on half-beat boundaries.
            EXPECT_EQ(mark.at % (BEAT / 2), 0) << mark.at;
            // The pedal works as a two-state machine: PedalDown is allowed only while up, and
            // PedalChange or PedalUp only while down. A change keeps it down and an up releases
            // it.
            EXPECT_EQ(down, mark.kind != Kind::PedalDown) << "pedal at " << mark.at;
            down = mark.kind != Kind::PedalUp;
        }
    }
    EXPECT_FALSE(down) << "the pedal is left down";
    const int presses =
        static_cast<int>(marksAt[Kind::PedalDown].size() + marksAt[Kind::PedalChange].size());
    EXPECT_GE(presses, 16) << "the pedal changes with the harmony, about every half-bar";

    int lastOnset = 0;
    for (const WrittenNote& note : sheet.notes)
        lastOnset = std::max(lastOnset, note.onset);
    // The fermata and the closing hairpin both fall on the onset of the last note written, and
    // only there.
    EXPECT_EQ(marksAt[Kind::Fermata], std::vector<int>{lastOnset});
    EXPECT_EQ(marksAt[Kind::HairpinEnd], std::vector<int>{lastOnset});
    std::vector<int> phraseStarts{0};
    for (size_t p = 0; p + 1 < formed.plan.phraseEnds.size(); ++p)
        phraseStarts.push_back((formed.plan.phraseEnds[p] + 1) * sheet.halfBarTicks);
    EXPECT_EQ(marksAt[Kind::Crescendo], phraseStarts);
    ASSERT_EQ(marksAt[Kind::Diminuendo].size(), phraseStarts.size());
    for (size_t p = 0; p < phraseStarts.size(); ++p)
    {
        EXPECT_GT(marksAt[Kind::Diminuendo][p], phraseStarts[p]);
        // Each phrase's diminuendo begins after its crescendo, on a beat.
        EXPECT_EQ(marksAt[Kind::Diminuendo][p] % BEAT, 0);
    }
    ASSERT_EQ(marksAt[Kind::Ritardando].size(), 1u);
    EXPECT_LT(marksAt[Kind::Ritardando][0], lastOnset);
    // The single rit. falls within the last three bars before the final onset.
    EXPECT_GE(marksAt[Kind::Ritardando][0], lastOnset - 3 * sheet.meter.barTicks());
    // The performance's hairpins stand in for the sheet's own; its levels stay.
    std::vector<std::pair<int, std::string>> levels;
    for (const DynamicMark& mark : plain.dynamics)
        if (mark.text != "<" && mark.text != ">")
            levels.push_back({mark.at, mark.text});
    std::vector<std::pair<int, std::string>> kept;
    for (const DynamicMark& mark : sheet.dynamics)
        kept.push_back({mark.at, mark.text});
    // After marking, the sheet's dynamics must equal the plain sheet's with its "<" and ">"
    // hairpins removed, at the same times and in the same order.
    EXPECT_EQ(kept, levels);
    // The tempo marked is the one the performance plays around, slower than the run's.
    EXPECT_GT(sheet.microsPerQuarter, plain.microsPerQuarter);
    EXPECT_LT(sheet.microsPerQuarter, performance.tempos.back().microsecondsPerQuarter);

    const auto count = [](const QByteArray& text, const char* what)
    { return static_cast<int>(text.count(what)); };
    const QByteArray lily = lilypondScore(sheet, QStringLiteral("zavizov"), QStringLiteral("s"));
    // Each down press and each change should engrave as one \sustainOn.
    EXPECT_EQ(count(lily, "\\sustainOn"), presses);
    EXPECT_EQ(count(lily, "^\\fermata") + count(lily, "_\\fermata"), 2) << lily.constData();
    EXPECT_EQ(count(lily, "rit."), 1);
    const QByteArray plainLily =
        lilypondScore(plain, QStringLiteral("zavizov"), QStringLiteral("s"));
    // Without markPerformance, neither pedal nor fermata appears in the LilyPond source.
    EXPECT_FALSE(plainLily.contains("sustain") || plainLily.contains("fermata"));

    const QByteArray xml = musicXmlScore(sheet, QStringLiteral("zavizov"), QStringLiteral("s"));
    EXPECT_EQ(count(xml, "<pedal type=\"start\"") + count(xml, "<pedal type=\"change\""), presses);
    EXPECT_EQ(count(xml, "<pedal type=\"stop\""), static_cast<int>(marksAt[Kind::PedalUp].size()));
    // Every wedge that opens, crescendo or diminuendo, must be closed by a stop.
    EXPECT_EQ(count(xml, "<wedge type=\"crescendo\"") + count(xml, "<wedge type=\"diminuendo\""),
              count(xml, "<wedge type=\"stop\""));
    EXPECT_EQ(count(xml, "<fermata"), 2);
    EXPECT_EQ(count(xml, ">rit.</words>"), 1);

    const QString lilypond = QStandardPaths::findExecutable(QStringLiteral("lilypond"));
    if (lilypond.isEmpty())
        GTEST_SKIP() << "lilypond is not installed (tools/bootstrap installs it)";
    QFile source(dir.filePath(QStringLiteral("sheet.ly")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(lily);
    source.close();
    const ChildOutcome outcome = runChild(
        lilypond.toLocal8Bit().constData(),
        {"-dno-point-and-click", "-dmidi-extension=mid", "-o", at("sheet"), at("sheet.ly")});
    ASSERT_EQ(outcome.status, 0) << outcome.err.constData();
    const QByteArray log = (outcome.out + outcome.err).toLower();
    EXPECT_FALSE(log.contains("warning") || log.contains("error")) << log.constData();
    // Performance marks must not change the notes LilyPond plays: its MIDI still equals the
    // written notes.
    EXPECT_EQ(notesOf(contents(dir.filePath(QStringLiteral("sheet.mid"))), 960.0 / 384.0),
              writtenNotes(sheet));
}

TEST_F(SheetTest, DawFileShowsConductorHandsMarkersAndZavizovsNotes)
{
    const std::string path = at("zavizov.mid");
    // zavizov and the in-process walk get the same count and seed, 40 and 31, so the DAW file can
    // be checked against zavizov's own notes.
    ASSERT_EQ(runChild(ZAVIZOV_PROGRAM, {path, "40", "31"}).status, 0);
    const std::vector<Note> zavizovs = notesOf(contents(QString::fromStdString(path)));
    const RunGrid grid = walked(40, 31);
    const Sheet sheet = writeSheet(grid);

    for (const bool humanised : {false, true})
    {
        SCOPED_TRACE(humanised ? "humanised" : "on the grid");
        const QByteArray image = dawMidiFile(sheet, grid, QStringLiteral("Piece"), humanised);
        ASSERT_GE(image.size(), 14);
        // The six bytes after the 8-byte "MThd" chunk header are the format, track count and
        // division, each a 16-bit big-endian value.
        EXPECT_EQ(image.mid(8, 6),
                  QByteArray("\x00\x01\x00\x03\x03\xc0", 6)); // format 1, 3 tracks, 960

        juce::MemoryInputStream stream(image.constData(), static_cast<size_t>(image.size()), false);
        juce::MidiFile file;
        ASSERT_TRUE(file.readFrom(stream));
        std::vector<std::string> names;
        std::vector<std::string> markers;
        // 99 is a value no key signature takes, so a file without a key event fails the comparison
        // instead of matching by chance.
        int keyFifths = 99, numerator = 0, denominator = 0;
        double tempo = 0;
        std::vector<std::vector<int>> channels(3);
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (const juce::MidiMessageSequence::MidiEventHolder* event : *file.getTrack(t))
            {
                const juce::MidiMessage& m = event->message;
                if (m.isTrackNameEvent())
                    names.push_back(m.getTextFromTextMetaEvent().toStdString());
                else if (m.isTextMetaEvent() && m.getMetaEventType() == 6 && t == 0)
                    markers.push_back(m.getTextFromTextMetaEvent().toStdString());
                else if (m.isKeySignatureMetaEvent() && t == 0)
                    keyFifths = m.getKeySignatureNumberOfSharpsOrFlats();
                else if (m.isTimeSignatureMetaEvent() && t == 0)
                    m.getTimeSignatureInfo(numerator, denominator);
                else if (m.isTempoMetaEvent() && t == 0)
                    tempo = m.getTempoSecondsPerQuarterNote();
                else if (m.isNoteOn())
                    channels[static_cast<size_t>(t)].push_back(m.getChannel());
            }
        EXPECT_EQ(names, (std::vector<std::string>{"Piece", "Right hand", "Left hand"}));
        EXPECT_EQ(numerator, 4);
        EXPECT_EQ(denominator, 4);
        EXPECT_EQ(keyFifths, sheet.fifths);
        // JUCE gives seconds per quarter; times 10⁶ that is microseconds, and the half-microsecond
        // tolerance covers rounding.
        EXPECT_NEAR(tempo * 1e6, grid.microsPerQuarter, 0.5);
        ASSERT_FALSE(markers.empty());
        EXPECT_EQ(markers[0], chordText(*sheet.halfBars[0].chords[0]));
        // The conductor track holds no notes. JUCE numbers channels from 1, so the right hand must
        // be on channel 1 and the left hand on channel 2.
        EXPECT_TRUE(channels[0].empty());
        EXPECT_FALSE(channels[1].empty());
        EXPECT_FALSE(channels[2].empty());
        EXPECT_TRUE(
            std::all_of(channels[1].begin(), channels[1].end(), [](int c) { return c == 1; }));
        EXPECT_TRUE(
            std::all_of(channels[2].begin(), channels[2].end(), [](int c) { return c == 2; }));

        const std::vector<Note> notes = notesOf(image);
        if (humanised)
            EXPECT_EQ(notes, zavizovs);
        else
        {
            // The written notes: zavizov's, save the doublings a hand leaves out.
            EXPECT_EQ(notes, writtenNotes(sheet));
            // The grid version differs from zavizov's notes only by the doublings dropped to keep
            // each hand within reach.
            EXPECT_EQ(notes.size() + static_cast<size_t>(sheet.hands.dropped), zavizovs.size());
        }
    }
}

TEST_F(SheetTest, ProgramWritesEachFormatAndRefusesBadArguments)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        const char* message; // in standard error
    };
    // Each case gives the arguments, the expected exit status, and a fragment expected in standard
    // error. An empty fragment is contained in any output, so it places no demand.
    const Case cases[] = {
        {{at("a.ly"), "8", "5"}, 0, ""},
        {{"--format", "ly", at("a.txt"), "8", "5"}, 0, ""},
        {{at("a.mid"), "8", "5"}, 0, ""},
        {{at("a.musicxml"), "8", "5"}, 0, ""},
        {{at("a.txt"), "8", "5"}, 2, "extension"},
        {{"--format", "svg", at("a.ly")}, 2, "--format"},
        {{at("a.ly"), "eight"}, 2, "Nbeats"},
        {{at("a.ly"), "8", "5", "extra"}, 2, "too many"},
        {{"--labels", "x", at("a.ly")}, 2, "--remix"},
        {{"--remix", at("absent.mid"), at("a.ly"), "8", "5"}, 1, "absent.mid"},
        {{"--bogus"}, 2, "unknown option"},
        {{}, 2, "no output file"},
        {{"--key", "Eb", "--tempo", "90", at("key.ly"), "8", "5"}, 0, ""},
        {{"--key", "H", at("a.ly"), "8", "5"}, 2, "--key"},
        {{"--key", "Am", at("a.ly"), "8", "5"}, 2, "--key"},
        {{"--tempo", "401", at("a.ly"), "8", "5"}, 2, "--tempo"},
    };
    for (const Case& c : cases)
    {
        // The trace is the child's standard error, so a failing case shows what the program said.
        const ChildOutcome outcome = runChild(ZAVIZOV_SHEET_PROGRAM, c.arguments);
        SCOPED_TRACE(outcome.err.constData());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.err.contains(c.message));
    }
    const Sheet sheet = writeSheet(walked(8, 5));
    const QString subtitle = QString::fromStdString(subtitleOf(sheet, 5));
    EXPECT_EQ(subtitle,
              QStringLiteral("seed 5, 8 bars, ") + QString::fromStdString(keyName(sheet)));
    // The program's .ly output must be byte for byte what lilypondScore gives for title "zavizov"
    // and the computed subtitle.
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("a.ly"))),
              lilypondScore(sheet, QStringLiteral("zavizov"), subtitle));
    // With --format ly, the .txt file holds the same LilyPond source as a.ly.
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("a.txt"))),
              contents(dir.filePath(QStringLiteral("a.ly"))));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("a.musicxml"))),
              musicXmlScore(sheet, QStringLiteral("zavizov"), subtitle));
    // The .mid the program writes holds the written notes, not the humanised ones.
    EXPECT_EQ(notesOf(contents(dir.filePath(QStringLiteral("a.mid")))), writtenNotes(sheet));
    // A key and a tempo of one's own reach the page; the seed still picks the notes.
    const QByteArray keyed = contents(dir.filePath(QStringLiteral("key.ly")));
    // E flat major must appear in LilyPond's own note name, "ees", with the tempo as given.
    EXPECT_TRUE(keyed.contains("\\key ees \\major")) << keyed.left(600).constData();
    EXPECT_TRUE(keyed.contains("\\tempo 4 = 90")) << keyed.left(600).constData();
}

TEST_F(SheetTest, HumanisedFileIsTheGeneratorsPieceForTheSameArguments)
{
    struct Case
    {
        const char* program;
        std::vector<std::string> options; // before the output file
        const char* seed;
    };
    const std::string twoHands = PIECES + "two_hands.mid";
    const std::string minorFlats = PIECES + "minor_flats.mid";
    const Case cases[] = {
        {ZAVIZOV_PROGRAM, {}, "2147483647"},
        {ZAVIZOV_REMIX_PROGRAM, {twoHands}, "8"},
        {ZAVIZOV_REMIX_PROGRAM, {"--plain", twoHands}, "8"},
        {ZAVIZOV_REMIX_PROGRAM, {"--keep-durations", minorFlats}, "-5"},
        {ZAVIZOV_REMIX_PROGRAM, {"--plain", "--keep-durations", minorFlats}, "-5"},
        {ZAVIZOV_REMIX_PROGRAM, {"--key", "E", "--tempo", "72", twoHands}, "8"},
        {ZAVIZOV_REMIX_PROGRAM, {"--plain", "--tempo", "72", twoHands}, "8"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> generator = c.options;
        // The generator gets its options, then the output path, the count 12 and the seed.
        generator.insert(generator.end(), {at("piece.mid"), "12", c.seed});
        ASSERT_EQ(runChild(c.program, generator).status, 0);
        std::vector<std::string> sheet = {"--humanised", "-q"};
        // When the generator is not zavizov, the sheet program is told --remix, and the options
        // follow it as the generator got them.
        if (c.program != std::string(ZAVIZOV_PROGRAM))
            sheet.push_back("--remix");
        sheet.insert(sheet.end(), c.options.begin(), c.options.end());
        sheet.insert(sheet.end(), {at("sheet.mid"), "12", c.seed});
        const ChildOutcome outcome = runChild(ZAVIZOV_SHEET_PROGRAM, sheet);
        ASSERT_EQ(outcome.status, 0) << outcome.err.constData();
        // Both files are reduced to sorted notes, so only the notes must match, not the bytes. The
        // count of options tells the failing case apart.
        EXPECT_EQ(notesOf(contents(dir.filePath(QStringLiteral("sheet.mid")))),
                  notesOf(contents(dir.filePath(QStringLiteral("piece.mid")))))
            << c.options.size();
    }
}

TEST_F(SheetTest, RemixKeySignatureIsThePiecesKey)
{
    // F minor takes the signature of A flat major.
    const std::pair<const char*, int> cases[] = {{"minor_flats.mid", -4}, {"two_hands.mid", 1}};
    for (const auto& [piece, fifths] : cases)
    {
        OwnPiece own;
        // prepareOwnPiece must return a false result before the piece's key is read.
        ASSERT_FALSE(prepareOwnPiece((PIECES + piece).c_str(), nullptr, true, own));
        EXPECT_EQ(pieceKeyFifths(own), fifths) << piece;
    }
}
