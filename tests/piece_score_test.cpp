// The score text of the reference piece and the writer that lays it out as a MIDI file.

#include "score/piece_figures.h"
#include "score/piece_reader.h"
#include "score/piece_writer.h"
#include "score/score_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Note-on status for the first MIDI channel; the expected layouts below also end every note with
// it at velocity 0, never with a note-off status.
constexpr uint8_t noteOn = 0x90;
// Control-change status for the first channel; controller 64 is the sustain pedal, 127 pressed and
// 0 released in the expected layouts.
constexpr uint8_t controller = 0xB0;

// Parses text that is meant to be valid; on failure the expectation reports the line parseScore
// named, and an empty Score is returned so the test runs on and fails on its own checks.
Score parsed(const std::string& text)
{
    int errorLine = -1;
    const auto score = parseScore(text, errorLine);
    EXPECT_TRUE(score.has_value()) << "line " << errorLine;
    return score.value_or(Score{});
}

// Every segment built here bears the label "C". Notes are braced as pitch, onset, duration,
// velocity and pedals as onset, mark, so {60, 0, 960, 70} is C4 struck at the segment's start for
// 960 ticks at velocity 70.
ScoreSegment segmentOf(std::vector<ScoreNote> notes, std::vector<ScorePedal> pedals = {})
{
    return ScoreSegment{"C", std::move(notes), std::move(pedals)};
}

// A channel event cut down to its tick, status and two data bytes; the defaulted equality lets
// whole layouts be compared with one EXPECT_EQ.
struct Layout
{
    int64_t tick;
    uint8_t status, data1, data2;

    bool operator==(const Layout&) const = default;
};

// Keeps the order layoutChannelEvents gives, since the tests below check that order as well as the
// values.
std::vector<Layout> layoutOf(const Score& score)
{
    std::vector<Layout> out;
    for (const ChannelEvent& e : layoutChannelEvents(score))
        out.push_back({e.tick, e.status, e.data1, e.data2});
    return out;
}
} // namespace

// Octaves follow the numbering in which C4 is 60, so C-1 is 0 and G9 is 127; names that would fall
// below 0 (Cb-1) or above 127 (G#9) are rejected, while B#3 crosses into the next octave and reads
// as 60. Lowercase letters, H, a missing octave and trailing characters are rejected.
TEST(PitchName, ReadsLettersAccidentalsAndOctaves)
{
    const struct
    {
        const char* name;
        std::optional<int> pitch;
    } cases[] = {
        {"C4", 60},
        {"C#4", 61},
        {"Bb3", 58},
        {"G1", 31},
        {"G6", 91},
        {"C-1", 0},
        {"G9", 127},
        {"Ab4", 68},
        {"G#4", 68},
        {"B#3", 60},
        {"H4", std::nullopt},
        {"C", std::nullopt},
        {"c4", std::nullopt},
        {"C10", std::nullopt},
        {"Cb-1", std::nullopt},
        {"G#9", std::nullopt},
        {"C4x", std::nullopt},
        {"", std::nullopt},
    };
    // A std::nullopt in the table means the name must not parse at all.
    for (const auto& c : cases)
        EXPECT_EQ(parsePitchName(c.name), c.pitch) << c.name;
}

// Every pitch from 0 to 127 must survive pitchName then parsePitchName unchanged, whichever
// spelling pitchName chooses.
TEST(PitchName, NamesReadBack)
{
    for (int pitch = 0; pitch <= 127; ++pitch)
        EXPECT_EQ(parsePitchName(pitchName(pitch)), pitch) << pitchName(pitch);
}

// Comment lines, blank lines, a CRLF ending and runs of spaces or tabs between fields are all
// accepted; E5 reads as 76, and segment 1 may hold pedals without any notes.
TEST(ScoreText, ReadsHeaderSegmentsNotesAndPedals)
{
    const Score score = parsed("# a comment\n"
                               "title \"untitled\"\n"
                               "copyright \"(c) us\"\n"
                               "text \"op.1\"\n"
                               "resync-every 9\n"
                               "resync-from 1\n"
                               "\n"
                               "segment 0 C\n"
                               "note C3 0 1880 52\r\n"
                               "note  E5\t960 900 70\n"
                               "pedal 0 down\n"
                               "segment 1 CtoDm\n"
                               "pedal 960 change\n"
                               "pedal 1919 up\n");
    EXPECT_EQ(score.title, "untitled");
    EXPECT_EQ(score.copyright, "(c) us");
    EXPECT_EQ(score.text, "op.1");
    EXPECT_EQ(score.resyncEvery, 9);
    EXPECT_EQ(score.resyncFrom, 1);
    ASSERT_EQ(score.segments.size(), 2u);
    EXPECT_EQ(score.segments[0].label, "C");
    ASSERT_EQ(score.segments[0].notes.size(), 2u);
    EXPECT_EQ(score.segments[0].notes[1].pitch, 76);
    EXPECT_EQ(score.segments[0].notes[1].onsetTicks, 960);
    EXPECT_EQ(score.segments[0].notes[1].durationTicks, 900);
    EXPECT_EQ(score.segments[0].notes[1].velocity, 70);
    EXPECT_EQ(score.segments[1].label, "CtoDm");
    ASSERT_EQ(score.segments[1].pedals.size(), 2u);
    EXPECT_EQ(score.segments[1].pedals[0].mark, PedalMark::change);
    EXPECT_EQ(score.segments[1].pedals[1].onsetTicks, 1919);
}

