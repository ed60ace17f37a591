// Reading the MIDI files people have into the notes the generator's stages take: each kind
// of input accepted or refused, in one table.

#include "piece/piece_input.h"

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"

#include "midi_fixture.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace fixture;

namespace
{
// Builds a note-on from the status nibble 0x90 and a zero-based channel, so channel 9 is MIDI
// channel 10, the percussion channel; a velocity of 0 gives the note-off form that one case relies
// on.
QByteArray on(int note, int channel = 0, int velocity = 80)
{
    return bytes({0x90 | channel, note, velocity});
}
// A note-off with release velocity 0x40; the reader is expected to treat it exactly like a
// velocity-0 note-on.
QByteArray off(int note, int channel = 0)
{
    return bytes({0x80 | channel, note, 0x40});
}
// Sustain pedal as controller 64 on channel 0 only, 127 when down and 0 when up; the multi-track
// pedal case depends on the pedal channel matching the notes' channel 0.
QByteArray pedal(bool down)
{
    return bytes({0xB0, 64, down ? 127 : 0});
}

// Notes that make a piece long enough to be read: three half-bars at 960 per quarter.
std::vector<At> threeHalfBars(int note = 60)
{
    // The second note starts at 3840, inside the third 1920-tick half-bar, which just reaches the
    // three-half-bar minimum; raising it by a major third keeps it from being the same key as the
    // first.
    return {{0, on(note)}, {900, off(note)}, {3840, on(note + 4)}, {4800, off(note + 4)}};
}

// keyEnd is where the key is released and soundEnd is where the sound stops, later only when the
// pedal holds the note; the defaulted equality lets whole vectors be compared by EXPECT_EQ.
struct Note
{
    std::int64_t start, keyEnd, soundEnd;
    int pitch;
    bool operator==(const Note&) const = default;
};

// Lets gtest print mismatching notes by their four fields instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Note& n)
{
    return out << "{" << n.start << ", " << n.keyEnd << ", " << n.soundEnd << ", " << n.pitch
               << "}";
}

// Keeps only the four fields the table checks, so other PieceNote fields never affect the
// comparison.
std::vector<Note> notesOf(const Piece& piece)
{
    std::vector<Note> out;
    for (const PieceNote& n : piece.notes)
        out.push_back({n.start, n.keyEnd, n.soundEnd, n.pitch});
    return out;
}

// One row of the read table; for a refused file only the refusal text is checked, so its note
// list, halfBars and movedNotes stay at their defaults.
struct ReadCase
{
    const char* name;
    QByteArray input;
    const char* refusal;            // a part of the refusal line, or nullptr when accepted
    std::vector<Note> leadingNotes; // the first notes read, when accepted
    std::int64_t halfBars = 0;
    int movedNotes = 0;
};

std::vector<ReadCase> readCases()
{
    // Dropping the last seven bytes leaves the file ending before the track chunk's declared
    // length, which must be refused as cut off.
    QByteArray cutOff = file(0, 960, {track(threeHalfBars())});
    cutOff.chop(7);
    // Appending MAX_PIECE_BYTES zero bytes to a valid file puts it over the size limit whatever
    // notes it has, and the refusal is expected to quote that limit in bytes.
    QByteArray tooLarge = file(0, 960, {track(threeHalfBars())});
    tooLarge.append(QByteArray(MAX_PIECE_BYTES, '\0'));
    // In the pedal rows, a note released at 200 sounds on to the lift at 1500 while a key held to
    // 1700 keeps 1700; in the two-track pedal row, the lift at 1100 ends the first note, and the
    // press at that same tick holds the note released at 1100 until 1500. Octave moves take pitch
    // 1 to 13 and 127 to 115, counting two moved notes, and a note at 9600, five half-bars in,
    // makes six half-bars. Bytes 10 and 11 of the header hold the track count, so rewriting them
    // announces more or fewer chunks than follow. A division with its top bit set, such as 0xE728,
    // means SMPTE timing, and 3/4 at 384 per quarter makes each segment a 1152-tick bar.
    return {
        {"format 1, two tracks at 480 per quarter: merged and rescaled",
         file(1, 480,
              {track({{0, on(72)}, {480, off(72)}, {1920, on(74)}, {2400, off(74)}}),
               track({{0, on(48, 1)}, {960, off(48, 1)}})}),
         nullptr,
         {{0, 960, 960, 72}, {0, 1920, 1920, 48}, {3840, 4800, 4800, 74}},
         3},
        {"a division that does not divide 960 rounds each tick to the nearest, halves up",
         file(0, 1920, {track({{1, on(60)}, {2, off(60)}, {7680, on(62)}, {7681, off(62)}})}),
         nullptr,
         {{1, 2, 2, 60}, {3840, 3841, 3841, 62}},
         3},
        {"note-offs as velocity-0 note-ons, a note never released ends with its track",
         file(0, 960,
              {track({{0, on(60)},
                      {100, on(64)},
                      {500, on(60, 0, 0)},
                      {4000, on(67)},
                      {4100, off(67)},
                      {5000, bytes({0xFF, 0x01, 0x00})}})}),
         nullptr,
         {{0, 500, 500, 60}, {100, 5000, 5000, 64}},
         3},
        {"a note struck again before its release ends at the new strike",
         file(0, 960,
              {track(
                  {{0, on(60)}, {300, on(60)}, {900, off(60)}, {4000, on(62)}, {4100, off(62)}})}),
         nullptr,
         {{0, 300, 300, 60}, {300, 900, 900, 60}},
         3},
        {"the same note in two tracks at one tick is one note, the longer",
         file(1, 960,
              {track({{0, on(60)}, {400, off(60)}, {4000, on(62)}, {4100, off(62)}}),
               track({{0, on(60, 1)}, {800, off(60, 1)}})}),
         nullptr,
         {{0, 800, 800, 60}},
         3},
        {"the pedal holds a released key until it lifts; a key held past it keeps its end",
         file(0, 960,
              {track({{0, pedal(true)},
                      {0, on(60)},
                      {0, on(64)},
                      {200, off(60)},
                      {1500, pedal(false)},
                      {1700, off(64)},
                      {4000, on(62)},
                      {4100, off(62)}})}),
         nullptr,
         {{0, 200, 1500, 60}, {0, 1700, 1700, 64}},
         3},
        {"a pedal in another track holds the notes of every track; a change at one tick stops "
         "them",
         file(1, 960,
              {track({{0, on(60)},
                      {200, off(60)},
                      {1000, on(64)},
                      {1100, off(64)},
                      {4000, on(62)},
                      {4100, off(62)}}),
               track({{100, pedal(true)},
                      {1100, pedal(false)},
                      {1100, pedal(true)},
                      {1500, pedal(false)}})}),
         nullptr,
         {{0, 200, 1100, 60}, {1000, 1100, 1500, 64}},
         3},
        {"channel 10 is percussion and left out",
         file(0, 960,
              {track({{0, on(36, 9)},
                      {0, on(60)},
                      {100, off(60)},
                      {200, off(36, 9)},
                      {4000, on(62)},
                      {4100, off(62)}})}),
         nullptr,
         {{0, 100, 100, 60}},
         3},
        {"notes beyond every transposition move by octaves",
         file(0, 960,
              {track({{0, on(1)},
                      {0, on(127)},
                      {100, off(1)},
                      {100, off(127)},
                      {4000, on(62)},
                      {4100, off(62)}})}),
         nullptr,
         {{0, 100, 100, 13}, {0, 100, 100, 115}},
         3,
         2},
        {"silent half-bars between notes are kept",
         file(0, 960, {track({{0, on(60)}, {100, off(60)}, {9600, on(62)}, {9700, off(62)}})}),
         nullptr,
         {{0, 100, 100, 60}, {9600, 9700, 9700, 62}},
         6},
        {"not a MIDI file", QByteArray("RIFF....not midi at all"), "not a Standard MIDI File", {}},
        {"empty", QByteArray(), "not a Standard MIDI File", {}},
        {"cut off inside its track", cutOff, "cut off", {}},
        {"the header announces a track that is missing",
         file(0, 960, {track(threeHalfBars())}).replace(10, 2, bigEndian(2, 2)),
         "cut off",
         {}},
        {"notes in a track chunk the header does not count",
         file(1, 960,
              {track({{0, bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})}}), track(threeHalfBars())})
             .replace(10, 2, bigEndian(1, 2)),
         "announces 1 tracks at byte 10, but 1 more track chunks follow",
         {}},
        {"SMPTE time", file(0, 0xE728, {track(threeHalfBars())}), "SMPTE", {}},
        {"format 2", file(2, 960, {track(threeHalfBars())}), "format 2", {}},
        {"no notes",
         file(0, 960, {track({{0, bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})}})}),
         "no notes",
         {}},
        {"percussion only",
         file(0, 960, {track({{0, on(36, 9)}, {100, off(36, 9)}})}),
         "no notes outside channel 10",
         {}},
        {"shorter than three half-bars",
         file(0, 960, {track({{0, on(60)}, {100, off(60)}, {3839, on(62)}, {3900, off(62)}})}),
         "at least 3",
         {}},
        {"too short, told in the file's own ticks",
         file(0, 384,
              {track({{0, meta(0x58, {3, 2, 24, 8})},
                      {0, on(60)},
                      {100, off(60)},
                      {1200, on(62)},
                      {1300, off(62)}})}),
         "(1152 ticks each at the file's 384 per quarter note)",
         {}},
        {"larger than the size limit", tooLarge, "larger than 2097152 bytes", {}},
    };
}

