#pragma once

#include "piano_roll_piece.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

// Where everything goes in the picture, in pixels of the image.
struct RollLayout
{
    int imageWidth = 0;
    int imageHeight = 0;
    QRectF plot;             // the note area: time runs left to right, pitch bottom to top
    int lowestNote = 48;     // MIDI note number of the bottom row
    int highestNote = 84;    // MIDI note number of the top row
    double rowHeight = 10.0; // pixels per semitone
    double pixelsPerSecond = 60.0;
    double durationSeconds = 0.0; // the time span the plot shows, > 0
};

// Chooses the picture's size and scales for `piece`: the width grows with the length (within
// fixed limits), the height with the pitch range the notes cover (at least two octaves).
RollLayout layoutPianoRoll(const RollPiece& piece);

// The rectangle of `note` in the picture.
QRectF noteRectangle(const RollLayout& layout, const RollPiece& piece, const RollNote& note);

// The x coordinate of a time (seconds from the start) in the picture.
double xAtSeconds(const RollLayout& layout, double seconds);

// The fill colour of a note of `velocity` (1..127): pale for soft notes, deep for loud ones.
QColor velocityColour(int velocity);

// A note's name with its octave, middle C (60) being "C4"; sharps for black keys.
QString noteName(int noteNumber);

// The distance between labelled ticks of the time axis, in seconds: the smallest of
// 1, 2, 5, 10, 15, 30, 60, 120, ... that puts labels at least `minimumGapPixels` apart.
double axisStepSeconds(double pixelsPerSecond, double minimumGapPixels);

// The title's second line: length, bars (up to the one where the last note starts), tempo
// and note count, e.g.
// "0:10.7 long · 4 bars of 4/4 · ♩ = 180 (333333 µs per quarter note) · 64 notes".
QString describePiece(const RollPiece& piece);

// Draws the whole picture: title (the file name `title` and describePiece), velocity key,
// bar numbers, keyboard, bar and beat lines, the notes and the time axis in seconds.
// Text needs a QGuiApplication to exist.
QImage drawPianoRoll(const RollPiece& piece, const QString& title);
