#include "piano_roll_chords.h"
#include "piano_roll_drawing.h"
#include "piano_roll_output.h"
#include "piano_roll_piece.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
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

Bytes track(const std::vector<Event>& events, bool endOfTrack = true)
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

QByteArray midiFile(const std::vector<Bytes>& tracks, std::uint16_t division = 960)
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

Bytes textEvent(std::uint8_t type, const std::string& text)
{
    Bytes event(text.size() + 3);
    event[0] = 0xff;
    event[1] = type;
    event[2] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), event.begin() + 3);
    return event;
}

// A track from events at absolute ticks: note-offs before note-ons at the same tick.
Bytes trackAt(std::vector<std::pair<std::uint32_t, Bytes>> events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b)
                     {
                         const bool aOff = (a.second[0] & 0xf0) == 0x80;
                         const bool bOff = (b.second[0] & 0xf0) == 0x80;
                         return a.first != b.first ? a.first < b.first : aOff && !bOff;
                     });
    std::vector<Event> deltas;
    std::uint32_t now = 0;
    for (auto& [tick, message] : events)
    {
        deltas.push_back({tick - now, message});
        now = tick;
    }
    return track(deltas);
}

void addNote(std::vector<std::pair<std::uint32_t, Bytes>>& events, int channel, int pitch,
             int velocity, std::uint32_t start, std::uint32_t length)
{
    const auto status = static_cast<std::uint8_t>(0x90 | (channel - 1));
    events.push_back(
        {start, {status, static_cast<std::uint8_t>(pitch), static_cast<std::uint8_t>(velocity)}});
    events.push_back(
        {start + length,
         {static_cast<std::uint8_t>(0x80 | (channel - 1)), static_cast<std::uint8_t>(pitch), 0}});
}

// A long piece laid out as zavizov-sheet's DAW file: a conductor track with a chord marker
// at every half-bar, a right hand of quarter notes and a left hand of half-bar notes, each
// note's pitch and velocity following its place. The left hand's note in the second half of
// every 64th bar rings a beat into the next bar.
constexpr std::uint32_t BAR_TICKS = 3840;
constexpr std::uint32_t HALF_BAR_TICKS = 1920;
const std::array<const char*, 7> CHORD_NAMES{"C", "Dm7", "G7", "Am", "F", "Bm7b5", "E7"};

int rightPitch(int bar, int beat)
{
    return 60 + (bar + beat) % 15;
}
int rightVelocity(int bar, int beat)
{
    return 1 + (bar * 4 + beat) * 7 % 127;
}
int leftPitch(int halfBar)
{
    return 36 + halfBar % 11;
}
int leftVelocity(int halfBar)
{
    return 1 + halfBar * 13 % 127;
}
std::uint32_t leftLength(int halfBar)
{
    return halfBar % 128 == 127 ? 2880 : 1800;
}

using TimedEvents = std::vector<std::pair<std::uint32_t, Bytes>>;

// The long piece's notes of each hand, as `own` puts them: all on channel 1 of the right
// hand's events, or each hand on its own channel and events.
void addLongNotes(int bars, TimedEvents& right, TimedEvents& left, bool own)
{
    for (int bar = 0; bar < bars; ++bar)
    {
        for (int beat = 0; beat < 4; ++beat)
            addNote(right, 1, rightPitch(bar, beat), rightVelocity(bar, beat),
                    bar * BAR_TICKS + beat * 960, 720);
        for (int h = bar * 2; h < bar * 2 + 2; ++h)
            addNote(own ? right : left, own ? 1 : 2, leftPitch(h), leftVelocity(h),
                    static_cast<std::uint32_t>(h) * HALF_BAR_TICKS, leftLength(h));
    }
}

QByteArray longDawFile(int bars)
{
    TimedEvents conductor{{0, textEvent(0x03, "long piece")}, {0, meter(4, 2)}, {0, tempo(500000)}};
    for (int h = 0; h < bars * 2; ++h)
        conductor.push_back({static_cast<std::uint32_t>(h) * HALF_BAR_TICKS,
                             textEvent(0x06, CHORD_NAMES[static_cast<std::size_t>(h % 7)])});
    TimedEvents right{{0, textEvent(0x03, "Right hand")}};
    TimedEvents left{{0, textEvent(0x03, "Left hand")}};
    addLongNotes(bars, right, left, false);
    return midiFile({trackAt(conductor), trackAt(right), trackAt(left)});
}

