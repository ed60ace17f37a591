#include "piano_roll_drawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Picture geometry, in pixels.
constexpr double MIN_PLOT_WIDTH = 960.0;
constexpr double MAX_PLOT_WIDTH = 7200.0;
constexpr double PREFERRED_PIXELS_PER_SECOND = 72.0;
constexpr double PREFERRED_PLOT_HEIGHT = 480.0;
constexpr double MIN_ROW_HEIGHT = 5.0;
constexpr double MAX_ROW_HEIGHT = 12.0;
constexpr double LEFT_MARGIN = 74.0; // note names and keyboard
constexpr double RIGHT_MARGIN = 28.0;
constexpr double TOP_MARGIN = 96.0;    // title, description, velocity key, bar numbers
constexpr double BOTTOM_MARGIN = 56.0; // time axis and its caption
constexpr double KEY_STRIP_WIDTH = 22.0;
constexpr double MIN_NOTE_WIDTH = 2.0;
constexpr double MIN_AXIS_LABEL_GAP = 64.0;
constexpr double MIN_BEAT_LINE_GAP = 6.0;
constexpr double MIN_BAR_NUMBER_GAP = 30.0;

// Pitch range shown, in semitones.
constexpr int MIN_VISIBLE_SEMITONES = 24;
constexpr int PITCH_PADDING_SEMITONES = 2;
constexpr int EMPTY_LOWEST_NOTE = 48; // C3..C6 when there are no notes
constexpr int EMPTY_HIGHEST_NOTE = 84;
constexpr int HIGHEST_MIDI_NOTE = 127;

// Shown time span of a piece without length, in seconds.
constexpr double MIN_DURATION_SECONDS = 1.0;

constexpr int MAX_VELOCITY = 127;
constexpr int SEMITONES_PER_OCTAVE = 12;
constexpr int QUARTERS_PER_WHOLE_NOTE = 4;
constexpr double MICROSECONDS_PER_MINUTE = 60.0e6;
constexpr double SECONDS_PER_MINUTE = 60.0;

const QString FONT_FAMILY = QStringLiteral("DejaVu Sans");

// Colours.
const QColor PAPER(255, 255, 255);
const QColor INK(33, 37, 41);
const QColor MUTED_INK(96, 104, 114);
const QColor WHITE_KEY_ROW(250, 251, 252);
const QColor BLACK_KEY_ROW(236, 239, 243);
const QColor OCTAVE_LINE(208, 213, 221);
const QColor BEAT_LINE(228, 231, 236);
const QColor BAR_LINE(150, 158, 170);
const QColor FRAME(120, 128, 138);
const QColor BLACK_KEY(52, 56, 62);
const QColor SOFT_NOTE(198, 219, 239);
const QColor LOUD_NOTE(8, 48, 107);

bool isBlackKey(int noteNumber)
{
    constexpr std::array<bool, SEMITONES_PER_OCTAVE> black{
        false, true, false, true, false, false, true, false, true, false, true, false};
    return black[static_cast<std::size_t>(noteNumber % SEMITONES_PER_OCTAVE)];
}

QFont font(double pixelSize, bool bold = false)
{
    QFont f(FONT_FAMILY);
    f.setPixelSize(static_cast<int>(pixelSize));
    f.setBold(bold);
    return f;
}

double rowTop(const RollLayout& layout, int noteNumber)
{
    return layout.plot.bottom() - (noteNumber - layout.lowestNote + 1) * layout.rowHeight;
}

const MeterChange& meterAt(const RollPiece& piece, double tick)
{
    std::size_t i = 0;
    while (i + 1 < piece.meters.size() && piece.meters[i + 1].tick <= tick)
        ++i;
    return piece.meters[i];
}

// Removes trailing zeros so that 180.00 reads "180" and 192.86 stays as it is.
QString shortNumber(double value)
{
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Rounded to tenths before the minutes are split off, so that 119.95 s reads 2:00.0 and
// never 1:60.0.
QString clockText(double seconds)
{
    const long long tenths = std::llround(seconds * 10.0);
    const long long minutes = tenths / 600;
    const double rest = static_cast<double>(tenths % 600) / 10.0;
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 4, 'f', 1, QLatin1Char('0'));
}

