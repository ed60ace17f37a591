#include "piano_roll_drawing.h"
#include "piano_roll_output.h"
#include "piano_roll_piece.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace
{
//==============================================================================
// Standard MIDI File bytes, built by hand.
using Bytes = std::vector<std::uint8_t>;

void appendBigEndian(Bytes& out, std::uint32_t value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendDelta(Bytes& out, std::uint32_t delta)
{
    Bytes groups{static_cast<std::uint8_t>(delta & 0x7f)};
    while ((delta >>= 7) != 0)
        groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (delta & 0x7f)));
    out.insert(out.end(), groups.begin(), groups.end());
}

// One track event: delta ticks, then the message bytes as they stand in the file.
struct Event
{
    std::uint32_t delta;
    Bytes message;
};

Bytes track(std::initializer_list<Event> events, bool endOfTrack = true)
{
    Bytes body;
    for (const auto& e : events)
    {
        appendDelta(body, e.delta);
        body.insert(body.end(), e.message.begin(), e.message.end());
    }
    if (endOfTrack)
        body.insert(body.end(), {0x00, 0xff, 0x2f, 0x00});
    Bytes chunk{'M', 'T', 'r', 'k'};
    appendBigEndian(chunk, static_cast<std::uint32_t>(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

QByteArray midiFile(std::initializer_list<Bytes> tracks, std::uint16_t division = 960)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    appendBigEndian(file, static_cast<std::uint32_t>(tracks.size()), 2);
    appendBigEndian(file, division, 2);
    for (const auto& t : tracks)
        file.insert(file.end(), t.begin(), t.end());
    return QByteArray(reinterpret_cast<const char*>(file.data()),
                      static_cast<qsizetype>(file.size()));
}

Bytes tempo(std::uint32_t microseconds)
{
    return {0xff,
            0x51,
            0x03,
            static_cast<std::uint8_t>(microseconds >> 16),
            static_cast<std::uint8_t>(microseconds >> 8),
            static_cast<std::uint8_t>(microseconds)};
}

Bytes meter(std::uint8_t numerator, std::uint8_t denominatorPower)
{
    return {0xff, 0x58, 0x04, numerator, denominatorPower, 24, 8};
}

// The program's own kind of file: one track, tempo 333333 (180 per minute), a C major
// chord of two beats, then a loud G of one beat.
QByteArray chordFile()
{
    return midiFile({track({{0, tempo(333333)},
                            {0, {0x90, 60, 40}},
                            {0, {64, 100}}, // running status
                            {1920, {0x80, 60, 0}},
                            {0, {64, 0}},
                            {0, {0x90, 67, 127}},
                            {960, {0x80, 67, 0}}})});
}

//==============================================================================
TEST(PianoRollReader, RejectsWhatIsNotAStandardMidiFile)
{
    const QByteArray good = chordFile();
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"text", "hello, this is not music\n"},
        {"header cut short", good.left(10)},
        {"track cut short", good.left(good.size() - 3)},
        {"second track announced but missing",
         []
         {
             QByteArray b = chordFile();
             b[11] = 2;
             return b;
         }()},
        {"trailing bytes", good + QByteArray("junk")},
        {"SMPTE time (25 frames, 40 subframes)", midiFile({track({})}, 0xe728)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(readRollPiece(c.bytes).has_value()) << c.name;
}

TEST(PianoRollReader, ReadsNotesTempoAndLength)
{
    const auto piece = readRollPiece(chordFile());
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(piece->ticksPerQuarter, 960);
    ASSERT_EQ(piece->tempos.size(), 1u);
    EXPECT_EQ(piece->tempos[0].microsecondsPerQuarter, 333333);
    EXPECT_DOUBLE_EQ(piece->endTick, 2880.0);

    ASSERT_EQ(piece->notes.size(), 3u);
    const struct
    {
        double start, end;
        int note, velocity;
    } expected[] = {{0, 1920, 60, 40}, {0, 1920, 64, 100}, {1920, 2880, 67, 127}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(piece->notes[i].startTick, expected[i].start);
        EXPECT_DOUBLE_EQ(piece->notes[i].endTick, expected[i].end);
        EXPECT_EQ(piece->notes[i].noteNumber, expected[i].note);
        EXPECT_EQ(piece->notes[i].velocity, expected[i].velocity);
        EXPECT_EQ(piece->notes[i].channel, 1);
    }
}

TEST(PianoRollReader, PairsNotesAsTheyPlay)
{
    // Same-pitch notes overlapping the way jittered segments make them: a note-off inserted
    // before the second note-on, the first note's own note-off left over.
    const auto overlapped = readRollPiece(midiFile({track({{100, {0x90, 60, 80}},
                                                           {200, {0x80, 60, 0}},
                                                           {0, {0x90, 60, 80}},
                                                           {280, {0x80, 60, 0}},
                                                           {120, {60, 0}}})}));
    ASSERT_TRUE(overlapped.has_value());
    ASSERT_EQ(overlapped->notes.size(), 2u);
    EXPECT_DOUBLE_EQ(overlapped->notes[0].endTick, 300.0);
    EXPECT_DOUBLE_EQ(overlapped->notes[1].startTick, 300.0);
    EXPECT_DOUBLE_EQ(overlapped->notes[1].endTick, 580.0);

    // Velocity 0 ends a note; channels are kept apart; a note never ended lasts to the end
    // of its track.
    const auto mixed = readRollPiece(midiFile({track({{0, {0x90, 50, 90}},
                                                      {0, {0x91, 50, 70}},
                                                      {480, {0x90, 50, 0}},
                                                      {480, {0x81, 50, 0}},
                                                      {0, {0x90, 72, 60}},
                                                      {960, {0xff, 0x01, 0x01, 'x'}}})}));
    ASSERT_TRUE(mixed.has_value());
    ASSERT_EQ(mixed->notes.size(), 3u);
    EXPECT_EQ(mixed->notes[0].channel, 1);
    EXPECT_DOUBLE_EQ(mixed->notes[0].endTick, 480.0);
    EXPECT_EQ(mixed->notes[1].channel, 2);
    EXPECT_DOUBLE_EQ(mixed->notes[1].endTick, 960.0);
    EXPECT_DOUBLE_EQ(mixed->notes[2].endTick, 1920.0);
}

TEST(PianoRollReader, MergesTracksAndFollowsTempoChanges)
{
    // Tempo map in the first track, notes in the second: two quarters at 120 per minute,
    // then 60 per minute.
    const auto piece =
        readRollPiece(midiFile({track({{0, tempo(500000)}, {1920, tempo(1000000)}}),
                                track({{960, {0x90, 60, 64}}, {1920, {0x80, 60, 0}}})}));
    ASSERT_TRUE(piece.has_value());
    ASSERT_EQ(piece->notes.size(), 1u);
    ASSERT_EQ(piece->tempos.size(), 2u);
    const struct
    {
        double tick, seconds;
    } times[] = {{0, 0.0}, {960, 0.5}, {1920, 1.0}, {2880, 2.0}, {3840, 3.0}};
    for (const auto& t : times)
        EXPECT_DOUBLE_EQ(secondsAtTick(*piece, t.tick), t.seconds) << "tick " << t.tick;

    // Without a tempo event, 120 quarter notes per minute apply.
    const auto untimed =
        readRollPiece(midiFile({track({{0, {0x90, 60, 64}}, {960, {0x80, 60, 0}}})}, 480));
    ASSERT_TRUE(untimed.has_value());
    EXPECT_DOUBLE_EQ(secondsAtTick(*untimed, untimed->endTick), 1.0);
}

TEST(PianoRollReader, BarsFollowTheTimeSignature)
{
    const auto barsOf = [](const QByteArray& bytes)
    {
        const auto piece = readRollPiece(bytes);
        return piece ? barStartTicks(*piece) : std::vector<double>{999.0};
    };
    // No signature: 4/4, a bar every 3840 ticks at 960 per quarter note, none at the end.
    EXPECT_EQ(barsOf(midiFile({track({{0, {0x90, 60, 1}}, {7680, {0x80, 60, 0}}})})),
              (std::vector<double>{0, 3840}));
    // 3/4 from the start, 6/8 from tick 5760.
    EXPECT_EQ(barsOf(midiFile({track(
                  {{0, meter(3, 2)}, {5760, meter(6, 3)}, {5760, {0xff, 0x01, 0x01, 'x'}}})})),
              (std::vector<double>{0, 2880, 5760, 8640}));
    // A tempo-only file has no length and so no bars.
    EXPECT_TRUE(barsOf(midiFile({track({{0, tempo(300000)}})})).empty());
}

//==============================================================================
TEST(PianoRollDrawing, NamesAxisStepsAndShades)
{
    const struct
    {
        int note;
        const char* name;
    } names[] = {{60, "C4"}, {61, "C#4"}, {69, "A4"}, {0, "C-1"}, {127, "G9"}, {59, "B3"}};
    for (const auto& n : names)
        EXPECT_EQ(noteName(n.note).toStdString(), n.name);

    const struct
    {
        double pixelsPerSecond, step;
    } steps[] = {{960, 1}, {64, 1}, {63.9, 2}, {20, 5}, {5, 15}, {1, 120}};
    for (const auto& s : steps)
        EXPECT_DOUBLE_EQ(axisStepSeconds(s.pixelsPerSecond, 64), s.step) << s.pixelsPerSecond;

    // Louder is darker, all the way up.
    for (int v = 2; v <= 127; ++v)
        EXPECT_LT(velocityColour(v).lightness(), velocityColour(v - 1).lightness()) << v;
}

TEST(PianoRollDrawing, DescribesThePieceInTheTitle)
{
    const auto piece = readRollPiece(chordFile());
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(
        describePiece(*piece).toStdString(),
        "0:01.0 long \u00b7 1 bar of 4/4 \u00b7 \u2669 = 180 (333333 \u00b5s per quarter note) "
        "\u00b7 3 notes");

    // A last note ringing past the bar line does not make another bar.
    const auto ringing = readRollPiece(
        midiFile({track({{0, tempo(500000)}, {30, {0x90, 60, 64}}, {3840, {0x80, 60, 0}}})}));
    ASSERT_TRUE(ringing.has_value());
    EXPECT_EQ(
        describePiece(*ringing).toStdString(),
        "0:02.0 long \u00b7 1 bar of 4/4 \u00b7 \u2669 = 120 (500000 \u00b5s per quarter note) "
        "\u00b7 1 note");

    const auto empty = readRollPiece(midiFile({track({{0, tempo(311111)}})}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(describePiece(*empty).toStdString(),
              "0:00.0 long \u00b7 0 bars of 4/4 \u00b7 \u2669 = 192.86 (311111 \u00b5s per quarter "
              "note) \u00b7 no notes");
}

TEST(PianoRollDrawing, TitleTimeIsRoundedBeforeTheMinutesAreSplitOff)
{
    const struct
    {
        int microsecondsPerQuarter;
        std::uint32_t endTick; // 960 ticks per quarter note
        const char* clock;
    } cases[] = {
        {500000, 230304, "2:00.0 long"},    // 119.95 s
        {1000000, 115162, "2:00.0 long"},   // 119.96 s
        {1000000, 57504, "0:59.9 long"},    // 59.9 s
        {1000000, 2303990, "40:00.0 long"}, // 2399.99 s
        {1000000, 2303904, "39:59.9 long"}, // 2399.9 s
    };
    for (const auto& c : cases)
    {
        const auto piece = readRollPiece(midiFile({track({{0, tempo(c.microsecondsPerQuarter)},
                                                          {0, {0x90, 60, 64}},
                                                          {c.endTick, {0x80, 60, 0}}})}));
        ASSERT_TRUE(piece.has_value());
        const std::string title = describePiece(*piece).toStdString();
        EXPECT_EQ(title.substr(0, title.find(" \u00b7")), c.clock) << c.endTick;
    }
}

TEST(PianoRollDrawing, LaysNotesOutByPitchAndSeconds)
{
    const auto piece = readRollPiece(chordFile());
    ASSERT_TRUE(piece.has_value());
    const RollLayout layout = layoutPianoRoll(*piece);

    // At least two octaves around the notes, every row the same height.
    EXPECT_LE(layout.lowestNote, 60);
    EXPECT_GE(layout.highestNote, 67);
    EXPECT_GE(layout.highestNote - layout.lowestNote, 24);
    EXPECT_DOUBLE_EQ(layout.plot.height(),
                     (layout.highestNote - layout.lowestNote + 1) * layout.rowHeight);
    EXPECT_GE(layout.imageWidth, layout.plot.right());
    EXPECT_GE(layout.imageHeight, layout.plot.bottom());

    const QRectF c = noteRectangle(layout, *piece, piece->notes[0]);
    const QRectF e = noteRectangle(layout, *piece, piece->notes[1]);
    const QRectF g = noteRectangle(layout, *piece, piece->notes[2]);
    EXPECT_DOUBLE_EQ(e.top() - c.top(), -4 * layout.rowHeight); // higher pitch, higher up
    EXPECT_DOUBLE_EQ(c.left(), layout.plot.left());
    EXPECT_DOUBLE_EQ(g.left(), c.right());
    // Two beats at 333333 microseconds each.
    EXPECT_NEAR(c.width(), layout.pixelsPerSecond * 0.666666, 1e-6);
    EXPECT_NEAR(g.width(), c.width() / 2.0, 1e-6);
    EXPECT_TRUE(layout.plot.contains(g.center()));
}

TEST(PianoRollDrawing, WidthGrowsWithLengthWithinLimits)
{
    // One note of `quarters` quarter notes at 120 per minute.
    const auto widthFor = [](std::uint32_t quarters)
    {
        const auto piece = readRollPiece(
            midiFile({track({{0, {0x90, 60, 64}}, {quarters * 960, {0x80, 60, 0}}})}));
        return piece ? layoutPianoRoll(*piece).plot.width() : 0.0;
    };
    EXPECT_DOUBLE_EQ(widthFor(2), widthFor(20));       // short pieces share the smallest width
    EXPECT_GT(widthFor(60), widthFor(20));             // then it grows with the length
    EXPECT_DOUBLE_EQ(widthFor(4000), widthFor(40000)); // up to a largest width
}

//==============================================================================
// The tool itself, started as a child process.
struct ToolRun
{
    int exitCode = -1;
    QString standardError;
    QString standardOutput;
};

ToolRun runPianoRoll(const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(PIANO_ROLL_PROGRAM), arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError()),
            QString::fromLocal8Bit(process.readAllStandardOutput())};
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(PianoRollTool, DrawsNotesWhereTheLayoutPutsThem)
{
    QTemporaryDir dir;
    const QString midi = dir.filePath("chord.mid");
    const QString png = dir.filePath("chord.png");
    ASSERT_TRUE(writeBytes(midi, chordFile()));

    const ToolRun run = runPianoRoll({midi, png});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    const QImage picture(png);
    const auto piece = readRollPiece(chordFile());
    const RollLayout layout = layoutPianoRoll(*piece);
    ASSERT_EQ(picture.size(), QSize(layout.imageWidth, layout.imageHeight));
    for (const auto& note : piece->notes)
    {
        const QPoint centre = noteRectangle(layout, *piece, note).center().toPoint();
        EXPECT_EQ(picture.pixelColor(centre), velocityColour(note.velocity))
            << "note " << note.noteNumber;
    }
    // Where no note sounds (G's row during the chord), the background shows.
    const QPoint silent(static_cast<int>(layout.plot.left() + layout.plot.width() / 4),
                        noteRectangle(layout, *piece, piece->notes[2]).center().toPoint().y());
    EXPECT_NE(picture.pixelColor(silent), velocityColour(127));
}

TEST(PianoRollTool, ReportsBadInputAndOutput)
{
    QTemporaryDir dir;
    const QString midi = dir.filePath("chord.mid");
    const QString text = dir.filePath("notes.mid");
    ASSERT_TRUE(writeBytes(midi, chordFile()));
    ASSERT_TRUE(writeBytes(text, "C E G\n"));
    const QString existing = dir.filePath("kept.png");
    ASSERT_TRUE(writeBytes(existing, "old"));

    const struct
    {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"no arguments", {}, 2, "usage: zavizov-piano-roll piece.mid picture.png"},
        {"one argument", {midi}, 2, "usage:"},
        {"three arguments", {midi, dir.filePath("e.png"), dir.filePath("f.png")}, 2, "usage:"},
        {"unknown option",
         {"--width=9", midi, dir.filePath("g.png")},
         2,
         "unknown option --width=9"},
        {"Qt's own option", {"-platform", "xcb", midi}, 2, "unknown option -platform"},
        {"missing input",
         {dir.filePath("absent.mid"), dir.filePath("a.png")},
         1,
         "absent.mid: no such file"},
        {"folder as input", {dir.path(), dir.filePath("b.png")}, 1, "it is a folder"},
        {"text as input", {text, dir.filePath("c.png")}, 1, "is not a Standard MIDI File"},
        {"missing output folder", {midi, dir.filePath("none/d.png")}, 1, "cannot write"},
        {"folder as output", {midi, dir.path()}, 1, "it is a folder"},
        {"bad input keeps old output", {text, existing}, 1, "not a Standard MIDI File"},
    };
    for (const auto& c : cases)
    {
        const ToolRun run = runPianoRoll(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.standardError.contains(QLatin1String(c.message)))
            << c.name << ": " << run.standardError.toStdString();
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none")));
}

TEST(PianoRollTool, AnswersHelpAndVersion)
{
    const ToolRun help = runPianoRoll({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.standardOutput.startsWith("usage: zavizov-piano-roll piece.mid picture.png\n"))
        << help.standardOutput.toStdString();
    EXPECT_TRUE(help.standardOutput.contains("--version")) << help.standardOutput.toStdString();

    const ToolRun version = runPianoRoll({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.standardOutput.toStdString(),
              std::string("zavizov-piano-roll ") + ZAVIZOV_VERSION_TEXT + "\n");
    EXPECT_EQ(help.standardError.toStdString() + version.standardError.toStdString(), "");
}

// After "--", names that look like options are paths.
TEST(PianoRollTool, TakesPathsThatBeginWithADashAfterTheOptionsEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytes(dir.filePath("-chord.mid"), chordFile()));

    const ToolRun run = runPianoRoll({"--", "-chord.mid", "--chord.png"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_FALSE(QImage(dir.filePath("--chord.png")).isNull());
}

TEST(PianoRollOutput, WritesDevicesInPlaceAndFilesWhole)
{
    QTemporaryDir dir;
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);

    // A private null device: written through, still a device afterwards.
    const QString null = dir.filePath("null");
    ASSERT_EQ(::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(writePicture(picture, null).toStdString(), "");
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(null).constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    // A private full device: the failure is reported, the device stays.
    const QString full = dir.filePath("full");
    ASSERT_EQ(::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    EXPECT_NE(writePicture(picture, full).toStdString(), "");
    ASSERT_EQ(::stat(QFile::encodeName(full).constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    // A regular file is replaced by a PNG that reads back as the same picture.
    const QString png = dir.filePath("p.png");
    ASSERT_TRUE(writeBytes(png, "previous contents, longer than the new file would be? no"));
    EXPECT_EQ(writePicture(picture, png).toStdString(), "");
    EXPECT_EQ(QImage(png), picture);
    const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    EXPECT_EQ(QDir(dir.path()).entryList(entries).size(), 3); // no temporary files left
}
} // namespace