// Each text must fail with errorLine set to the 1-based line at fault; segments must count up from
// 0 one at a time, onsets stay below 1920, durations and velocities be at least 1, and velocities
// at most 127.
TEST(ScoreText, NamesTheLineItCannotRead)
{
    const struct
    {
        std::string text;
        int line;
    } cases[] = {
        {"note C4 0 100 60\n", 1},                            // note before any segment
        {"segment 0 C\nnote H4 0 100 60\n", 2},               // bad pitch name
        {"segment 0 C\nnote C4 1920 100 60\n", 2},            // onset past the half-bar
        {"segment 0 C\nnote C4 0 0 60\n", 2},                 // empty note
        {"segment 0 C\nnote C4 0 100 0\n", 2},                // silent note
        {"segment 0 C\nnote C4 0 100 128\n", 2},              // velocity out of range
        {"segment 0 C\nnote C4 0 100\n", 2},                  // missing field
        {"segment 0 C\nsegment 2 C\n", 2},                    // segment out of order
        {"segment 1 C\n", 1},                                 // first segment not 0
        {"segment 0 C\npedal 0 half\n", 2},                   // unknown pedal mark
        {"segment 0 C\nslur 0 960\n", 2},                     // unknown keyword
        {"title \"untitled\n", 1},                            // unterminated text
        {"text op.1\n", 1},                                   // unquoted text
        {"resync-every -1\n", 1},                             // negative interval
        {"copyright \"" + std::string(128, 'x') + "\"\n", 1}, // too long
    };
    // errorLine is reset to -1 before each case, so a parse that fails without setting it shows up
    // as a mismatch.
    for (const auto& c : cases)
    {
        int errorLine = -1;
        EXPECT_FALSE(parseScore(c.text, errorLine).has_value()) << c.text;
        EXPECT_EQ(errorLine, c.line) << c.text;
    }
}

// A header with no segment is rejected with errorLine 0, as no single line is at fault; an empty
// text is rejected as well.
TEST(ScoreText, RejectsAScoreWithoutSegments)
{
    int errorLine = -1;
    EXPECT_FALSE(parseScore("title \"untitled\"\n", errorLine).has_value());
    EXPECT_EQ(errorLine, 0);
    EXPECT_FALSE(parseScore("", errorLine).has_value());
}

// At tick 960 the expected order is: the old C4 ends, then the new notes sound in score order,
// then the pedal change is written as a release followed by a press. Ending first matters because
// a later note-on for 60 at velocity 0 would silence the fresh C4. Notes ending together at 1060
// also keep score order.
TEST(PieceLayout, EndsNotesBeforeStrikingAndChangesPedalAfterTheNewNotes)
{
    Score score;
    // Segment 0: C4 ends at 960 exactly where a new C4 and E4 start, with a pedal change.
    score.segments.push_back(segmentOf({{60, 0, 960, 70}, {64, 960, 100, 50}, {60, 960, 100, 60}},
                                       {{0, PedalMark::down}, {960, PedalMark::change}}));
    const std::vector<Layout> expected{
        {0, noteOn, 60, 70},        {0, controller, 64, 127}, {960, noteOn, 60, 0},
        {960, noteOn, 64, 50},      {960, noteOn, 60, 60},    {960, controller, 64, 0},
        {960, controller, 64, 127}, {1060, noteOn, 64, 0},    {1060, noteOn, 60, 0},
    };
    EXPECT_EQ(layoutOf(score), expected);
}

// Segment k starts at tick 1920 × k, so segment 1's note at onset 0 lands at 1920. A note is not
// clipped at its segment's end: 1680 + 2092 ends at 3772, inside the next half-bar, and events
// stay sorted by tick across segments.
TEST(PieceLayout, PlacesSegmentsEveryHalfBarAndLetsNotesRunPastThem)
{
    Score score;
    score.segments.push_back(segmentOf({{48, 1680, 2092, 60}}));
    score.segments.push_back(segmentOf({{52, 0, 10, 60}}, {{0, PedalMark::up}}));
    const std::vector<Layout> expected{
        {1680, noteOn, 48, 60}, {1920, noteOn, 52, 60}, {1920, controller, 64, 0},
        {1930, noteOn, 52, 0},  {3772, noteOn, 48, 0},
    };
    EXPECT_EQ(layoutOf(score), expected);
}

