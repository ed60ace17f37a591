#pragma once

#include "perform/performance.h"
#include "sheet_notation.h"

#include <QByteArray>

// A Standard MIDI File a DAW or notation program takes as it is: format 1 at 960 ticks per
// quarter note; track 0 the conductor (track name, 4/4, the key signature, the tempo, a
// marker with each chord name where the harmony changes); track 1 "Right hand" on channel
// 1 and track 2 "Left hand" on channel 2. `humanised` false writes the sheet's notes on
// their grid; true writes the run's own notes (its loosened timing and lengths), each in
// the hand of the written note it stands for. A `performance` of the run, when given, takes
// the place of both: its notes in the hands of the written notes, its tempo map in the
// conductor track and its pedal in both hands' tracks.
QByteArray dawMidiFile(const Sheet& sheet, const RunGrid& grid, const QString& title,
                       bool humanised, const Performance* performance = nullptr);