QString tempoText(const RollPiece& piece)
{
    const auto [slowest, fastest] =
        std::minmax_element(piece.tempos.begin(), piece.tempos.end(),
                            [](const TempoChange& a, const TempoChange& b)
                            { return a.microsecondsPerQuarter > b.microsecondsPerQuarter; });
    const double slowBpm = MICROSECONDS_PER_MINUTE / slowest->microsecondsPerQuarter;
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
               const QString& title)
{
    painter.setPen(INK);
    painter.setFont(font(21, true));
    painter.drawText(QPointF(layout.plot.left(), 32), title);
    painter.setPen(MUTED_INK);
    painter.setFont(font(13));
    painter.drawText(QPointF(layout.plot.left(), 56), describePiece(piece));
}

void drawVelocityKey(QPainter& painter, const RollLayout& layout)
{
    constexpr double keyWidth = 140.0;
    constexpr double keyHeight = 10.0;
    const QRectF key(layout.plot.right() - keyWidth, 22, keyWidth, keyHeight);
    QLinearGradient gradient(key.topLeft(), key.topRight());
    gradient.setColorAt(0.0, velocityColour(1));
    gradient.setColorAt(0.5, velocityColour(64));
    gradient.setColorAt(1.0, velocityColour(MAX_VELOCITY));
    painter.fillRect(key, gradient);
    painter.setPen(FRAME);
    painter.drawRect(key);

    painter.setPen(MUTED_INK);
    painter.setFont(font(11));
    painter.drawText(QRectF(key.left() - 90, key.top() - 2, 84, 14),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("velocity"));
    painter.drawText(QRectF(key.left(), key.bottom() + 2, keyWidth, 14),
                     Qt::AlignLeft | Qt::AlignTop, QStringLiteral("1"));
    painter.drawText(QRectF(key.left(), key.bottom() + 2, keyWidth, 14),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("127"));
}

void drawRows(QPainter& painter, const RollLayout& layout)
{
    for (int note = layout.lowestNote; note <= layout.highestNote; ++note)
    {
        const QRectF row(layout.plot.left(), rowTop(layout, note), layout.plot.width(),
                         layout.rowHeight);
        painter.fillRect(row, isBlackKey(note) ? BLACK_KEY_ROW : WHITE_KEY_ROW);
    }
    painter.setPen(QPen(OCTAVE_LINE, 1.0));
    for (int note = layout.lowestNote; note <= layout.highestNote; ++note)
    {
        if (note % SEMITONES_PER_OCTAVE != 0)
            continue;
        const double y = rowTop(layout, note) + layout.rowHeight;
        painter.drawLine(QPointF(layout.plot.left(), y), QPointF(layout.plot.right(), y));
    }
}

void drawBeatLines(QPainter& painter, const RollLayout& layout, const RollPiece& piece,
                   const std::vector<double>& bars)
{
    painter.setPen(QPen(BEAT_LINE, 1.0));
    for (std::size_t i = 0; i < bars.size(); ++i)
    {
        const auto& meter = meterAt(piece, bars[i]);
        const double beatTicks = static_cast<double>(piece.ticksPerQuarter) *
                                 QUARTERS_PER_WHOLE_NOTE / meter.denominator;
        const double barEnd = i + 1 < bars.size() ? bars[i + 1] : piece.endTick;
        const double firstBeatX = xAtSeconds(layout, secondsAtTick(piece, bars[i]));
        const double secondBeatX = xAtSeconds(layout, secondsAtTick(piece, bars[i] + beatTicks));
        if (secondBeatX - firstBeatX < MIN_BEAT_LINE_GAP)
            continue;
        for (double tick = bars[i] + beatTicks; tick < barEnd; tick += beatTicks)
        {
            const double x = std::round(xAtSeconds(layout, secondsAtTick(piece, tick))) + 0.5;
            painter.drawLine(QPointF(x, layout.plot.top()), QPointF(x, layout.plot.bottom()));
        }
    }
}

void drawBarLines(QPainter& painter, const RollLayout& layout, const RollPiece& piece,
                  const std::vector<double>& bars)
{
    painter.setFont(font(11));
    double lastLabelX = -MIN_BAR_NUMBER_GAP;
    for (std::size_t i = 0; i < bars.size(); ++i)
    {
        const double x = std::round(xAtSeconds(layout, secondsAtTick(piece, bars[i]))) + 0.5;
        painter.setPen(QPen(BAR_LINE, 1.0));
        painter.drawLine(QPointF(x, layout.plot.top()), QPointF(x, layout.plot.bottom()));
        if (x - lastLabelX < MIN_BAR_NUMBER_GAP || x + MIN_BAR_NUMBER_GAP / 2 > layout.plot.right())
            continue;
        painter.setPen(MUTED_INK);
        painter.drawText(QRectF(x + 3, layout.plot.top() - 17, MIN_BAR_NUMBER_GAP, 14),
                         Qt::AlignLeft | Qt::AlignBottom, QString::number(i + 1));
        lastLabelX = x;
    }
}

