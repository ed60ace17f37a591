#pragma once

#include "midi/midi_vocabulary.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Tempo a Standard MIDI File plays at until its first tempo event, in microseconds per
// quarter note (120 quarter notes per minute).
constexpr int DEFAULT_TEMPO_MICROSECONDS = 500000;

// Which hand plays a note.
enum class Hand
{
    Right,
    Left,
};

// One sounding note: from its note-on to the note-off paired with it.
struct RollNote
{
    double startTick = 0.0; // ticks from the start of the file
    double endTick = 0.0;   // ticks; >= startTick
    int noteNumber = 60;    // MIDI note number, 0..127 (60 is middle C, C4)
    int velocity = 64;      // 1..127
    int channel = 1;        // 1..16
    Hand hand = Hand::Right;
};

// A tempo that holds from `tick` until the next change.
struct RollTempo
{
    double tick = 0.0;
    int microsecondsPerQuarter = DEFAULT_TEMPO_MICROSECONDS; // > 0
};

// A time signature that holds from `tick` until the next change.
struct MeterChange
{
    double tick = 0.0;
    int numerator = 4;   // beats per bar, >= 1
    int denominator = 4; // note value of one beat: 1, 2, 4, 8, ...
};

// A marker event: a DAW's name for what starts at `tick`, here a chord's.
struct RollMarker
{
    double tick = 0.0;
    QString text;
};

// What the piano roll draws of a Standard MIDI File: all tracks merged.
struct RollPiece
{
    int ticksPerQuarter = TICKS_PER_QUARTER;
    std::vector<RollNote> notes;     // ordered by start tick
    std::vector<RollTempo> tempos;   // ordered by tick; the first is at tick 0
    std::vector<MeterChange> meters; // ordered by tick; the first is at tick 0
    std::vector<RollMarker> markers; // ordered by tick
    double endTick = 0.0;            // time of the file's last event, end of track included
    bool handsFromTracks = false;    // every note's track is named for its hand
};

// Parses the bytes of a Standard MIDI File (format 0, 1 or 2, ticks-per-quarter-note time).
// Notes are paired the way JUCE pairs them: a note-on ends at the next note-off of its
// note and channel, or where the next note-on of that note starts; a note-on left without
// either ends at the end of its track. When the file has no tempo or time signature at
// tick 0, 120 quarter notes per minute and 4/4 apply there. When every track with notes is
// named for a hand ("Right hand", "Left hand", or any name holding "right" or "left"), its
// notes are that hand's; otherwise the notes struck together are shared between the hands
// as a pianist would (shareHands). Any number of tracks up to 65535 is read, in time linear
// in the file's size. Returns nothing when the bytes are not such a file (wrong or cut-off
// chunks, SMPTE time, trailing data), with `*problem`, when given, saying why where there is
// more to say than that.
std::optional<RollPiece> readRollPiece(const QByteArray& bytes, QString* problem = nullptr);

// Notes whose starts lie within a 64th note of the first of them count as struck together;
// each such group is split between the hands by register, no hand spanning more than a
// tenth where a split allows it.
void shareHands(RollPiece& piece);

// Seconds from the start of the piece to `tick` (ticks, >= 0), following the tempo changes.
double secondsAtTick(const RollPiece& piece, double tick);

// The tick of every bar that starts before the piece's end (the first at tick 0), following
// the time signatures; a signature change starts a new bar. At most MAX_BAR_LINES entries.
std::vector<double> barStartTicks(const RollPiece& piece);

// Upper bound on barStartTicks' length, so that an absurd file cannot exhaust memory.
constexpr std::size_t MAX_BAR_LINES = 100000;
