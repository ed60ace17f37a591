/*
 * Lays out and paints a piano roll of a RollPiece. layoutPianoRoll cuts the bars into rows of
 * equal-width bars and the rows into pages; each page gets its own pitch range, fitted to the
 * notes sounding in its rows. rowAtTick, xAtTick, rowPlot and notePlaces turn ticks and pitches
 * into pixels from that layout, so a layout must come from the same piece it is drawn with.
 * drawPianoRollPage paints one page into an RGB32 image: title, description and legend first, then
 * per row the key shading, bar and beat lines, chord names and the row's bar number and time.
 * Notes are painted over all rows after that, and the keyboard strips last. Chord boxes are
 * collected in the picture as they are drawn.
 */
#include "piano_roll_drawing.h"

#include "midi/pitch_names.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Picture geometry, in pixels.
constexpr double PREFERRED_BAR_WIDTH = 200.0;
// The floor for barWidth when many bars share a row.
constexpr double MIN_BAR_WIDTH = 48.0;
// Half of this is the least image width. PREFERRED_ROW_WIDTH × 1.5 ÷ bars per row is the bar width
// before clamping.
constexpr double PREFERRED_ROW_WIDTH = 1600.0;
// noteHeight is this divided by the number of semitones shown, rounded down, then kept within
// MIN_NOTE_HEIGHT..MAX_NOTE_HEIGHT.
constexpr double PREFERRED_PLOT_HEIGHT = 300.0;
constexpr double MIN_NOTE_HEIGHT = 4.0;
constexpr double MAX_NOTE_HEIGHT = 10.0;
constexpr double LEFT_MARGIN = 74.0; // note names and keyboard
constexpr double RIGHT_MARGIN = 28.0;
// The title baseline at y 32, the description at y 56 and the legend ramps at y 18 and 36 all sit
// within this band.
constexpr double HEADER_HEIGHT = 100.0; // title, description, legend
// Holds the chord names over the plot and, left of the plot, the row's first bar number.
constexpr double CHORD_BAND = 20.0;     // chord names above each row
constexpr double ROW_GAP = 16.0;
constexpr double BOTTOM_MARGIN = 24.0;
constexpr double KEY_STRIP_WIDTH = 22.0;
constexpr double MIN_NOTE_WIDTH = 2.0;
constexpr double LEGEND_WIDTH = 190.0;
constexpr double LEGEND_HEIGHT = 10.0;

// Pitch range shown, in semitones.
constexpr int MIN_VISIBLE_SEMITONES = 24;
// Added above and below the notes sounding on a page before the range is widened to
// MIN_VISIBLE_SEMITONES.
constexpr int PITCH_PADDING_SEMITONES = 2;
constexpr int EMPTY_LOWEST_NOTE = 48; // C3..C6 when there are no notes
constexpr int EMPTY_HIGHEST_NOTE = 84;
// Also the upper bound of the pitch range; HIGHEST_MIDI_NOTE + 1 seeds a row's lowest note as "no
// note yet".
constexpr int HIGHEST_MIDI_NOTE = 127;

constexpr int MAX_VELOCITY = 127;
constexpr int SEMITONES_PER_OCTAVE = 12;
// A bar lasts ticksPerQuarter × 4 × numerator ÷ denominator ticks; a beat lasts ticksPerQuarter ×
// 4 ÷ denominator.
constexpr int QUARTERS_PER_WHOLE_NOTE = 4;
constexpr double MICROSECONDS_PER_MINUTE = 60.0e6;

const QString FONT_FAMILY = QStringLiteral("DejaVu Sans");

// Colours.
const QColor PAPER(255, 255, 255);
const QColor INK(33, 37, 41);
const QColor MUTED_INK(96, 104, 114);
const QColor CHORD_INK(40, 60, 110);
const QColor WHITE_KEY_ROW(250, 251, 252);
const QColor BLACK_KEY_ROW(234, 237, 241);
const QColor OCTAVE_LINE(200, 206, 215);
const QColor BEAT_LINE(178, 186, 198);
const QColor BAR_LINE(70, 78, 90);
const QColor FRAME(120, 128, 138);
const QColor BLACK_KEY(52, 56, 62);