// Each refusal must arrive as one line containing the expected fragment, and for an accepted file
// only the first notes listed in the row are compared, so a row may give just a prefix of what is
// read.
TEST(PieceInput, ReadsOrRefusesEachKindOfFile)
{
    for (const ReadCase& c : readCases())
    {
        SCOPED_TRACE(c.name);
        Piece piece;
        const auto problem = readPiece(c.input, piece);
        if (c.refusal != nullptr)
        {
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(problem->contains(QLatin1String(c.refusal))) << problem->toStdString();
            EXPECT_FALSE(problem->contains(QLatin1Char('\n')));
            continue;
        }
        ASSERT_FALSE(problem.has_value()) << problem->toStdString();
        const std::vector<Note> notes = notesOf(piece);
        ASSERT_GE(notes.size(), c.leadingNotes.size());
        // The cast to long turns the unsigned size into the signed offset that iterator arithmetic
        // takes.
        EXPECT_EQ(std::vector<Note>(notes.begin(),
                                    notes.begin() + static_cast<long>(c.leadingNotes.size())),
                  c.leadingNotes);
        EXPECT_EQ(piece.halfBars, c.halfBars);
        EXPECT_EQ(piece.movedNotes, c.movedNotes);
    }
}

// The image the stages read carries the pedal in the key durations only when asked to, and
// then never up to the end of the note's segment (the run's jitter would carry it over the
// seam), nor past a change of harmony where the key is up by then.
TEST(PieceInput, ImageFoldsThePedalOnlyWhenAskedAndLiftsItAtTheSeam)
{
    // Ticks here are written at 480 per quarter and read back at 960, so each key and pedal time
    // doubles: with the pedal up at 900 the folded end is 1800, and with the key up at 100 the
    // unfolded end is 200. With the pedal up at 1500 the doubled 3000 would pass the seam at 1920,
    // so the folded end is held to 1870, and even a key held to 2800 is cut there. A harmony
    // change at 960 cuts a folded end to 910 when the key is up by then at 200, but with the key
    // up at 1400 the end stays 1400. Changes at 1920 and 2880 lie at or beyond the seam and leave
    // 1870 as it is.
    struct
    {
        int pedalUp; // at 480 per quarter
        int keyUp;
        std::vector<std::int64_t> harmonyChanges; // at 960 per quarter
        double folded, unfolded; // the first note's end in the image, at 960 per quarter
    } cases[] = {{900, 100, {}, 1800, 200},      {1500, 100, {}, 1870, 200},
                 {1500, 1400, {}, 1870, 2800},   {1500, 100, {960}, 910, 200},
                 {1500, 700, {960}, 1400, 1400}, {1500, 100, {1920, 2880}, 1870, 200}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pedalUp << " " << c.keyUp);
        Piece piece;
        ASSERT_FALSE(readPiece(file(0, 480,
                                    {track({{0, pedal(true)},
                                            {0, on(60)},
                                            {static_cast<std::uint32_t>(c.keyUp), off(60)},
                                            {static_cast<std::uint32_t>(c.pedalUp), pedal(false)},
                                            {1920, on(62)},
                                            {2000, off(62)}})}),
                               piece)
                         .has_value());
        for (const bool fold : {true, false})
        {
            // Each image is parsed afresh; a positive count means it read back, and the first
            // event must be a note-on with a paired note-off so that its end can be read.
            juce::MidiMessageSequence sequence;
            ASSERT_GT(parseReferencePiece(pieceImage(piece, fold, c.harmonyChanges), sequence), 0);
            const auto* first = sequence.getEventPointer(0);
            ASSERT_TRUE(first->message.isNoteOn());
            ASSERT_NE(first->noteOffObject, nullptr);
            // JUCE numbers channels from 1, so this is the channel 0 the notes were written on.
            EXPECT_EQ(first->message.getChannel(), 1);
            EXPECT_EQ(first->noteOffObject->message.getTimeStamp(), fold ? c.folded : c.unfolded);
        }
    }
}

