/*
 * Measures how closely a set of pieces keeps a musical form and sets the result out as a Markdown
 * table. addForm folds one piece (its labels per half-bar, sounding notes, key, transposition and
 * phrase ends) into running FormCounts, using the chord, ending, repetition and loudness helpers
 * below. formRows turns finished counts into rows, each with a value and a goal range, and
 * formatFormTable lays a run without --form beside a run with it, row by row. Counts hold nothing
 * until addForm has run, and a count of zero pieces yields no rows.
 */
#include "score/form_report.h"

#include "form/label_meaning.h"
#include "score/harmony.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace
{
// Two quarter notes at 960 ticks each, so beat two of a half-bar starts at tick 960, the offset
// labelChord asks for.
constexpr int64_t HALF_BAR_TICKS = 1920;
constexpr int64_t CHORD_SPREAD_TICKS = 50; // note-ons this close strike one chord

// What a chord is to the piece's key.
struct KeyChord
{
    bool tonic = false;
    bool dominant = false;
};

// Tonic needs the root on the tonic plus its third (3 semitones in minor, 4 in major) and fifth;
// dominant needs the root a fifth up with the leading tone (tonic + 11) present, or the root on
// the leading tone itself. In C major, a G chord holding B counts as dominant.
KeyChord classify(int root, uint16_t pitchClasses, int tonic, bool minor)
{
    const auto has = [&](int interval) { return (pitchClasses >> ((tonic + interval) % 12)) & 1; };
    KeyChord chord;
    chord.tonic = root == tonic && has(minor ? 3 : 4) && has(7);
    chord.dominant = (root == (tonic + 7) % 12 && has(11)) || root == (tonic + 11) % 12;
    return chord;
}

// The chord of `label` on beat one (`lastBeat` false) or two, in the piece's key: the
// reference piece's own table where it names the label, the label text read otherwise.
KeyChord labelChord(const std::string& label, bool lastBeat, int tonic, bool minor)
{
    if (const auto chord = chordOfLabel(label, lastBeat ? 960 : 0))
        return classify(chord->root, chord->pitchClasses, tonic, minor);
    const auto meaning = labelMeaning(QString::fromStdString(label));
    // A label that neither the table nor the label reading knows counts as neither tonic nor
    // dominant.
    if (!meaning)
        return {};
    const LabelChord& chord = lastBeat ? meaning->last : meaning->first;
    const FormKey key{tonic, minor};
    return {isTonicChord(chord, key), isDominantChord(chord, key)};
}

// The last chord is every note struck within 50 ticks of the latest onset. It passes only with the
// tonic in the bass, exactly the tonic triad's pitch classes (nothing missing, nothing added), at
// least three notes, and every one of them held a full half-bar.
bool endsOnHeldTonic(const std::vector<SoundingNote>& notes, int tonic, bool minor)
{
    if (notes.empty())
        return false;
    int64_t lastOn = 0;
    for (const SoundingNote& n : notes)
        lastOn = std::max(lastOn, n.onTick);
    // 128 lies above every MIDI pitch, so any note in the chord lowers it.
    int lowest = 128;
    uint16_t pitchClasses = 0;
    int count = 0;
    int64_t shortest = INT64_MAX;
    for (const SoundingNote& n : notes)
        if (n.onTick >= lastOn - CHORD_SPREAD_TICKS)
        {
            lowest = std::min(lowest, n.pitch);
            pitchClasses = static_cast<uint16_t>(pitchClasses | (1u << (n.pitch % 12)));
            ++count;
            shortest = std::min(shortest, n.offTick - n.onTick);
        }
    const uint16_t triad = static_cast<uint16_t>(
        (1u << tonic) | (1u << ((tonic + (minor ? 3 : 4)) % 12)) | (1u << ((tonic + 7) % 12)));
    return lowest % 12 == tonic && pitchClasses == triad && count >= 3 &&
           shortest >= HALF_BAR_TICKS;
}

// 12.345 prints as "12.3 %" with percent set, and 3.0 as "3" without it.
std::string percentCell(double value, bool percent)
{
    char text[32];
    if (percent)
        std::snprintf(text, sizeof text, "%.1f %%", value);
    else
        std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}
} // namespace