// The same notes as one track on one channel without names or markers, as zavizov writes.
QByteArray longOwnFile(int bars)
{
    TimedEvents events{{0, tempo(500000)}};
    TimedEvents unused;
    addLongNotes(bars, events, unused, true);
    return midiFile({trackAt(events)});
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
TEST(PianoRollDrawing, NamesNotesAndShadesEachHandFromPaleToDeep)
{
    const struct
    {
        int note;
        const char* name;
    } names[] = {{60, "C4"}, {61, "C#4"}, {69, "A4"}, {0, "C-1"}, {127, "G9"}, {59, "B3"}};
    for (const auto& n : names)
        EXPECT_EQ(noteName(n.note).toStdString(), n.name);

    for (const Hand hand : {Hand::Right, Hand::Left})
    {
        SCOPED_TRACE(hand == Hand::Right ? "right hand" : "left hand");
        // The whole range is used: velocity 1 nearly paper, 127 nearly ink.
        EXPECT_GT(velocityColour(1, hand).lightness(), 215);
        EXPECT_LT(velocityColour(127, hand).lightness(), 70);
        // Louder is darker at every step.
        for (int v = 2; v <= 127; ++v)
            EXPECT_LT(velocityColour(v, hand).lightness(), velocityColour(v - 1, hand).lightness())
                << v;
    }
    // The hands never share a colour: their hues lie far apart at every velocity.
    for (int v = 1; v <= 127; ++v)
    {
        const int hueGap =
            std::abs(velocityColour(v, Hand::Right).hue() - velocityColour(v, Hand::Left).hue());
        EXPECT_GT(std::min(hueGap, 360 - hueGap), 90) << v;
    }
}

TEST(PianoRollDrawing, NamesPagesAsTheSheetDoes)
{
    const struct
    {
        const char* path;
        int page;
        const char* expected;
    } cases[] = {
        {"roll.png", 0, "roll.png"},   {"roll.png", 1, "roll-2.png"},
        {"a/b.PNG", 11, "a/b-12.png"}, {"roll", 0, "roll"},
        {"roll", 2, "roll-3.png"},     {"my.roll.png", 1, "my.roll-2.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pagePath(QString::fromLatin1(c.path), c.page).toStdString(), c.expected)
            << c.path << " page " << c.page;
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

TEST(PianoRollReader, TakesHandsFromNamedTracksOrSharesThemByRegister)
{
    // Named tracks decide, whatever the register.
    const auto named = readRollPiece(midiFile(
        {track({{0, tempo(500000)}}),
         track({{0, textEvent(0x03, "Right hand")}, {0, {0x90, 40, 64}}, {960, {0x80, 40, 0}}}),
         track({{0, textEvent(0x03, "LH (left hand)")},
                {0, {0x91, 80, 64}},
                {960, {0x81, 80, 0}}})}));
    ASSERT_TRUE(named.has_value());
    EXPECT_TRUE(named->handsFromTracks);
    ASSERT_EQ(named->notes.size(), 2u);
    for (const auto& note : named->notes)
        EXPECT_EQ(note.hand, note.noteNumber == 40 ? Hand::Right : Hand::Left);

    // One track: the notes struck together (within a 64th note, 60 ticks here) are split
    // below middle C, unless a hand would stretch past a tenth. 30 50 55 58 62 would leave the
    // left hand 28 semitones; 30 alone to the left leaves both within reach. A lone note after
    // is a new group.
    const auto own = readRollPiece(midiFile({track({{0, {0x90, 30, 64}},
                                                    {0, {0x90, 50, 64}},
                                                    {20, {0x90, 55, 64}},
                                                    {40, {0x90, 58, 64}},
                                                    {0, {0x90, 62, 64}},
                                                    {900, {0x90, 57, 64}},
                                                    {0, {0x90, 67, 64}},
                                                    {0, {0x90, 48, 64}},
                                                    {960, {0x80, 30, 0}}})}));
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(own->handsFromTracks);
    std::map<std::pair<double, int>, Hand> hands;
    for (const auto& note : own->notes)
        hands[{note.startTick, note.noteNumber}] = note.hand;
    const std::map<std::pair<double, int>, Hand> expected{
        {{0, 30}, Hand::Left},    {{0, 50}, Hand::Right},  {{20, 55}, Hand::Right},
        {{60, 58}, Hand::Right},  {{60, 62}, Hand::Right}, {{960, 57}, Hand::Left},
        {{960, 67}, Hand::Right}, {{960, 48}, Hand::Left}};
    EXPECT_EQ(hands, expected);

    // A track named for neither hand makes the whole file shared by register.
    const auto unnamed = readRollPiece(midiFile(
        {track({{0, textEvent(0x03, "Right hand")}, {0, {0x90, 40, 64}}, {960, {0x80, 40, 0}}}),
         track({{0, textEvent(0x03, "Piano")}, {0, {0x91, 80, 64}}, {960, {0x81, 80, 0}}})}));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_FALSE(unnamed->handsFromTracks);
    EXPECT_EQ(unnamed->notes[0].hand, Hand::Left);
}

TEST(PianoRollChords, NamesHalfBarsFromMarkersOrTheLabeller)
{
    // Markers where the chord changes, as the DAW file has them: C, G7 on the second beat,
    // nothing new in the next half-bar, Am, then a silent half-bar, then F.
    const auto marked = readRollPiece(midiFile({track({{0, textEvent(0x06, "C")},
                                                       {960, textEvent(0x06, "G7")},
                                                       {2880, textEvent(0x06, "Am")},
                                                       {3840, textEvent(0x06, "F")}}),
                                                track({{0, {0x90, 60, 64}},
                                                       {5760, {0x80, 60, 0}},
                                                       {1920, {0x90, 62, 64}},
                                                       {320, {0x80, 62, 0}}})}));
    ASSERT_TRUE(marked.has_value());
    std::vector<std::pair<double, std::string>> got;
    for (const auto& c : rollChords({}, *marked))
    {
        EXPECT_DOUBLE_EQ(c.endTick, c.startTick + 1920) << c.startTick;
        got.push_back({c.startTick, c.text.toStdString()});
    }
    EXPECT_EQ(got, (std::vector<std::pair<double, std::string>>{
                       {0, "C\u2192G7"}, {1920, "G7"}, {3840, "Am"}, {7680, "F"}}));

    // Without markers the labeller names them: C major for two half-bars, G major for one,
    // a rest, then G to C within a half-bar. 480 ticks to a quarter note here, so a half-bar
    // is 960 of the file's ticks.
    const auto chord = [](std::uint32_t after, std::initializer_list<int> pitches, bool on)
    {
        std::vector<Event> events;
        for (const int p : pitches)
        {
            events.push_back(
                {after,
                 {static_cast<std::uint8_t>(on ? 0x90 : 0x80), static_cast<std::uint8_t>(p),
                  on ? std::uint8_t{80} : std::uint8_t{0}}});
            after = 0;
        }
        return events;
    };
    std::vector<Event> events;
    const auto add =
        [&](std::uint32_t after, std::initializer_list<int> pitches, std::uint32_t length)
    {
        for (auto& e : chord(after, pitches, true))
            events.push_back(e);
        for (auto& e : chord(length, pitches, false))
            events.push_back(e);
    };
    add(0, {48, 60, 64, 67}, 1920);
    add(0, {43, 59, 62, 67}, 960);
    add(960, {43, 59, 62, 67}, 480);
    add(0, {48, 60, 64, 67}, 480);
    const QByteArray bytes = midiFile({track(events)}, 480);
    const auto unmarked = readRollPiece(bytes);
    ASSERT_TRUE(unmarked.has_value());
    const auto labelled = rollChords(bytes, *unmarked);
    got.clear();
    for (const auto& c : labelled)
        got.push_back({c.startTick, c.text.toStdString()});
    EXPECT_EQ(got, (std::vector<std::pair<double, std::string>>{
                       {0, "C"}, {960, "C"}, {1920, "G"}, {3840, "G\u2192C"}}));
}

// A 2,000-bar piece: the first and every later page keeps its rows of eight bars and a
// readable pitch scale; a note of known pitch, time, velocity and hand lands in its colour on
// its page, a note over a page break on both; every page has its legend and its chord names.
class LongPiece : public testing::Test
{
  protected:
    static constexpr int BARS = 2000;
    static void SetUpTestSuite()
    {
        // Text needs a GUI application; it lives as long as the process, drawing off screen.
        if (QCoreApplication::instance() == nullptr)
        {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argumentCount = 1;
            static char name[] = "zavizov_tests";
            static char* arguments[] = {name, nullptr};
            new QGuiApplication(argumentCount, arguments);
        }
        bytes = new QByteArray(longDawFile(BARS));
        piece = new RollPiece(*readRollPiece(*bytes));
    }
    static void TearDownTestSuite()
    {
        delete piece;
        delete bytes;
    }
    static QByteArray* bytes;
    static RollPiece* piece;
};
QByteArray* LongPiece::bytes = nullptr;
RollPiece* LongPiece::piece = nullptr;

TEST_F(LongPiece, EveryPageHoldsRowsOfFixedBarsAtAReadableScale)
{
    ASSERT_TRUE(piece->handsFromTracks);
    const RollLayout layout = layoutPianoRoll(*piece);
    EXPECT_EQ(layout.barsPerRow, 8);
    EXPECT_EQ(layout.bars.size(), BARS + 1u);
    EXPECT_EQ(layout.rowCount, 250);
    ASSERT_EQ(layout.pages.size(), 32u); // 31 pages of eight rows, the last of two
    EXPECT_EQ(layout.pages.back().rowCount, 2);
    EXPECT_GE(layout.barWidth, 150.0); // a quarter note of 720 ticks over 30 pixels wide

    int row = 0;
    for (std::size_t p = 0; p < layout.pages.size(); ++p)
    {
        SCOPED_TRACE(p);
        const RollPage& page = layout.pages[p];
        EXPECT_EQ(page.firstRow, row);
        row += page.rowCount;
        EXPECT_LE(page.lowestNote, 36);
        EXPECT_GE(page.highestNote, 74);
        EXPECT_GE(page.noteHeight, 5.0);
        EXPECT_LE(page.imageHeight, 3000);
        double previousBottom = 0.0;
        for (int r = page.firstRow; r < page.firstRow + page.rowCount; ++r)
        {
            const QRectF plot = rowPlot(layout, r);
            EXPECT_DOUBLE_EQ(plot.width(), 8 * layout.barWidth) << r;
            EXPECT_DOUBLE_EQ(plot.height(),
                             (page.highestNote - page.lowestNote + 1) * page.noteHeight);
            EXPECT_GT(plot.top(), previousBottom + 10) << r; // room for the chord names
            EXPECT_LE(plot.right(), layout.imageWidth);
            EXPECT_LT(plot.bottom(), page.imageHeight);
            previousBottom = plot.bottom();
        }
    }
    EXPECT_EQ(row, layout.rowCount);

    // Fewer bars to a row, more rows and pages; all on one page when asked.
    const RollLayout four = layoutPianoRoll(*piece, {4, 8});
    EXPECT_EQ(four.rowCount, 500);
    EXPECT_EQ(four.pages.size(), 63u);
    const RollLayout tall = layoutPianoRoll(*piece, {8, 0});
    ASSERT_EQ(tall.pages.size(), 1u);
    EXPECT_EQ(tall.pages[0].rowCount, 250);
}

TEST_F(LongPiece, DrawsKnownNotesInTheirHandsColourOnTheirPage)
{
    const RollLayout layout = layoutPianoRoll(*piece);
    const std::vector<RollChord> chords = rollChords(*bytes, *piece);
    // Bar 1234 (1233 from 0) is the second bar of the third row of page 20.
    constexpr int bar = 1233;
    constexpr int pageIndex = 19;
    constexpr int row = 154;
    ASSERT_EQ(pageOfRow(layout, row), pageIndex);
    const RollPage& page = layout.pages[pageIndex];
    const RollPicture picture = drawPianoRollPage(*piece, chords, layout, "long.mid", pageIndex);
    ASSERT_EQ(picture.image.size(), QSize(layout.imageWidth, page.imageHeight));

    const QRectF plot = rowPlot(layout, row);
    const auto yOf = [&](int pitch)
    { return static_cast<int>(plot.top() + (page.highestNote - pitch + 0.5) * page.noteHeight); };
    const auto xOf = [&](double barsIn)
    { return static_cast<int>(layout.plotLeft + barsIn * layout.barWidth); };

    // The third beat's right-hand note, 0.75 beats long, at its middle.
    const QPoint right(xOf(1 + (2 + 0.375) / 4), yOf(rightPitch(bar, 2)));
    EXPECT_EQ(picture.image.pixelColor(right), velocityColour(rightVelocity(bar, 2), Hand::Right));
    // The left hand's note of the bar's second half.
    const int half = bar * 2 + 1;
    const QPoint left(xOf(1.5 + 900.0 / BAR_TICKS), yOf(leftPitch(half)));
    EXPECT_EQ(picture.image.pixelColor(left), velocityColour(leftVelocity(half), Hand::Left));
    EXPECT_NE(picture.image.pixelColor(right), picture.image.pixelColor(left));
    // Before the right-hand note starts, in its row, no note.
    const QPoint before(xOf(1 + 1.9 / 4), yOf(rightPitch(bar, 2)));
    EXPECT_LT(picture.image.pixelColor(before).hslSaturation(), 100);

    // Half-bar 127 rings from the end of page 1 into page 2: drawn on both.
    const auto& held = *std::find_if(piece->notes.begin(), piece->notes.end(),
                                     [](const RollNote& n)
                                     { return n.startTick == 127 * 1920.0 && n.noteNumber < 60; });
    ASSERT_EQ(held.noteNumber, leftPitch(127));
    const auto places = notePlaces(layout, held);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].page, 0);
    EXPECT_EQ(places[1].page, 1);
    const RollPicture second = drawPianoRollPage(*piece, chords, layout, "long.mid", 1);
    const RollPage& secondPage = layout.pages[1];
    const QPoint ringing(
        xOf(0.1),
        static_cast<int>(rowPlot(layout, 8).top() +
                         (secondPage.highestNote - held.noteNumber + 0.5) * secondPage.noteHeight));
    EXPECT_EQ(second.image.pixelColor(ringing), velocityColour(held.velocity, Hand::Left));
}

TEST_F(LongPiece, EveryPageHasItsLegendAndChordNames)
{
    const RollLayout layout = layoutPianoRoll(*piece);
    const std::vector<RollChord> chords = rollChords(*bytes, *piece);
    ASSERT_EQ(chords.size(), 2u * BARS);
    const auto near = [](const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
               std::abs(a.blue() - b.blue()) <= 12;
    };
    for (int p = 0; p < static_cast<int>(layout.pages.size()); ++p)
    {
        SCOPED_TRACE(p);
        const RollPicture picture = drawPianoRollPage(*piece, chords, layout, "long.mid", p);
        for (const Hand hand : {Hand::Right, Hand::Left})
        {
            const QRectF ramp = legendRamp(layout, hand);
            const int y = static_cast<int>(ramp.center().y());
            EXPECT_TRUE(near(picture.image.pixelColor(static_cast<int>(ramp.left()) + 2, y),
                             velocityColour(1, hand)));
            EXPECT_TRUE(near(picture.image.pixelColor(static_cast<int>(ramp.right()) - 2, y),
                             velocityColour(127, hand)));
        }
        // Two names to a bar, each at its half-bar's start above its row.
        const RollPage& page = layout.pages[static_cast<std::size_t>(p)];
        ASSERT_EQ(picture.chordLabels.size(), 16u * page.rowCount);
        const int firstHalf = page.firstRow * 16;
        for (std::size_t i = 0; i < picture.chordLabels.size(); ++i)
        {
            const DrawnLabel& label = picture.chordLabels[i];
            const int row = page.firstRow + static_cast<int>(i / 16);
            EXPECT_EQ(label.text.toStdString(), CHORD_NAMES[(firstHalf + i) % 7]);
            EXPECT_NEAR(label.box.left(), layout.plotLeft + (i % 16) * layout.barWidth / 2, 4.0);
            EXPECT_LT(label.box.bottom(), rowPlot(layout, row).top() + 1);
            EXPECT_GT(label.box.top(),
                      row == page.firstRow ? 0.0 : rowPlot(layout, row - 1).bottom());
        }
    }
}

TEST_F(LongPiece, SharesTheOwnFilesHandsAsTheNamedTracksHaveThem)
{
    const auto own = readRollPiece(longOwnFile(BARS));
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->notes.size(), piece->notes.size());
    std::map<std::pair<double, int>, Hand> named;
    for (const auto& note : piece->notes)
        named[{note.startTick, note.noteNumber}] = note.hand;
    int differ = 0;
    for (const auto& note : own->notes)
        differ += named.at({note.startTick, note.noteNumber}) != note.hand;
    EXPECT_EQ(differ, 0);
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

TEST(PianoRollTool, WritesOnePicturePerPage)
{
    QTemporaryDir dir;
    const QString midi = dir.filePath("hundred.mid");
    ASSERT_TRUE(writeBytes(midi, longDawFile(100)));

    // 100 bars of eight to a row, eight rows to a page: two pages.
    const ToolRun run = runPianoRoll({midi, dir.filePath("roll.png")});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardOutput.contains("Wrote " + dir.filePath("roll.png")));
    EXPECT_TRUE(run.standardOutput.contains("Wrote " + dir.filePath("roll-2.png")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("roll-3.png")));

    // The second page as read back from its file: bar 65's first note where the layout puts it.
    const auto piece = readRollPiece(longDawFile(100));
    const RollLayout layout = layoutPianoRoll(*piece);
    const QImage second(dir.filePath("roll-2.png"));
    ASSERT_EQ(second.size(), QSize(layout.imageWidth, layout.pages[1].imageHeight));
    const auto& note = *std::find_if(
        piece->notes.begin(), piece->notes.end(),
        [](const RollNote& n) { return n.startTick == 64 * BAR_TICKS && n.noteNumber >= 60; });
    const auto places = notePlaces(layout, note);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].page, 1);
    EXPECT_EQ(second.pixelColor(places[0].rectangle.center().toPoint()),
              velocityColour(note.velocity, Hand::Right));

    // Four bars to a row: four pages; one page when asked, as tall as it needs.
    const ToolRun four =
        runPianoRoll({"--bars-per-row", "4", midi, dir.filePath("four.png"), "--rows-per-page=7"});
    ASSERT_EQ(four.exitCode, 0) << four.standardError.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("four-4.png")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("four-5.png")));
    const ToolRun one = runPianoRoll({"--one-page", midi, dir.filePath("one.png")});
    ASSERT_EQ(one.exitCode, 0) << one.standardError.toStdString();
    EXPECT_EQ(QImage(dir.filePath("one.png")).height(),
              layoutPianoRoll(*piece, {8, 0}).pages[0].imageHeight);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("one-2.png")));
}