// The length is a single byte, which is a valid variable-length quantity only while the data stays
// under 128 bytes.
QByteArray meta(int type, std::initializer_list<int> data)
{
    return bytes({0xFF, type, static_cast<int>(data.size())}) + bytes(data);
}
QByteArray program(int number, int channel)
{
    return bytes({0xC0 | channel, number});
}
// Track-name meta event 0x03, also with a one-byte length, so names must stay shorter than 128
// characters.
QByteArray trackName(const char* name)
{
    return bytes({0xFF, 0x03, static_cast<int>(std::strlen(name))}) + QByteArray(name);
}

// Segments of two quarter notes in 2/4 and 4/4, a bar or the half or beat of a long bar in
// other meters; a bar no whole number of ticks divides is cut into its beats.
TEST(PieceInput, CutsEachMeterByItsBar)
{
    // Each expected value times the quarters in one segment comes to the same 1920 ticks: 3/4 and
    // 6/8 at 640 make a whole bar of three quarters, 3/8 at 1280 a bar of one and a half, 5/4 at
    // 384 a bar of five, 12/8 at 640 half its bar, and 9/8 at 1280 one of its three beats. A 7/8
    // bar is three and a half quarters, which 1920 divided by 3.5 does not split into whole ticks,
    // so 7/8 falls back to its eighth beat at 3840 per quarter, and 7/4 to its quarter beat at
    // 1920.
    const struct
    {
        int numerator, denominator, quarterTicks;
    } cases[] = {{2, 4, 960},  {4, 4, 960},  {2, 2, 960}, {3, 4, 640},  {6, 8, 640}, {3, 8, 1280},
                 {9, 8, 1280}, {12, 8, 640}, {5, 4, 384}, {7, 8, 3840}, {7, 4, 1920}};
    for (const auto& c : cases)
        EXPECT_EQ(quarterTicksFor({c.numerator, c.denominator}), c.quarterTicks)
            << c.numerator << "/" << c.denominator;
}