// A half-bar counts when some window of RECURRING_HALF_BARS labels that holds it occurs more than
// once, and counts once however many such windows cover it. Fewer labels than a window gives 0.
int recurringHalfBars(const std::vector<std::string>& labels)
{
    const auto n = static_cast<int>(labels.size());
    if (n < RECURRING_HALF_BARS)
        return 0;
    std::map<std::vector<std::string>, int> windows;
    for (int s = 0; s + RECURRING_HALF_BARS <= n; ++s)
        ++windows[std::vector<std::string>(labels.begin() + s,
                                           labels.begin() + s + RECURRING_HALF_BARS)];
    std::vector<bool> recurring(static_cast<size_t>(n), false);
    for (int s = 0; s + RECURRING_HALF_BARS <= n; ++s)
        if (windows[std::vector<std::string>(labels.begin() + s,
                                             labels.begin() + s + RECURRING_HALF_BARS)] > 1)
            std::fill(recurring.begin() + s, recurring.begin() + s + RECURRING_HALF_BARS, true);
    return static_cast<int>(std::count(recurring.begin(), recurring.end(), true));
}

// Marks six half-bars laid out as A B A B A B with A unlike B. For A B A B A B A, windows start at
// 0 and at 1, so all seven count. Fewer than six labels gives 0.
int loopHalfBars(const std::vector<std::string>& labels)
{
    const auto n = labels.size();
    std::vector<bool> looped(n, false);
    for (size_t s = 0; s + 6 <= n; ++s)
    {
        const bool alternates = labels[s] != labels[s + 1] && labels[s] == labels[s + 2] &&
                                labels[s] == labels[s + 4] && labels[s + 1] == labels[s + 3] &&
                                labels[s + 1] == labels[s + 5];
        if (alternates)
            std::fill(looped.begin() + static_cast<long>(s),
                      looped.begin() + static_cast<long>(s) + 6, true);
    }
    return static_cast<int>(std::count(looped.begin(), looped.end(), true));
}

// Returns the centre of the window with the highest mean velocity per note, as a fraction of the
// piece: with a 16-half-bar window, 40 half-bars and a best start of 20, (20 + 8) / 40 = 0.7.
// Onsets past the labelled half-bars are ignored, and a tie keeps the earliest window.
double loudestWindowCentre(const std::vector<SoundingNote>& notes, int halfBars)
{
    // A piece no longer than one window has no choice of window and is placed at its middle.
    if (halfBars <= LOUDEST_WINDOW_HALF_BARS)
        return 0.5;
    std::vector<double> sums(static_cast<size_t>(halfBars), 0.0);
    std::vector<int> counts(static_cast<size_t>(halfBars), 0);
    for (const SoundingNote& n : notes)
    {
        const int64_t h = n.onTick / HALF_BAR_TICKS;
        if (h < 0 || h >= halfBars)
            continue;
        sums[static_cast<size_t>(h)] += n.velocity;
        ++counts[static_cast<size_t>(h)];
    }
    // Starting below zero lets a window with no notes, whose mean is 0, still win.
    double best = -1;
    int bestStart = 0;
    for (int s = 0; s + LOUDEST_WINDOW_HALF_BARS <= halfBars; ++s)
    {
        double sum = 0;
        int count = 0;
        for (int h = s; h < s + LOUDEST_WINDOW_HALF_BARS; ++h)
            sum += sums[static_cast<size_t>(h)], count += counts[static_cast<size_t>(h)];
        const double mean = count > 0 ? sum / count : 0;
        if (mean > best)
            best = mean, bestStart = s;
    }
    return (bestStart + LOUDEST_WINDOW_HALF_BARS / 2.0) / halfBars;
}