// A status byte is written for the first event, on a change of status, after a delta of 128 ticks
// or more (one needing two bytes as a variable-length quantity), and on the first event of each
// resync beat of 960 ticks; a delta of 127 still counts as short.
TEST(StatusBytePlan, RestatesOnChangeAfterLongPausesAndAtResyncBeats)
{
    const std::vector<ChannelEvent> events{
        {0, noteOn, 60, 70},        // first event
        {0, noteOn, 64, 70},        // running
        {0, controller, 64, 127},   // status changes
        {127, controller, 64, 0},   // running: 127 ticks is still a short pause
        {255, controller, 64, 127}, // long pause of 128 ticks
        {300, noteOn, 60, 0},       // status changes
        {959, noteOn, 64, 0},       // long pause
        {960, noteOn, 62, 60},      // beat 1 starts
        {1920, noteOn, 62, 0},      // beat 2 starts, long pause
        {1980, noteOn, 65, 60},     // running
        {2830, noteOn, 65, 0},      // long pause
        {2880, noteOn, 67, 60},     // beat 3 starts
    };
    // With no resync interval the events at 960 and 2880 keep running status; the one at 1920 is
    // restated only for its long pause.
    EXPECT_EQ(statusBytePlan(events, 0, 0),
              (std::vector<bool>{true, false, true, false, true, true, true, false, true, false,
                                 true, false}));
    // Every second beat from beat 1: beats 1 and 3 resynchronise.
    EXPECT_EQ(statusBytePlan(events, 2, 1),
              (std::vector<bool>{true, false, true, false, true, true, true, true, true, false,
                                 true, true}));
}

// The header reads MThd, length 6, format 0, one track, division 0x03C0 = 960. The track then
// holds 67 bytes: three text meta events, time signature 4/4 (4, then 2 as a power of two, 24, 8),
// key signature 0 0, tempo 0x07A120 = 500000 microseconds per quarter, the notes and end of track.
// The delta 200 is the two-byte quantity 0x81 0x48 = 1 × 128 + 72.
TEST(PieceFile, LaysOutHeaderMetaEventsAndRunningStatus)
{
    Score score;
    score.title = "untitled";
    score.copyright = "(c)";
    score.text = "op.1";
    score.segments.push_back(segmentOf({{60, 0, 200, 70}, {64, 0, 200, 71}}));
    const std::vector<uint8_t>
        expected{'M',  'T',  'h',  'd',  0,    0,    0,    6,   0,    0,    0,    1,    0x03,
                 0xC0, // format 0, 1 track, 960
                 'M',  'T',  'r',  'k',  0,    0,    0,    67,  0,    0xFF, 0x03, 8,    'u',
                 'n',  't',  'i',  't',  'l',  'e',  'd',  0,   0xFF, 0x02, 3,    '(',  'c',
                 ')',  0,    0xFF, 0x01, 4,    'o',  'p',  '.', '1',  0,    0xFF, 0x58, 4,
                 4,    2,    24,   8,    0,    0xFF, 0x59, 2,   0,    0,    0,    0xFF, 0x51,
                 3,    0x07, 0xA1, 0x20, 0,    0x90, 60,   70,  0,    64,   71, // running status
                 0x81, 0x48, 0x90, 60,   0, // 200 ticks: two-byte delta restates the status
                 0,    64,   0,    0,    0xFF, 0x2F, 0};
    EXPECT_EQ(serialisePiece(score), expected);
}

// C4 of segment 1 starts at 1920 and lasts 960, so the last note ends and the track closes at
// 2880, while G1 lasting 2174 runs past the seam. The pedal change counts once as a release and
// once as a press, giving 2 presses and 1 release; latestOffset is the onset 1680 within its
// segment.
TEST(PieceFile, ReadsBackWhatItWrites)
{
    Score score;
    score.title = "untitled";
    score.resyncEvery = 1;
    score.segments.push_back(
        segmentOf({{31, 0, 2174, 8}, {91, 1680, 39, 109}}, {{0, PedalMark::down}}));
    score.segments.push_back(segmentOf({{60, 0, 960, 64}}, {{0, PedalMark::change}}));
    const auto piece = readPiece(serialisePiece(score));
    ASSERT_TRUE(piece.has_value());
    const PieceFigures f = measurePiece(*piece);
    EXPECT_EQ(f.noteOns, 3);
    EXPECT_EQ(f.noteEndsByVelocityZero, 3);
    EXPECT_EQ(f.sustainPressed, 2);
    EXPECT_EQ(f.sustainReleased, 1);
    EXPECT_EQ(f.lowestPitch, 31);
    EXPECT_EQ(f.highestPitch, 91);
    EXPECT_EQ(f.shortestDuration, 39);
    EXPECT_EQ(f.longestDuration, 2174);
    EXPECT_EQ(f.durationsOfOneQuarterNote, 1);
    EXPECT_EQ(f.endOfTrackTick, 2880);
    EXPECT_EQ(f.latestOffset, 1680);
    EXPECT_EQ(f.secondStrikes, 0);
}