// A waltz: a note on each beat of four bars of 3/4 at 480 per quarter.
QByteArray waltz(const std::vector<At>& extra = {})
{
    // A time signature of 3/4, written as numerator 3 and the denominator's power of two, and one
    // tempo, which the mean-tempo check later expects back as 1000000.
    std::vector<At> events{{0, meta(0x58, {3, 2, 24, 8})}, {0, meta(0x51, {0x0F, 0x42, 0x40})}};
    for (std::uint32_t beat = 0; beat < 12; ++beat)
    {
        // The pitch climbs 60, 61, 62 across each bar, so the pitch of any note tells which beat
        // of its bar it is on.
        events.push_back({beat * 480, on(60 + static_cast<int>(beat % 3))});
        events.push_back({beat * 480 + 400, off(60 + static_cast<int>(beat % 3))});
    }
    events.insert(events.end(), extra.begin(), extra.end());
    // A stable sort keeps the meta events first at tick 0 and places any extra event after the
    // waltz's own events at the same tick.
    std::stable_sort(events.begin(), events.end(),
                     [](const At& a, const At& b) { return a.tick < b.tick; });
    return file(0, 480, {track(events)});
}

TEST(PieceInput, ReadsAWaltzByTheBarUnlessPlain)
{
    Piece piece;
    ASSERT_FALSE(readPiece(waltz(), piece).has_value());
    EXPECT_EQ(piece.meter, (Meter{3, 4}));
    EXPECT_TRUE(piece.meterWritten);
    EXPECT_EQ(piece.quarterTicks, 640);
    // At 640 per quarter each 3/4 bar is one segment, so the four bars make four.
    EXPECT_EQ(piece.halfBars, 4);
    EXPECT_EQ(segmentsPerBar(piece), 1);
    for (const PieceNote& note : piece.notes)
        EXPECT_EQ(note.start % SEGMENT_TICKS, (note.pitch - 60) * 640) << note.start;
    EXPECT_EQ(meanMicrosecondsPerQuarter(piece), 1000000);

    // A plain reading ignores the meter, so the twelve quarters make six two-quarter segments at
    // PIECE_PPQ per quarter.
    ASSERT_FALSE(readPiece(waltz(), piece, PieceChoice{true, {}}).has_value());
    EXPECT_EQ(piece.quarterTicks, PIECE_PPQ);
    EXPECT_EQ(piece.halfBars, 6);
}