void addForm(const FormSubject& piece, FormCounts& counts)
{
    ++counts.pieces;
    const auto n = static_cast<int>(piece.labels.size());
    // The notes sound transposed, so their tonic is shifted and folded into 0..11: tonic 2 and
    // transposition -5 give 9. Labels are judged in the untransposed key.
    if (endsOnHeldTonic(piece.notes, ((piece.tonic + piece.transposition) % 12 + 12) % 12,
                        piece.minor))
        ++counts.heldTonicEndings;
    if (n > 0 && labelChord(piece.labels.front(), false, piece.tonic, piece.minor).tonic)
        ++counts.tonicOpenings;
    for (int end : piece.phraseEnds)
    {
        // Phrase ends outside the labels are skipped and left out of the phraseEnds total.
        if (end < 0 || end >= n)
            continue;
        ++counts.phraseEnds;
        const KeyChord chord =
            labelChord(piece.labels[static_cast<size_t>(end)], true, piece.tonic, piece.minor);
        if (chord.tonic || chord.dominant)
            ++counts.cadentialPhraseEnds;
    }
    counts.halfBars += n;
    counts.recurringHalfBars += recurringHalfBars(piece.labels);
    counts.loopHalfBars += loopHalfBars(piece.labels);
    const double centre = loudestWindowCentre(piece.notes, n);
    // Pieces too short for a window come back at 0.5 and so count here.
    if (centre >= 0.5 && centre <= 0.8)
        ++counts.climaxesInside;
}

// Count rows set low and high to the number of pieces, meaning every piece; the climax row needs
// at least ceil(0.8 * pieces), so 10 pieces need 8.
std::vector<FormRow> formRows(const FormCounts& counts)
{
    if (counts.pieces == 0)
        return {};
    // An empty whole gives 0 % instead of dividing by zero.
    const auto share = [](int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; };
    const double pieces = counts.pieces;
    return {
        {"ends on the tonic (bass and chord), its last chord held >= 1 half-bar",
         static_cast<double>(counts.heldTonicEndings), pieces, pieces, false},
        {"opens on the tonic", static_cast<double>(counts.tonicOpenings), pieces, pieces, false},
        {"phrase ends on a cadential label", share(counts.cadentialPhraseEnds, counts.phraseEnds),
         80, 100, true},
        {"half-bars in a recurring 8-half-bar label sequence",
         share(counts.recurringHalfBars, counts.halfBars), 20, 45, true},
        {"half-bars in an A B A B A B loop", share(counts.loopHalfBars, counts.halfBars), 0, 0.5,
         true},
        {"loudest 8-bar window between 0.5 and 0.8 of the piece",
         static_cast<double>(counts.climaxesInside), std::ceil(0.8 * pieces), pieces, false},
    };
}

std::string formatFormTable(const FormCounts& plain, const FormCounts& formed)
{
    const auto plainRows = formRows(plain);
    const auto formedRows = formRows(formed);
    std::string table = "| form (" + std::to_string(formed.pieces) +
                        " pieces) | goal | without --form | with --form |\n|---|---|---|---|\n";
    const auto cell = [](const FormRow& row)
    { return percentCell(row.value, row.percent) + (row.met() ? "" : " (missed)"); };
    for (size_t i = 0; i < formedRows.size(); ++i)
    {
        const FormRow& row = formedRows[i];
        // Equal bounds read "all"; a high bound at its ceiling (100 % or the number of pieces)
        // with a positive low reads ">= low"; a low at or under 0 reads "<= high"; anything else
        // reads as a range. The loop row, 0 to 0.5, prints "<= 0.5 %".
        const std::string goal = row.low == row.high ? "all"
                                 : row.high >= (row.percent ? 100 : formed.pieces) && row.low > 0
                                     ? ">= " + percentCell(row.low, row.percent)
                                 : row.low <= 0 ? "<= " + percentCell(row.high, row.percent)
                                                : percentCell(row.low, row.percent) + " to " +
                                                      percentCell(row.high, row.percent);
        // Rows are paired by position, so both runs must give rows in the same order; a run of
        // zero pieces leaves its column empty.
        table += std::string("| ") + row.what + " | " + goal + " | " +
                 (i < plainRows.size() ? cell(plainRows[i]) : "") + " | " + cell(row) + " |\n";
    }
    return table;
}
