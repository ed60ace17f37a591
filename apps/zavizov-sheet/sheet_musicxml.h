#pragma once

#include "sheet_notation.h"

#include <QByteArray>
#include <QString>

// A MusicXML 3.1 score (partwise) of the sheet: one piano part on two staves, key and time
// signatures, the tempo as a metronome mark, chord symbols as harmony where the chord
// changes, dynamics, and the notes in voices as the LilyPond score lays them out (24
// divisions per quarter note, so sixteenths and eighth-note triplets are whole numbers).
QByteArray musicXmlScore(const Sheet& sheet, const QString& title, const QString& subtitle);
