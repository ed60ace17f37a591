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

// The notes of one staff in one half-bar (onsets counted from the half-bar's start) laid
// out in voices: notes struck together and released together make one chord, a note that
// overlaps every voice opens another. The first voice takes the highest notes.
std::vector<std::vector<VoiceEvent>> voicesOf(std::vector<WrittenNote> notes);

// The LilyPond name of a spelling, with its octave marks: C4 is "c'", Eb3 is "ees".
std::string lilyPitch(Spelling spelling);

// A LilyPond score of the sheet: a piano staff (treble and bass), chord names above, the
// dynamics between the staves, and a second score that only makes LilyPond's MIDI file of
// the notes. `title` and `subtitle` are plain text (quotes and backslashes are escaped).
QByteArray lilypondScore(const Sheet& sheet, const QString& title, const QString& subtitle);