void drawNotes(QPainter& painter, const RollLayout& layout, const RollPiece& piece)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = std::min(2.0, layout.rowHeight / 4.0);
    for (const auto& note : piece.notes)
    {
        if (note.noteNumber < layout.lowestNote || note.noteNumber > layout.highestNote)
            continue;
        const QColor fill = velocityColour(note.velocity);
        painter.setPen(QPen(fill.darker(150), 1.0));
        painter.setBrush(fill);
        painter.drawRoundedRect(noteRectangle(layout, piece, note).adjusted(0.5, 0.5, -0.5, -0.5),
                                radius, radius);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void drawKeyboard(QPainter& painter, const RollLayout& layout)
{
    const double stripLeft = layout.plot.left() - KEY_STRIP_WIDTH;
    painter.setFont(font(std::clamp(layout.rowHeight + 1.0, 9.0, 11.0)));
    for (int note = layout.lowestNote; note <= layout.highestNote; ++note)
    {
        const QRectF key(stripLeft, rowTop(layout, note), KEY_STRIP_WIDTH, layout.rowHeight);
        painter.fillRect(key, isBlackKey(note) ? BLACK_KEY : PAPER);
        // Two white keys side by side (B and C, E and F) need a line between them.
        if (!isBlackKey(note) && note > layout.lowestNote && !isBlackKey(note - 1))
        {
            painter.setPen(QPen(OCTAVE_LINE, 1.0));
            painter.drawLine(key.bottomLeft(), key.bottomRight());
        }
        if (note % SEMITONES_PER_OCTAVE != 0)
            continue;
        painter.setPen(MUTED_INK);
        painter.drawText(QRectF(0, key.center().y() - 8, stripLeft - 6, 16),
                         Qt::AlignRight | Qt::AlignVCenter, noteName(note));
    }
    painter.setPen(QPen(FRAME, 1.0));
    painter.drawRect(QRectF(stripLeft, layout.plot.top(), KEY_STRIP_WIDTH, layout.plot.height()));
}

void drawTimeAxis(QPainter& painter, const RollLayout& layout)
{
    const double step = axisStepSeconds(layout.pixelsPerSecond, MIN_AXIS_LABEL_GAP);
    painter.setFont(font(11));
    for (double seconds = 0.0; seconds <= layout.durationSeconds + 1.0e-9; seconds += step)
    {
        const double x = std::round(xAtSeconds(layout, seconds)) + 0.5;
        painter.setPen(QPen(FRAME, 1.0));
        painter.drawLine(QPointF(x, layout.plot.bottom()), QPointF(x, layout.plot.bottom() + 5));
        painter.setPen(MUTED_INK);
        painter.drawText(QRectF(x - 40, layout.plot.bottom() + 7, 80, 14), Qt::AlignCenter,
                         QString::number(seconds, 'g', 6));
    }
    painter.setFont(font(12));
    painter.drawText(QRectF(layout.plot.left(), layout.plot.bottom() + 26, layout.plot.width(), 18),
                     Qt::AlignCenter, QStringLiteral("time (seconds)"));
}
} // namespace