TEST(PianoRollTool, RefusesAPageTallerThanThePainterDraws)
{
    QTemporaryDir dir;
    const QString midi = dir.filePath("long.mid");
    ASSERT_TRUE(writeBytes(midi, longDawFile(2000)));
    const ToolRun run = runPianoRoll({"--one-page", midi, dir.filePath("tall.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("more than the 32000 a picture may have"))
        << run.standardError.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("tall.png")));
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
        {"no arguments", {}, 2, "usage: zavizov-piano-roll [options] piece.mid picture.png"},
        {"one argument", {midi}, 2, "usage:"},
        {"three arguments", {midi, dir.filePath("e.png"), dir.filePath("f.png")}, 2, "usage:"},
        {"unknown option",
         {"--width=9", midi, dir.filePath("g.png")},
         2,
         "unknown option --width=9"},
        {"Qt's own option", {"-platform", "xcb", midi}, 2, "unknown option -platform"},
        {"no bars in a row",
         {"--bars-per-row", "0", midi, dir.filePath("h.png")},
         2,
         "--bars-per-row takes a whole number from 1 to 64"},
        {"too many bars in a row",
         {"--bars-per-row=65", midi, dir.filePath("h.png")},
         2,
         "--bars-per-row takes"},
        {"rows not a number",
         {"--rows-per-page=8x", midi, dir.filePath("h.png")},
         2,
         "--rows-per-page takes a whole number from 1 to 100"},
        {"rows without a value",
         {midi, dir.filePath("h.png"), "--rows-per-page"},
         2,
         "option --rows-per-page needs a value"},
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
    EXPECT_TRUE(help.standardOutput.startsWith(
        "usage: zavizov-piano-roll [options] piece.mid picture.png\n"))
        << help.standardOutput.toStdString();
    for (const char* named :
         {"--version", "--bars-per-row N", "--rows-per-page N", "--one-page", "picture-2.png"})
        EXPECT_TRUE(help.standardOutput.contains(named)) << named;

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