// Each hand's ramp runs in HSL from a pale to a deep shade of its hue, lightness falling
// evenly with velocity so that every step of 1..127 stays apart.
struct HandRamp
{
    // Hue and saturation are fixed per hand; velocity changes only the lightness.
    double hue;        // 0..1
    double saturation; // 0..1
};
constexpr HandRamp RIGHT_RAMP{0.59, 0.75};
constexpr HandRamp LEFT_RAMP{0.07, 0.85};
// Velocity 1 gets 0.90 and 127 gets 0.20, so each velocity step lowers lightness by 0.7/126, about
// 0.0056.
constexpr double SOFTEST_LIGHTNESS = 0.90;
constexpr double LOUDEST_LIGHTNESS = 0.20;

// The true entries are pitch classes 1, 3, 6, 8 and 10. noteNumber must not be negative, since %
// would then give a negative index.
bool isBlackKey(int noteNumber)
{
    constexpr std::array<bool, SEMITONES_PER_OCTAVE> black{
        false, true, false, true, false, false, true, false, true, false, true, false};
    return black[static_cast<std::size_t>(noteNumber % SEMITONES_PER_OCTAVE)];
}

QFont font(double pixelSize, bool bold = false)
{
    QFont f(FONT_FAMILY);
    // Sizes are cut to whole pixels, so 10.9 becomes 10.
    f.setPixelSize(static_cast<int>(pixelSize));
    f.setBold(bold);
    return f;
}

// With 480 ticks per quarter, 3/4 gives 480 × 4 × 3 ÷ 4 = 1440 ticks, and so does 6/8.
double ticksPerBar(const RollPiece& piece, const MeterChange& meter)
{
    return static_cast<double>(piece.ticksPerQuarter) * QUARTERS_PER_WHOLE_NOTE * meter.numerator /
           meter.denominator;
}

// The last meter change at or before `tick`; a tick before the first change uses the first. The
// meters must be non-empty and ordered by tick.
const MeterChange& meterAt(const RollPiece& piece, double tick)
{
    const auto after = std::upper_bound(piece.meters.begin(), piece.meters.end(), tick,
                                        [](double t, const MeterChange& m) { return t < m.tick; });
    return after == piece.meters.begin() ? piece.meters.front() : *(after - 1);
}

// Bar starts and the end of the last bar; a piece without length still has one bar.
std::vector<double> barEdges(const RollPiece& piece)
{
    // Closing the list with the last bar's end gives layout.bars one entry more than there are
    // bars, which every bar lookup below relies on.
    std::vector<double> bars = barStartTicks(piece);
    if (bars.empty())
        bars.push_back(0.0);
    bars.push_back(bars.back() + ticksPerBar(piece, meterAt(piece, bars.back())));
    return bars;
}

// The search leaves out the closing edge, so a tick at or past the end maps to the last bar and a
// tick before 0 maps to bar 0. With edges 0, 1920, 3840, 5760, tick 1920 gives bar 1 and tick 6000
// gives bar 2.
int barAtTick(const RollLayout& layout, double tick)
{
    const auto after = std::upper_bound(layout.bars.begin(), layout.bars.end() - 1, tick);
    return std::max(0, static_cast<int>(after - layout.bars.begin()) - 1);
}

// The last row may hold fewer bars: with 4 bars per row and 10 bars, row 2 ends at bar min(12, 10)
// − 1 = 9.
int lastBarOfRow(const RollLayout& layout, int row)
{
    return std::min((row + 1) * layout.barsPerRow, static_cast<int>(layout.bars.size()) - 1) - 1;
}

double rowStartTick(const RollLayout& layout, int row)
{
    return layout.bars[static_cast<std::size_t>(row * layout.barsPerRow)];
}

// The end edge of the row's last bar, which is also the next row's start.
double rowEndTick(const RollLayout& layout, int row)
{
    return layout.bars[static_cast<std::size_t>(lastBarOfRow(layout, row) + 1)];
}

// Depends only on the page, so every row of a page has the same height.
double rowHeight(const RollPage& page)
{
    return CHORD_BAND + (page.highestNote - page.lowestNote + 1) * page.noteHeight + ROW_GAP;
}

// Higher notes sit nearer the top; the highest note's row starts at the plot's top edge.
double noteTop(const RollPage& page, const QRectF& plot, int noteNumber)
{
    return plot.top() + (page.highestNote - noteNumber) * page.noteHeight;
}

// Each row's lowest and highest note among those that sound in it.
void widenRanges(const RollLayout& layout, const RollPiece& piece, std::vector<int>& lowest,
                 std::vector<int>& highest)
{
    for (const auto& note : piece.notes)
    {
        const int first = rowAtTick(layout, note.startTick);
        // A note ending on a row's first bar line does not sound in that row.
        const int last =
            std::max(first, rowAtTick(layout, std::max(note.startTick, note.endTick - 1e-6)));
        // A long note widens every row it crosses, not just the row it starts in.
        for (int row = first; row <= last; ++row)
        {
            auto& low = lowest[static_cast<std::size_t>(row)];
            auto& high = highest[static_cast<std::size_t>(row)];
            low = std::min(low, note.noteNumber);
            high = std::max(high, note.noteNumber);
        }
    }
}

