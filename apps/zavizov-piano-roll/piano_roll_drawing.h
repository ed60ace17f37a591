#pragma once

#include "piano_roll_chords.h"
#include "piano_roll_piece.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

// The piano roll is laid out as a score page is: rows ("systems") of a fixed number of
// bars, every bar the same width, several rows to a page, as many pages as the piece needs.
// Each page has one row per semitone over the notes it holds.

constexpr int DEFAULT_BARS_PER_ROW = 8;
constexpr int DEFAULT_ROWS_PER_PAGE = 8;
constexpr int MAX_BARS_PER_ROW = 64;
constexpr int MAX_ROWS_PER_PAGE = 100;
// A picture's largest height, in pixels: the painter's coordinates go no further.
constexpr int MAX_IMAGE_HEIGHT = 32000;

// The most pictures a run writes unless told otherwise, and the most it may be told: a
// piece that needs more is refused before the first is written.
constexpr int DEFAULT_MAX_PAGES = 100;
constexpr int MAX_MAX_PAGES = 10000;

struct RollOptions
{
    int barsPerRow = DEFAULT_BARS_PER_ROW;   // 1..MAX_BARS_PER_ROW
    int rowsPerPage = DEFAULT_ROWS_PER_PAGE; // 1..MAX_ROWS_PER_PAGE; 0: every row on one page
    int maxPages = DEFAULT_MAX_PAGES;        // 1..MAX_MAX_PAGES
};

// One page: which rows it holds and its pitch range.
struct RollPage
{
    int firstRow = 0;
    int rowCount = 0;
    int lowestNote = 48;      // MIDI note number of each row's bottom line
    int highestNote = 84;     // MIDI note number of each row's top line
    double noteHeight = 10.0; // pixels per semitone
    int imageHeight = 0;
};

// Where everything goes, in pixels of the pictures.
struct RollLayout
{
    int barsPerRow = DEFAULT_BARS_PER_ROW;
    std::vector<double> bars; // the tick of every bar's start, then the end of the last bar
    int rowCount = 0;
    std::vector<RollPage> pages;
    int imageWidth = 0;
    double plotLeft = 0.0; // x of each row's first bar line
    double barWidth = 0.0;
};

// The place of a note's stretch within one row.
struct NotePlace
{
    int page = 0;
    QRectF rectangle;
};

// Lays out `piece`: its bars cut into rows of options.barsPerRow, the rows into pages.
RollLayout layoutPianoRoll(const RollPiece& piece, const RollOptions& options = {});

// The row a tick lies in: the one of the last bar starting at or before it.
int rowAtTick(const RollLayout& layout, double tick);

// The x coordinate of `tick` within row `row` (its end at the row's right edge).
double xAtTick(const RollLayout& layout, int row, double tick);

// The note area of row `row` on its page.
QRectF rowPlot(const RollLayout& layout, int row);

// The page that holds row `row`.
int pageOfRow(const RollLayout& layout, int row);

// The rectangles of `note`: one in each row it sounds in.
std::vector<NotePlace> notePlaces(const RollLayout& layout, const RollNote& note);

// The fill colour of a note of `velocity` (1..127) played by `hand`: a ramp from pale to
// deep in the hand's own hue, blue for the right hand, orange to brown for the left.
QColor velocityColour(int velocity, Hand hand = Hand::Right);

// Where the legend's ramp of `hand` lies on every page: velocity 1 at its left end, 127 at
// its right.
QRectF legendRamp(const RollLayout& layout, Hand hand);

// A note's name with its octave, middle C (60) being "C4"; sharps for black keys.
QString noteName(int noteNumber);

// Seconds as minutes, seconds and tenths: "2:00.0".
QString clockText(double seconds);

// The title's second line: length, bars (up to the one where the last note starts), tempo
// and note count, e.g.
// "0:10.7 long · 4 bars of 4/4 · ♩ = 180 (333333 µs per quarter note) · 64 notes".
QString describePiece(const RollPiece& piece);

// A chord name as drawn on a page, with its box.
struct DrawnLabel
{
    QString text;
    QRectF box;
};

struct RollPicture
{
    QImage image;
    std::vector<DrawnLabel> chordLabels;
};

// Draws page `page` (from 0): title (the file name `title`, the page number and
// describePiece), the velocity legend of both hands, and its rows, each with the bar number
// at its start, a keyboard, the chord names above, bar and beat lines and the notes.
// Text needs a QGuiApplication to exist.
RollPicture drawPianoRollPage(const RollPiece& piece, const std::vector<RollChord>& chords,
                              const RollLayout& layout, const QString& title, int page);