//==============================================================================
RollLayout layoutPianoRoll(const RollPiece& piece)
{
    RollLayout layout;
    if (piece.notes.empty())
    {
        layout.lowestNote = EMPTY_LOWEST_NOTE;
        layout.highestNote = EMPTY_HIGHEST_NOTE;
    }
    else
    {
        const auto [low, high] = std::minmax_element(piece.notes.begin(), piece.notes.end(),
                                                     [](const RollNote& a, const RollNote& b)
                                                     { return a.noteNumber < b.noteNumber; });
        int lowest = low->noteNumber - PITCH_PADDING_SEMITONES;
        int highest = high->noteNumber + PITCH_PADDING_SEMITONES;
        const int shortfall = MIN_VISIBLE_SEMITONES - (highest - lowest);
        if (shortfall > 0)
        {
            lowest -= shortfall / 2;
            highest += shortfall - shortfall / 2;
        }
        layout.lowestNote = std::max(0, lowest);
        layout.highestNote = std::min(HIGHEST_MIDI_NOTE, highest);
    }

    const int rows = layout.highestNote - layout.lowestNote + 1;
    layout.rowHeight =
        std::clamp(std::floor(PREFERRED_PLOT_HEIGHT / rows), MIN_ROW_HEIGHT, MAX_ROW_HEIGHT);

    layout.durationSeconds = std::max(MIN_DURATION_SECONDS, secondsAtTick(piece, piece.endTick));
    const double plotWidth =
        std::clamp(std::round(layout.durationSeconds * PREFERRED_PIXELS_PER_SECOND), MIN_PLOT_WIDTH,
                   MAX_PLOT_WIDTH);
    layout.pixelsPerSecond = plotWidth / layout.durationSeconds;

    layout.plot = QRectF(LEFT_MARGIN, TOP_MARGIN, plotWidth, rows * layout.rowHeight);
    layout.imageWidth = static_cast<int>(std::ceil(layout.plot.right() + RIGHT_MARGIN));
    layout.imageHeight = static_cast<int>(std::ceil(layout.plot.bottom() + BOTTOM_MARGIN));
    return layout;
}

QRectF noteRectangle(const RollLayout& layout, const RollPiece& piece, const RollNote& note)
{
    const double left = xAtSeconds(layout, secondsAtTick(piece, note.startTick));
    const double right = xAtSeconds(layout, secondsAtTick(piece, note.endTick));
    return QRectF(left, rowTop(layout, note.noteNumber), std::max(MIN_NOTE_WIDTH, right - left),
                  layout.rowHeight);
}

double xAtSeconds(const RollLayout& layout, double seconds)
{
    return layout.plot.left() + seconds * layout.pixelsPerSecond;
}

QColor velocityColour(int velocity)
{
    const double t = std::clamp((velocity - 1) / double(MAX_VELOCITY - 1), 0.0, 1.0);
    const auto mix = [t](int soft, int loud)
    { return static_cast<int>(std::lround(soft + (loud - soft) * t)); };
    return QColor(mix(SOFT_NOTE.red(), LOUD_NOTE.red()), mix(SOFT_NOTE.green(), LOUD_NOTE.green()),
                  mix(SOFT_NOTE.blue(), LOUD_NOTE.blue()));
}

QString noteName(int noteNumber)
{
    static const std::array<const char*, SEMITONES_PER_OCTAVE> names{
        "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int octave = noteNumber / SEMITONES_PER_OCTAVE - 1;
    return QString::fromLatin1(names[static_cast<std::size_t>(noteNumber % SEMITONES_PER_OCTAVE)]) +
           QString::number(octave);
}

double axisStepSeconds(double pixelsPerSecond, double minimumGapPixels)
{
    constexpr std::array<double, 7> steps{1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0};
    for (const double step : steps)
        if (step * pixelsPerSecond >= minimumGapPixels)
            return step;
    double step = steps.back();
    while (step * pixelsPerSecond < minimumGapPixels)
        step *= 2.0;
    return step;
}

QString describePiece(const RollPiece& piece)
{
    const double seconds = secondsAtTick(piece, piece.endTick);
    // The last notes ring a few ticks into the next bar; that bar is not part of the music.
    const double lastStart = piece.notes.empty() ? piece.endTick : piece.notes.back().startTick;
    const auto allBars = barStartTicks(piece);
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

QImage drawPianoRoll(const RollPiece& piece, const QString& title)
{
    const RollLayout layout = layoutPianoRoll(piece);
    QImage image(layout.imageWidth, layout.imageHeight, QImage::Format_RGB32);
    image.fill(PAPER);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const auto bars = barStartTicks(piece);

    drawTitle(painter, layout, piece, title);
    drawVelocityKey(painter, layout);
    drawRows(painter, layout);
    drawBeatLines(painter, layout, piece, bars);
    drawBarLines(painter, layout, piece, bars);
    drawNotes(painter, layout, piece);
    painter.setPen(QPen(FRAME, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(layout.plot.adjusted(0.5, 0.5, -0.5, -0.5));
    drawKeyboard(painter, layout);
    drawTimeAxis(painter, layout);

    if (piece.notes.empty())
    {
        painter.setPen(MUTED_INK);
        painter.setFont(font(16));
        painter.drawText(layout.plot, Qt::AlignCenter, QStringLiteral("no notes"));
    }
    return image;
}