// lowest > highest means no note sounds in the page's rows, since the seeds 128 and −1 were never
// lowered or raised.
void setPitchRange(RollPage& page, int lowest, int highest)
{
    if (lowest > highest)
    {
        page.lowestNote = EMPTY_LOWEST_NOTE;
        page.highestNote = EMPTY_HIGHEST_NOTE;
    }
    else
    {
        lowest -= PITCH_PADDING_SEMITONES;
        highest += PITCH_PADDING_SEMITONES;
        // Measured as a difference, not a count. Notes 60..64 pad to 58..66, a difference of 8;
        // the shortfall of 16 makes it 50..74, 25 semitones. floor(300/25) = 12 is then capped at
        // 10 pixels.
        const int shortfall = MIN_VISIBLE_SEMITONES - (highest - lowest);
        if (shortfall > 0)
        {
            lowest -= shortfall / 2;
            highest += shortfall - shortfall / 2;
        }
        // Clamping near MIDI's ends can leave fewer than MIN_VISIBLE_SEMITONES shown.
        page.lowestNote = std::max(0, lowest);
        page.highestNote = std::min(HIGHEST_MIDI_NOTE, highest);
    }
    const int semitones = page.highestNote - page.lowestNote + 1;
    // The empty range 48..84 has 37 semitones, so notes are floor(300/37) = 8 pixels high.
    page.noteHeight =
        std::clamp(std::floor(PREFERRED_PLOT_HEIGHT / semitones), MIN_NOTE_HEIGHT, MAX_NOTE_HEIGHT);
}

