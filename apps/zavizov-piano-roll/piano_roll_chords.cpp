/*
 * Finds the chord names shown over the piano roll, one span of chordSpanTicks at a time. A file
 * with chord markers is walked span by span, and each span is named by the markers in force during
 * it; spans with no marker in force or no sounding note get nothing. Without markers, the raw
 * bytes are read again as a Piece, and labelHalfBars names them. Its half-bars are converted from
 * the labeller's ticks to the file's, and rest labels are skipped. Both paths return chords
 * ordered by start, which the drawing code relies on.
 */
#include "piano_roll_chords.h"

#include "corpus/segment_table.h"
#include "harmony/chord_labels.h"
#include "piece/piece_input.h"

#include <algorithm>

namespace
{
// Joins successive names within one span, e.g. markers C at 0 and G at 480 in a span of 960 ticks
// give "C→G".
const QString CHANGE_ARROW = QStringLiteral("\u2192");

// Whether a note sounds between `start` and `end`, the notes ordered by start.
bool soundsWithin(const RollPiece& piece, double start, double end, std::size_t& firstOpen)
{
    // Half-bars come in order, so notes over before this one stay over; a long note can
    // outlast shorter ones after it, which are checked one by one.
    while (firstOpen < piece.notes.size() && piece.notes[firstOpen].endTick <= start)
        ++firstOpen;
    // Notes starting at or after `end` stop the scan because starts are ordered. The first note
    // from `firstOpen` that is still sounding after `start` settles it. `firstOpen` persists
    // between calls, so callers must pass spans with non-decreasing starts.
    for (std::size_t i = firstOpen; i < piece.notes.size() && piece.notes[i].startTick < end; ++i)
        if (piece.notes[i].endTick > start)
            return true;
    return false;
}

// The markers must be ordered by tick, since `marker` only moves forward. The spans run from tick
// 0 past the end of the last sounding note.
std::vector<RollChord> chordsFromMarkers(const RollPiece& piece)
{
    std::vector<RollChord> chords;
    const double span = chordSpanTicks(piece);
    double lastEnd = 0.0;
    for (const RollNote& note : piece.notes)
        lastEnd = std::max(lastEnd, note.endTick);
    std::size_t marker = 0;
    std::size_t firstOpen = 0;
    QString inForce;
    for (double start = 0.0; start < lastEnd; start += span)
    {
        const double end = start + span;
        QStringList names;
        // Takes the last marker at or before the span's start, so a name set bars earlier still
        // names this span.
        while (marker < piece.markers.size() && piece.markers[marker].tick <= start)
            inForce = piece.markers[marker++].text;
        if (!inForce.isEmpty())
            names << inForce;
        // Markers inside the span are added in order, but a name equal to the previous one is not
        // repeated. C, C, G therefore reads "C→G", while C, G, C keeps all three.
        for (; marker < piece.markers.size() && piece.markers[marker].tick < end; ++marker)
        {
            inForce = piece.markers[marker].text;
            if (names.isEmpty() || names.back() != inForce)
                names << inForce;
        }
        // A span gets a chord only if some name applies and some note sounds within it, so silent
        // stretches between phrases show no name.
        if (!names.isEmpty() && soundsWithin(piece, start, end, firstOpen))
            chords.push_back({start, end, names.join(CHANGE_ARROW)});
    }
    return chords;
}

std::vector<RollChord> chordsFromLabeller(const QByteArray& bytes)
{
    Piece piece;
    // readPiece returns a problem on failure, and then no chords are shown at all rather than an
    // error.
    if (readPiece(bytes, piece))
        return {};
    const QList<LabelledHalfBar> halfBars = labelHalfBars(piece, estimateKey(piece.notes));
    // The labeller counts in its own ticks, quarterTicks to a quarter note.
    const double fileTicks = static_cast<double>(piece.division) / piece.quarterTicks;
    std::vector<RollChord> chords;
    for (qsizetype h = 0; h < halfBars.size(); ++h)
    {
        if (halfBars[h].label == REST_LABEL)
            continue;
        QString text = halfBars[h].label;
        // Every "to" in the label becomes the arrow, so a change within a half-bar reads as it
        // does when it comes from markers.
        text.replace(QLatin1String("to"), CHANGE_ARROW);
        // Half-bar h starts at h × SEGMENT_TICKS in the labeller's ticks. Every half-bar has that
        // same length, scaled into file ticks.
        const double start = static_cast<double>(h) * SEGMENT_TICKS * fileTicks;
        chords.push_back({start, start + SEGMENT_TICKS * fileTicks, text});
    }
    return chords;
}
} // namespace

// Uses the first meter only, so `piece.meters` must not be empty. SEGMENT_TICKS over
// quarterTicksFor gives the span in quarter notes, scaled by the file's ticks per quarter.
double chordSpanTicks(const RollPiece& piece)
{
    const auto& meter = piece.meters.front();
    return static_cast<double>(SEGMENT_TICKS) /
           quarterTicksFor({meter.numerator, meter.denominator}) * piece.ticksPerQuarter;
}

std::vector<RollChord> rollChords(const QByteArray& bytes, const RollPiece& piece)
{
    // The labeller path needs the raw file bytes, because it parses the file with its own reader.
    return piece.markers.empty() ? chordsFromLabeller(bytes) : chordsFromMarkers(piece);
}