// The tempo as one: the quarter notes' average length over the piece's segments.
TEST(PieceInput, AveragesATempoMapOverThePiece)
{
    // The notes run to 7600, inside four 1920-tick segments, so a tempo change at 3840 splits the
    // piece in half: half at the default 500000 and half at 1000000 averages 750000.
    const auto piece4 = [](const std::vector<At>& tempos)
    {
        std::vector<At> events = tempos;
        events.push_back({0, on(60)});
        events.push_back({7000, off(60)});
        events.push_back({7000, on(62)});
        events.push_back({7600, off(62)});
        std::stable_sort(events.begin(), events.end(),
                         [](const At& a, const At& b) { return a.tick < b.tick; });
        return file(0, 960, {track(events)});
    };
    const struct
    {
        const char* name;
        std::vector<At> tempos;
        int mean;
    } cases[] = {
        {"none: 120 a minute", {}, 500000},
        {"one", {{0, meta(0x51, {0x07, 0xA1, 0x20})}}, 500000},
        {"half at 500000, half at 1000000",
         {{0, meta(0x51, {0x07, 0xA1, 0x20})}, {3840, meta(0x51, {0x0F, 0x42, 0x40})}},
         750000},
        {"the default until the first change", {{3840, meta(0x51, {0x0F, 0x42, 0x40})}}, 750000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Piece piece;
        ASSERT_FALSE(readPiece(piece4(c.tempos), piece).has_value());
        EXPECT_EQ(meanMicrosecondsPerQuarter(piece), c.mean);
    }
}

// Which parts are read: every part that is not drums, drums known by what they play and
// never by a name; a drum part outside channel 10 left out with a notice; --parts and
// --plain.
TEST(PieceInput, ChoosesPartsAsAPianistWould)
{
    // A snare on zero-based channel 2 (MIDI channel 3) every 480 ticks, struck and released 30
    // ticks later, which must be recognised as drums by what it plays.
    std::vector<At> drums;
    for (std::uint32_t hit = 0; hit < 12; ++hit)
    {
        drums.push_back({hit * 480, on(38, 2)});
        drums.push_back({hit * 480 + 30, off(38, 2)});
    }
    const QByteArray piano = track({{0, trackName("Piano")},
                                    {0, program(0, 0)},
                                    {0, on(72)},
                                    {900, off(72)},
                                    {3840, on(76)},
                                    {4800, off(76)}});
    const QByteArray bass = track({{0, trackName("Bass")},
                                   {0, program(33, 1)},
                                   {0, on(33, 1)},
                                   {900, off(33, 1)},
                                   {3840, on(40, 1)},
                                   {4800, off(40, 1)}});
    const QByteArray unnamed =
        track({{0, on(48, 1)}, {900, off(48, 1)}, {3840, on(50, 1)}, {4800, off(50, 1)}});
    const QByteArray kit = track({{0, on(36, 9)}, {100, off(36, 9)}});
    // Named for drums but playing a tune on channel 0, so it shows that a name never marks a part
    // as drums.
    const QByteArray walkingDrums = track({{0, trackName("walking-drums")},
                                           {0, on(60)},
                                           {900, off(60)},
                                           {3840, on(64)},
                                           {4800, off(64)}});
    // A tune on zero-based channel 1 and, on channel 0, kick or snare with hi-hat on every
    // 480-tick eighth held 400 ticks; only the tune is expected to be read, with a drum notice.
    std::vector<At> channelOne{
        {0, on(72, 1)}, {900, off(72, 1)}, {3840, on(76, 1)}, {4800, off(76, 1)}};
    for (std::uint32_t eighth = 0; eighth < 16; ++eighth)
    {
        for (const int key : {eighth % 4 == 0 ? 36 : 38, 42})
        {
            channelOne.push_back({eighth * 480, on(key)});
            channelOne.push_back({eighth * 480 + 400, off(key)});
        }
    }
    const QByteArray channelOneKit = track(channelOne);
    const struct
    {
        const char* name;
        QByteArray input;
        bool plain;
        std::vector<int> parts;   // none: the default choice
        std::vector<int> pitches; // of the notes read, in order
        const char* refusal;
        bool drumNotice;
    } cases[] = {
        {"a band file plays its piano and its bass",
         file(1, 960, {piano, bass, kit}),
         false,
         {},
         {72, 33, 76, 40},
         nullptr,
         false},
        {"a track named for drums that plays a tune is read",
         file(0, 960, {walkingDrums}),
         false,
         {},
         {60, 64},
         nullptr,
         false},
        {"kick and hi-hat on channel 1, held an eighth, are drums",
         file(0, 960, {channelOneKit}),
         false,
         {},
         {72, 76},
         nullptr,
         true},
        {"no piano named: every part",
         file(1, 960, {unnamed, bass}),
         false,
         {},
         {48, 33, 50, 40},
         nullptr,
         false},
        {"a drum part on channel 3 is left out",
         file(1, 960, {unnamed, track(drums)}),
         false,
         {},
         {48, 50},
         nullptr,
         true},
        {"--parts takes the bass",
         file(1, 960, {piano, bass}),
         false,
         {2},
         {33, 40},
         nullptr,
         false},
        {"--plain takes all but channel 10",
         file(1, 960, {piano, bass, kit}),
         true,
         {},
         {72, 33, 76, 40},
         nullptr,
         false},
        {"--parts beyond the parts",
         file(1, 960, {piano, bass}),
         false,
         {3},
         {},
         "no part 3: the piece has 2",
         false},
        {"--parts naming channel 10",
         file(1, 960, {piano, kit}),
         false,
         {2},
         {},
         "channel 10",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Piece piece;
        PieceChoice choice{c.plain, {}};
        if (!c.parts.empty())
            choice.parts = QList<int>(c.parts.begin(), c.parts.end());
        const auto problem = readPiece(c.input, piece, choice);
        if (c.refusal != nullptr)
        {
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(problem->contains(QLatin1String(c.refusal))) << problem->toStdString();
            continue;
        }
        ASSERT_FALSE(problem.has_value()) << problem->toStdString();
        std::vector<int> pitches;
        for (const PieceNote& note : piece.notes)
            pitches.push_back(note.pitch);
        EXPECT_EQ(pitches, c.pitches);
        EXPECT_EQ(drumPartsNotice(piece).contains(QLatin1String("as drums")), c.drumNotice)
            << drumPartsNotice(piece).toStdString();
        // The listing is expected to give one newline-terminated line per part that was found.
        EXPECT_EQ(partListing(piece).count(QLatin1Char('\n')), piece.parts.size());
    }
}

// A chord struck a little early belongs to the segment it leads into; a short pickup does
// not, and a plain reading moves nothing.
TEST(PieceInput, MovesEarlyChordNotesIntoTheirSegment)
{
    // At 960 per quarter a 32nd is 120 ticks; the 71 struck at 1820 is 100 ticks before the
    // segment start at 1920 and held past it, so it moves to 1920, while the 74 struck at 1850 is
    // released at 1910, before the segment begins, and stays where it is.
    const QByteArray input = file(0, 960,
                                  {track({{0, on(60)},
                                          {900, off(60)},
                                          {1820, on(71)}, // a 32nd early, held: moves
                                          {1850, on(74)}, // a pickup released before: stays
                                          {1910, off(74)},
                                          {1930, on(67)},
                                          {2600, off(71)},
                                          {2700, off(67)},
                                          {3840, on(64)},
                                          {4000, off(64)}})});
    const struct
    {
        bool plain;
        std::vector<std::int64_t> starts;
    } cases[] = {{false, {0, 1850, 1920, 1930, 3840}}, {true, {0, 1820, 1850, 1930, 3840}}};
    for (const auto& c : cases)
    {
        Piece piece;
        ASSERT_FALSE(readPiece(input, piece, PieceChoice{c.plain, {}}).has_value());
        std::vector<std::int64_t> starts;
        for (const PieceNote& note : piece.notes)
            starts.push_back(note.start);
        EXPECT_EQ(starts, c.starts) << "plain " << c.plain;
        EXPECT_EQ(piece.earlyNotes, c.plain ? 0 : 1);
    }
}

// Part lists are comma-separated positive whole numbers with nothing else; zero, empty items,
// signs, spaces, other separators and decimals all yield no value.
TEST(PieceInput, ParsesPartLists)
{
    EXPECT_EQ(parsePartList(QStringLiteral("2")), QList<int>{2});
    EXPECT_EQ(parsePartList(QStringLiteral("1,3,12")), (QList<int>{1, 3, 12}));
    for (const char* bad : {"", "0", "1,", ",1", "a", "1;2", "-1", " 1", "+1", "1.5"})
        EXPECT_FALSE(parsePartList(QString::fromLatin1(bad)).has_value()) << bad;
}
} // namespace