// Removes trailing zeros so that 180.00 reads "180" and 192.86 stays as it is.
QString shortNumber(double value)
{
    // Two decimals are produced first and then trimmed.
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString tempoText(const RollPiece& piece)
{
    // The comparator is reversed so that "min" is the largest microseconds per quarter, the
    // slowest tempo. `piece.tempos` must not be empty.
    const auto [slowest, fastest] =
        std::minmax_element(piece.tempos.begin(), piece.tempos.end(),
                            [](const RollTempo& a, const RollTempo& b)
                            { return a.microsecondsPerQuarter > b.microsecondsPerQuarter; });
    // 500000 µs per quarter gives 60,000,000 ÷ 500000 = 120 beats per minute.
    const double slowBpm = MICROSECONDS_PER_MINUTE / slowest->microsecondsPerQuarter;
    // With a single tempo value the exact microseconds are shown too. Otherwise the range is
    // shown, and every entry after the first counts as a change, even one repeating an earlier
    // value.
    if (slowest->microsecondsPerQuarter == fastest->microsecondsPerQuarter)
        return QStringLiteral("\u2669 = %1 (%2 \u00b5s per quarter note)")
            .arg(shortNumber(slowBpm))
            .arg(slowest->microsecondsPerQuarter);
    const double fastBpm = MICROSECONDS_PER_MINUTE / fastest->microsecondsPerQuarter;
    return QStringLiteral("\u2669 = %1\u2013%2 (%3 tempo changes)")
        .arg(shortNumber(slowBpm), shortNumber(fastBpm))
        .arg(piece.tempos.size() - 1);
}

QString meterText(const RollPiece& piece)
{
    const auto& first = piece.meters.front();
    // One meter differing from the first in numerator or denominator is enough to give up on a
    // single time signature.
    const bool constant =
        std::all_of(piece.meters.begin(), piece.meters.end(),
                    [&](const MeterChange& m) {
                        return m.numerator == first.numerator && m.denominator == first.denominator;
                    });
    if (!constant)
        return QStringLiteral("changing time signature");
    return QStringLiteral("%1/%2").arg(first.numerator).arg(first.denominator);
}

//==============================================================================
void drawTitle(QPainter& painter, const RollLayout& layout, const RollPiece& piece,
               const QString& title, int page)
{
    painter.setPen(INK);
    painter.setFont(font(21, true));
    const double left = layout.plotLeft;
    painter.drawText(QPointF(left, 32), title);
    // The page count appears only when there is more than one page. It sits 14 pixels after the
    // title's measured width, counted from 1.
    if (layout.pages.size() > 1)
    {
        const double titleWidth = QFontMetricsF(painter.font()).horizontalAdvance(title);
        painter.setPen(MUTED_INK);
        painter.setFont(font(15));
        painter.drawText(QPointF(left + titleWidth + 14, 32),
                         QStringLiteral("page %1 of %2").arg(page + 1).arg(layout.pages.size()));
    }
    painter.setPen(MUTED_INK);
    painter.setFont(font(13));
    painter.drawText(QPointF(left, 56), describePiece(piece));
}

void drawLegendRamp(QPainter& painter, const QRectF& ramp, Hand hand, const QString& name)
{
    QLinearGradient gradient(ramp.topLeft(), ramp.topRight());
    // Stops every 9 velocities, 1, 10, … 127, at (velocity − 1)/126 along the ramp, the same
    // mapping the legend's tick marks use.
    for (int velocity = 1; velocity <= MAX_VELOCITY; velocity += 9)
        gradient.setColorAt((velocity - 1) / double(MAX_VELOCITY - 1),
                            velocityColour(velocity, hand));
    // Pins the right end to the loudest colour, whatever the step above reached.
    gradient.setColorAt(1.0, velocityColour(MAX_VELOCITY, hand));
    painter.fillRect(ramp, gradient);
    painter.setPen(FRAME);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(ramp);
    painter.setPen(INK);
    painter.setFont(font(12));
    // The hand's name goes in a 92-pixel box ending 8 pixels left of the ramp, right-aligned.
    painter.drawText(QRectF(ramp.left() - 100, ramp.top() - 3, 92, 16),
                     Qt::AlignRight | Qt::AlignVCenter, name);
}

// Two ramps, right hand over left, with velocities marked under them.
void drawLegend(QPainter& painter, const RollLayout& layout)
{
    const QRectF rightHand = legendRamp(layout, Hand::Right);
    const QRectF leftHand = legendRamp(layout, Hand::Left);
    const double rampLeft = rightHand.left();
    drawLegendRamp(painter, rightHand, Hand::Right, QStringLiteral("right hand"));
    drawLegendRamp(painter, leftHand, Hand::Left, QStringLiteral("left hand"));

    painter.setPen(MUTED_INK);
    painter.setFont(font(10));
    // The marks sit under the left-hand ramp, the lower one, so one row of numbers serves both
    // ramps.
    for (const int velocity : {1, 32, 64, 96, MAX_VELOCITY})
    {
        const double x = rampLeft + (velocity - 1) / double(MAX_VELOCITY - 1) * LEGEND_WIDTH;
        painter.drawLine(QPointF(x, leftHand.bottom()), QPointF(x, leftHand.bottom() + 3));
        painter.drawText(QRectF(x - 20, leftHand.bottom() + 3, 40, 13), Qt::AlignCenter,
                         QString::number(velocity));
    }
    painter.drawText(QRectF(rampLeft - 100, leftHand.bottom() + 3, 92, 13),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("velocity"));
}

void drawKeyRows(QPainter& painter, const RollPage& page, const QRectF& plot)
{
    // Rows are shaded by the key they stand for, so black-key pitches read as darker bands across
    // the plot.
    for (int note = page.lowestNote; note <= page.highestNote; ++note)
        painter.fillRect(
            QRectF(plot.left(), noteTop(page, plot, note), plot.width(), page.noteHeight),
            isBlackKey(note) ? BLACK_KEY_ROW : WHITE_KEY_ROW);
    painter.setPen(QPen(OCTAVE_LINE, 1.0));
    for (int note = page.lowestNote; note <= page.highestNote; ++note)
    {
        // Only C rows get the octave line, drawn along their bottom edge between C and the B
        // below.
        if (note % SEMITONES_PER_OCTAVE != 0)
            continue;
        // The −0.5 centres a 1-pixel line on a pixel row, so it stays sharp without antialiasing.
        const double y = noteTop(page, plot, note) + page.noteHeight - 0.5;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

void drawBarAndBeatLines(QPainter& painter, const RollLayout& layout, const RollPiece& piece,
                         int row, const QRectF& plot)
{
    const int firstBar = row * layout.barsPerRow;
    const int lastBar = lastBarOfRow(layout, row);
    painter.setPen(QPen(BEAT_LINE, 1.0));
    for (int bar = firstBar; bar <= lastBar; ++bar)
    {
        const double start = layout.bars[static_cast<std::size_t>(bar)];
        const double end = layout.bars[static_cast<std::size_t>(bar) + 1];
        // One beat is a whole note ÷ the denominator, so 6/8 gets a line every eighth note. The
        // meter is the one in force at the bar's start.
        const double beatTicks = static_cast<double>(piece.ticksPerQuarter) *
                                 QUARTERS_PER_WHOLE_NOTE / meterAt(piece, start).denominator;
        // Beat lines start one beat in and stop short of the bar's end, so none lands on a bar
        // line.
        for (double tick = start + beatTicks; tick < end - 1e-6; tick += beatTicks)
        {
            const double x = std::round(xAtTick(layout, row, tick)) + 0.5;
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        }
    }
    painter.setPen(QPen(BAR_LINE, 1.0));
    // lastBar + 1 draws the line closing the row. Bar lines come from equal bar widths, not from
    // ticks.
    for (int bar = firstBar; bar <= lastBar + 1; ++bar)
    {
        const double x = std::round(layout.plotLeft + (bar - firstBar) * layout.barWidth) + 0.5;
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

void drawKeyboard(QPainter& painter, const RollPage& page, const QRectF& plot)
{
    const double stripLeft = plot.left() - KEY_STRIP_WIDTH;
    // Text follows the row height but stays within 9..11 pixels.
    painter.setFont(font(std::clamp(page.noteHeight + 1.0, 9.0, 11.0)));
    for (int note = page.lowestNote; note <= page.highestNote; ++note)
    {
        const QRectF key(stripLeft, noteTop(page, plot, note), KEY_STRIP_WIDTH, page.noteHeight);
        painter.fillRect(key, isBlackKey(note) ? BLACK_KEY : PAPER);
        // Two white keys side by side (B and C, E and F) need a line between them.
        if (!isBlackKey(note) && note > page.lowestNote && !isBlackKey(note - 1))
        {
            painter.setPen(QPen(OCTAVE_LINE, 1.0));
            painter.drawLine(key.bottomLeft(), key.bottomRight());
        }
        // Only C keys are named, e.g. 60 as octave 4, right-aligned 6 pixels left of the strip.
        if (note % SEMITONES_PER_OCTAVE != 0)
            continue;
        painter.setPen(MUTED_INK);
        painter.drawText(QRectF(0, key.center().y() - 8, stripLeft - 6, 16),
                         Qt::AlignRight | Qt::AlignVCenter, noteName(note));
    }
    painter.setPen(QPen(FRAME, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(stripLeft, plot.top(), KEY_STRIP_WIDTH, plot.height()));
}

void drawNotes(QPainter& painter, const RollLayout& layout, const RollPiece& piece, int page,
               int firstRow, int lastRow)
{
    const RollPage& where = layout.pages[static_cast<std::size_t>(page)];
    const double from = rowStartTick(layout, firstRow);
    const double until = rowEndTick(layout, lastRow);
    // The first note starting at or after the page's start.
    const auto first =
        std::lower_bound(piece.notes.begin(), piece.notes.end(), from,
                         [](const RollNote& n, double t) { return n.startTick < t; });
    // Notes that start before the page may still sound on it; their starts are ordered, their
    // ends are not, so those are checked one by one from the piece's start as far as needed.
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Corners of up to 2 pixels, a quarter of the note height on small rows, so thin notes stay
    // rectangles.
    const double radius = std::min(2.0, where.noteHeight / 4.0);
    const auto draw = [&](const RollNote& note)
    {
        // Skips notes wholly before or after the page. Notes in range but placed on other pages
        // are dropped by the page test below.
        if (note.endTick <= from || note.startTick >= until)
            return;
        const QColor fill = velocityColour(note.velocity, note.hand);
        // Soft notes, velocity below 40, get a darker outline (160 against 130) so their pale fill
        // still stands out from the paper.
        painter.setPen(QPen(fill.darker(note.velocity < 40 ? 160 : 130), 1.0));
        painter.setBrush(fill);
        for (const NotePlace& place : notePlaces(layout, note))
            if (place.page == page)
                painter.drawRoundedRect(place.rectangle.adjusted(0.5, 0.5, -0.5, -0.5), radius,
                                        radius);
    };
    // Scans the whole prefix before `first`, since only starts are ordered and a long early note
    // can reach this page.
    for (auto note = piece.notes.begin(); note != first; ++note)
        if (note->endTick > from)
            draw(*note);
    for (auto note = first; note != piece.notes.end() && note->startTick < until; ++note)
        draw(*note);
    // Antialiasing is on only for the rounded notes; grid lines and fills stay pixel-sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void drawChords(QPainter& painter, const RollLayout& layout, const std::vector<RollChord>& chords,
                int row, const QRectF& plot, std::vector<DrawnLabel>& drawn)
{
    const double from = rowStartTick(layout, row);
    const double until = rowEndTick(layout, row);
    // The chords must be ordered by start.
    const auto first =
        std::lower_bound(chords.begin(), chords.end(), from,
                         [](const RollChord& c, double t) { return c.startTick < t; });
    painter.setPen(CHORD_INK);
    painter.setFont(font(12, true));
    const QFontMetricsF metrics(painter.font());
    for (auto chord = first; chord != chords.end() && chord->startTick < until; ++chord)
    {
        const double left = xAtTick(layout, row, chord->startTick);
        // The box is cut at the row's end, so a span crossing a row edge is named only up to it.
        const double right = xAtTick(layout, row, std::min(chord->endTick, until));
        const QRectF box(left + 3, plot.top() - CHORD_BAND + 2, std::max(0.0, right - left - 4),
                         CHORD_BAND - 4);
        // Names too wide for their box are cut with an ellipsis, but the full text is kept with
        // the box in `drawn`.
        const QString text = metrics.elidedText(chord->text, Qt::ElideRight, box.width());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
        drawn.push_back({chord->text, box});
    }
}

void drawRowStart(QPainter& painter, const RollLayout& layout, const RollPiece& piece, int row,
                  const QRectF& plot)
{
    painter.setPen(INK);
    painter.setFont(font(12, true));
    const QRectF box(0, plot.top() - CHORD_BAND, plot.left() - 4, CHORD_BAND);
    // The row's first bar, numbered from 1, left of the chord band.
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(row * layout.barsPerRow + 1));
    // The time the row starts at, under the note names' column, for finding a place by ear.
    painter.setPen(MUTED_INK);
    painter.setFont(font(9));
    painter.drawText(QRectF(0, plot.bottom() + 1, plot.left() - 4, 12),
                     Qt::AlignRight | Qt::AlignTop,
                     clockText(secondsAtTick(piece, rowStartTick(layout, row))));
}
} // namespace

//==============================================================================
RollLayout layoutPianoRoll(const RollPiece& piece, const RollOptions& options)
{
    RollLayout layout;
    // barsPerRow is kept within 1..MAX_BARS_PER_ROW, so the divisions below never see 0.
    layout.barsPerRow = std::clamp(options.barsPerRow, 1, MAX_BARS_PER_ROW);
    layout.bars = barEdges(piece);
    const int barCount = static_cast<int>(layout.bars.size()) - 1;
    // Rounded up: 10 bars at 4 per row make 3 rows, the last with 2 bars.
    layout.rowCount = (barCount + layout.barsPerRow - 1) / layout.barsPerRow;
    // floor(2400 ÷ barsPerRow) kept within 48..200: 8 bars give 200, 16 give 150, 64 give 37 and
    // so 48.
    layout.barWidth = std::max(
        MIN_BAR_WIDTH,
        std::min(PREFERRED_BAR_WIDTH, std::floor(PREFERRED_ROW_WIDTH * 1.5 / layout.barsPerRow)));
    layout.plotLeft = LEFT_MARGIN;
    // At least half the preferred row width. 8 bars of 200 pixels give 74 + 1600 + 28 = 1702
    // pixels.
    layout.imageWidth = static_cast<int>(
        std::ceil(std::max(LEFT_MARGIN + layout.barsPerRow * layout.barWidth + RIGHT_MARGIN,
                           PREFERRED_ROW_WIDTH / 2)));

    // Seeded so that a row with no sounding note keeps lowest > highest, which setPitchRange reads
    // as empty.
    std::vector<int> lowest(static_cast<std::size_t>(layout.rowCount), HIGHEST_MIDI_NOTE + 1);
    std::vector<int> highest(static_cast<std::size_t>(layout.rowCount), -1);
    widenRanges(layout, piece, lowest, highest);

    // Zero or less puts every row on one page. Otherwise the count is capped at MAX_ROWS_PER_PAGE.
    const int rowsPerPage = options.rowsPerPage <= 0
                                ? layout.rowCount
                                : std::min(options.rowsPerPage, MAX_ROWS_PER_PAGE);
    for (int first = 0; first < layout.rowCount; first += rowsPerPage)
    {
        RollPage page;
        page.firstRow = first;
        page.rowCount = std::min(rowsPerPage, layout.rowCount - first);
        const auto from = lowest.begin() + first;
        // The page's range covers the lowest and highest notes of all its rows, so every row of a
        // page shares one pitch scale.
        setPitchRange(
            page, *std::min_element(from, from + page.rowCount),
            *std::max_element(highest.begin() + first, highest.begin() + first + page.rowCount));
        page.imageHeight = static_cast<int>(
            std::ceil(HEADER_HEIGHT + page.rowCount * rowHeight(page) + BOTTOM_MARGIN));
        layout.pages.push_back(page);
    }
    return layout;
}

int rowAtTick(const RollLayout& layout, double tick)
{
    // Capped at the last row for ticks past the final bar line.
    return std::min(layout.rowCount - 1, barAtTick(layout, tick) / layout.barsPerRow);
}

double xAtTick(const RollLayout& layout, int row, double tick)
{
    // The bar is kept within the row, so ticks before or after the row pin to its left or right
    // edge.
    const int bar =
        std::clamp(barAtTick(layout, tick), row * layout.barsPerRow, lastBarOfRow(layout, row));
    const double start = layout.bars[static_cast<std::size_t>(bar)];
    const double end = layout.bars[static_cast<std::size_t>(bar) + 1];
    const double within = std::clamp((tick - start) / (end - start), 0.0, 1.0);
    // With bar edges 0 and 1920 and a bar width of 200, tick 960 in row 0 lies at 74 + 0.5 × 200 =
    // 174.
    return layout.plotLeft + (bar - row * layout.barsPerRow + within) * layout.barWidth;
}

int pageOfRow(const RollLayout& layout, int row)
{
    // The last page whose first row is at or before `row`. The pages must be ordered by firstRow,
    // as layoutPianoRoll builds them.
    const auto after = std::upper_bound(layout.pages.begin(), layout.pages.end(), row,
                                        [](int r, const RollPage& p) { return r < p.firstRow; });
    return static_cast<int>(after - layout.pages.begin()) - 1;
}

QRectF rowPlot(const RollLayout& layout, int row)
{
    const RollPage& page = layout.pages[static_cast<std::size_t>(pageOfRow(layout, row))];
    // Counted from the page's first row, below the header and this row's chord band.
    const double top = HEADER_HEIGHT + (row - page.firstRow) * rowHeight(page) + CHORD_BAND;
    // Covers only the row's own bars, so a short last row is narrower.
    const double width =
        (lastBarOfRow(layout, row) - row * layout.barsPerRow + 1) * layout.barWidth;
    return QRectF(layout.plotLeft, top, width,
                  (page.highestNote - page.lowestNote + 1) * page.noteHeight);
}

std::vector<NotePlace> notePlaces(const RollLayout& layout, const RollNote& note)
{
    std::vector<NotePlace> places;
    // A note is placed once in every row from its start to the row holding its last instant. The
    // pages decide on which image each piece lands.
    const int first = rowAtTick(layout, note.startTick);
    const int last =
        std::max(first, rowAtTick(layout, std::max(note.startTick, note.endTick - 1e-6)));
    for (int row = first; row <= last; ++row)
    {
        const int pageIndex = pageOfRow(layout, row);
        const RollPage& page = layout.pages[static_cast<std::size_t>(pageIndex)];
        // A pitch outside the page's range is skipped rather than drawn beyond the plot.
        if (note.noteNumber < page.lowestNote || note.noteNumber > page.highestNote)
            continue;
        const QRectF plot = rowPlot(layout, row);
        const double left =
            xAtTick(layout, row, std::max(note.startTick, rowStartTick(layout, row)));
        const double right = xAtTick(layout, row, std::min(note.endTick, rowEndTick(layout, row)));
        // At least MIN_NOTE_WIDTH pixels wide, so a very short note stays visible.
        places.push_back(
            {pageIndex, QRectF(left, noteTop(page, plot, note.noteNumber),
                               std::max(MIN_NOTE_WIDTH, right - left), page.noteHeight)});
    }
    return places;
}

QRectF legendRamp(const RollLayout& layout, Hand hand)
{
    // Right-aligned to the image's margin, with the right hand's ramp over the left's.
    return QRectF(layout.imageWidth - RIGHT_MARGIN - LEGEND_WIDTH, hand == Hand::Right ? 18 : 36,
                  LEGEND_WIDTH, LEGEND_HEIGHT);
}

QColor velocityColour(int velocity, Hand hand)
{
    // Clamped, so velocity 0 draws like 1 and anything over 127 like 127. Velocity 64 gives t =
    // 0.5 and lightness 0.55.
    const double t = std::clamp((velocity - 1) / double(MAX_VELOCITY - 1), 0.0, 1.0);
    const HandRamp ramp = hand == Hand::Right ? RIGHT_RAMP : LEFT_RAMP;
    const double lightness = SOFTEST_LIGHTNESS + (LOUDEST_LIGHTNESS - SOFTEST_LIGHTNESS) * t;
    const QColor shade =
        QColor::fromHslF(static_cast<float>(ramp.hue), static_cast<float>(ramp.saturation),
                         static_cast<float>(lightness));
    // Whole 8-bit channels, as the picture stores them, so that a note's pixels equal it.
    return QColor(qRound(shade.redF() * 255), qRound(shade.greenF() * 255),
                  qRound(shade.blueF() * 255));
}

QString noteName(int noteNumber)
{
    // Octaves counted so that note 60 is octave 4 and note 0 is octave −1.
    const int octave = noteNumber / SEMITONES_PER_OCTAVE - 1;
    return QString::fromLatin1(SHARP_NAMES[static_cast<std::size_t>(pitchClassOf(noteNumber))]) +
           QString::number(octave);
}

// Rounded to tenths before the minutes are split off, so that 119.95 s reads 2:00.0 and
// never 1:60.0.
QString clockText(double seconds)
{
    const long long tenths = std::llround(seconds * 10.0);
    const long long minutes = tenths / 600;
    const double rest = static_cast<double>(tenths % 600) / 10.0;
    // Seconds are padded to four characters: 75.34 s gives 753 tenths and reads 1:15.3, and 5 s
    // reads 0:05.0.
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 4, 'f', 1, QLatin1Char('0'));
}

QString describePiece(const RollPiece& piece)
{
    const double seconds = secondsAtTick(piece, piece.endTick);
    // The last notes ring a few ticks into the next bar; that bar is not part of the music.
    const double lastStart = piece.notes.empty() ? piece.endTick : piece.notes.back().startTick;
    const auto allBars = barStartTicks(piece);
    // Counts only bars starting at or before the last note's start, which needs the notes ordered
    // by start.
    const auto bars = std::count_if(allBars.begin(), allBars.end(),
                                    [&](double tick) { return tick <= lastStart; });
    const QString notes = piece.notes.empty() ? QStringLiteral("no notes")
                          : piece.notes.size() == 1
                              ? QStringLiteral("1 note")
                              : QStringLiteral("%1 notes").arg(piece.notes.size());
    const QString barCount =
        bars == 1 ? QStringLiteral("1 bar") : QStringLiteral("%1 bars").arg(bars);
    return QStringLiteral("%1 long \u00b7 %2 of %3 \u00b7 %4 \u00b7 %5")
        .arg(clockText(seconds), barCount, meterText(piece), tempoText(piece), notes);
}

RollPicture drawPianoRollPage(const RollPiece& piece, const std::vector<RollChord>& chords,
                              const RollLayout& layout, const QString& title, int page)
{
    const RollPage& where = layout.pages[static_cast<std::size_t>(page)];
    RollPicture picture;
    // The width is shared by every page; the height is the page's own.
    picture.image = QImage(layout.imageWidth, where.imageHeight, QImage::Format_RGB32);
    picture.image.fill(PAPER);

    QPainter painter(&picture.image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    drawTitle(painter, layout, piece, title, page);
    drawLegend(painter, layout);

    const int lastRow = where.firstRow + where.rowCount - 1;
    // Grid, chord names and row labels are drawn per row before any note, so notes cover the grid
    // lines.
    for (int row = where.firstRow; row <= lastRow; ++row)
    {
        const QRectF plot = rowPlot(layout, row);
        drawKeyRows(painter, where, plot);
        drawBarAndBeatLines(painter, layout, piece, row, plot);
        drawChords(painter, layout, chords, row, plot, picture.chordLabels);
        drawRowStart(painter, layout, piece, row, plot);
    }
    // Notes are drawn once for the whole page, because drawNotes walks the piece's notes and
    // places each on every row it reaches.
    drawNotes(painter, layout, piece, page, where.firstRow, lastRow);
    // The keyboard strips come last, so their frame and names are drawn over anything painted
    // before them.
    for (int row = where.firstRow; row <= lastRow; ++row)
        drawKeyboard(painter, where, rowPlot(layout, row));

    // With no notes, the message is centred in the page's first row instead of leaving an empty
    // grid.
    if (piece.notes.empty())
    {
        painter.setPen(MUTED_INK);
        painter.setFont(font(16));
        painter.drawText(rowPlot(layout, where.firstRow), Qt::AlignCenter,
                         QStringLiteral("no notes"));
    }
    return picture;
}
