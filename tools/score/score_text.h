#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The reference piece as its score text describes it: a few header lines for the texts
// and the file layout, then one block per half-bar segment.
//
//   title "untitled"
//   copyright "..."
//   text "op.1"
//   resync-every 9
//   resync-from 1
//   segment 0 C
//   note C3 0 1880 52
//   pedal 0 down
//
// Comment lines start with '#'; blank lines are ignored.

// Length of one segment (half a 4/4 bar), in ticks.
constexpr int SCORE_SEGMENT_TICKS = 1920;

// One note of a segment. `onsetTicks` counts from the segment's start (0..1919); the note
// may sound past the segment's end.
struct ScoreNote
{
    int pitch = 0;         // MIDI note number, 0..127 (C4 = 60)
    int onsetTicks = 0;    // ticks from the segment's start, 0..SCORE_SEGMENT_TICKS-1
    int durationTicks = 0; // ticks from note-on to note-off, at least 1
    int velocity = 0;      // 1..127
};

enum class PedalMark
{
    down,  // sustain pedal pressed
    up,    // sustain pedal released
    change // released and pressed again at the same tick
};

struct ScorePedal
{
    int onsetTicks = 0; // ticks from the segment's start, 0..SCORE_SEGMENT_TICKS-1
    PedalMark mark = PedalMark::down;
};

struct ScoreSegment
{
    std::string label;            // the harmony label the segment is written to
    std::vector<ScoreNote> notes; // in score order
    std::vector<ScorePedal> pedals;
};

struct Score
{
    std::string title;                  // track name
    std::string copyright;              // copyright notice, 0..127 bytes
    std::string text;                   // free text event, 0..127 bytes
    int resyncEvery = 0;                // beats between forced status bytes; 0 = none
    int resyncFrom = 0;                 // first beat that forces a status byte
    std::vector<ScoreSegment> segments; // segment k starts at tick k * SCORE_SEGMENT_TICKS
};

// The note number of a pitch name: a letter A..G, an optional '#' or 'b', an octave
// -1..9, with C4 = 60. Returns nothing for a malformed name or a number outside 0..127.
std::optional<int> parsePitchName(std::string_view name);

// The pitch name parsePitchName reads back as `pitch` (sharps for black keys except Eb,
// Ab and Bb).
std::string pitchName(int pitch);

// Reads a score text. On failure returns nothing and sets `errorLine` to the 1-based line
// that could not be read (0 when the text as a whole is wrong, e.g. has no segment).
std::optional<Score> parseScore(std::string_view text, int& errorLine);
