#pragma once

#include "sheet_notation.h"

#include <QByteArray>
#include <QString>

// One voice of one staff in one half-bar: events that follow each other without
// overlapping, covering the half-bar; an event without pitches is a rest.
struct VoiceEvent
{
    int start = 0; // ticks into the half-bar
    int end = 0;
    std::vector<Spelling> pitches; // low to high
    bool rolled = false;           // an arpeggio sign before the chord
};

// The notes of one staff in one half-bar of `halfBarTicks` (onsets counted from the
// half-bar's start) laid out in voices: notes struck together and released together make
// one chord, a note that overlaps every voice opens another. The first voice takes the
// highest notes.
std::vector<std::vector<VoiceEvent>> voicesOf(std::vector<WrittenNote> notes,
                                              int halfBarTicks = 2 * BEAT);

// One written value of a voice: a note, chord or rest and its length, as the meter groups
// it by the beat.
struct WrittenValue
{
    int at = 0;                        // ticks from the piece's start
    int ticks = 0;                     // its length
    int plainTicks = 0;                // the undotted value it is written as (in a tuplet, 3:2)
    bool dotted = false;               //
    int tuplet = -1;                   // the start of its triplet beat, or -1
    bool tie = false;                  // tied to the next value: one note
    bool first = false;                // the first value of a rolled event
    const VoiceEvent* event = nullptr; // what it writes
    std::string text;                  // in LilyPond
};

// The values of one voice of the half-bar `half` that starts `halfStart` ticks into the
// piece: each event cut where triplet beats begin and end and where bars end, written in
// values the meter groups by the beat, a spacer (`spacer`) or a rest where it is silent.
std::vector<WrittenValue> voiceValues(const std::vector<VoiceEvent>& voice, int halfStart,
                                      const WrittenHalfBar& half, bool spacer,
                                      const SheetMeter& meter);

// The LilyPond name of a spelling, with its octave marks: C4 is "c'", Eb3 is "ees".
std::string lilyPitch(Spelling spelling);

// How a staff shows a half-bar: its clef and its octave sign (1 for 8va, 2 for 15ma, -1
// for 8vb).
struct StaffRegister
{
    bool treble = true;
    int ottava = 0;
    bool operator==(const StaffRegister&) const = default;
};

// Ledger lines a written step needs in a register: 0 on the staff.
int ledgerLines(int step, StaffRegister shown);

// Where a staff's register changes, and to what.
struct RegisterChange
{
    int at = 0; // ticks from the piece's start
    StaffRegister shown;
};

// The registers of each staff (right hand first): its own clef unless a note struck in a
// beat would need more than three ledger lines, then an octave sign (the right hand) or
// the other clef (the left hand) that needs fewer, held on while it serves; changed before
// the beat, or within it, note by note, where no one register serves the whole beat.
std::array<std::vector<RegisterChange>, 2> registersOf(const Sheet& sheet);

// The register `changes` of `staff` give at `at` ticks.
StaffRegister shownAt(const std::vector<RegisterChange>& changes, int at, int staff);

// A LilyPond score of the sheet: a piano staff (treble and bass), chord names above, the
// dynamics and the performance marks between the staves, and a second score that only
// makes LilyPond's MIDI file of the notes. `title` and `subtitle` are plain text (quotes
// and backslashes are escaped).
QByteArray lilypondScore(const Sheet& sheet, const QString& title, const QString& subtitle);
