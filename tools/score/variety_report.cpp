/*
 * Computes per-piece variety figures over half-bars cut by note-on tick. These are the spread of
 * half-bar mean velocity and its jumps, the register (the share of half-bars reaching a high
 * pitch, and bass drift over sliding windows), a top line picked from onset clusters with its
 * return share and register autocorrelation, and silences around seams. measureVariety fills one
 * PieceVariety, addVariety sums pieces into VarietySums, varietyRows turns those sums into
 * averaged rows with goals, and formatVarietyTable prints reference and generated figures side by
 * side.
 */
#include "score/variety_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace
{
constexpr int64_t halfBarTicks = FIGURES_SEGMENT_TICKS;

size_t halfBarOf(const SoundingNote& n)
{
    // A negative onset is clamped into half-bar 0.
    return static_cast<size_t>(std::max<int64_t>(0, n.onTick) / halfBarTicks);
}

// The notes of each half-bar up to that of the last note-on.
std::vector<std::vector<SoundingNote>> byHalfBar(const std::vector<SoundingNote>& notes)
{
    std::vector<std::vector<SoundingNote>> bars;
    for (const SoundingNote& n : notes)
    {
        const size_t k = halfBarOf(n);
        // Resizing fills gaps with empty half-bars, so the index equals the half-bar number.
        if (bars.size() <= k)
            bars.resize(k + 1);
        bars[k].push_back(n);
    }
    return bars;
}

std::optional<double> meanVelocity(const std::vector<SoundingNote>& notes)
{
    if (notes.empty())
        return std::nullopt;
    double sum = 0;
    for (const SoundingNote& n : notes)
        sum += n.velocity;
    return sum / static_cast<double>(notes.size());
}

void measureVelocity(const std::vector<std::vector<SoundingNote>>& bars, PieceVariety& v)
{
    std::vector<double> means;
    std::optional<double> previous;
    for (const auto& bar : bars)
    {
        const auto mean = meanVelocity(bar);
        // Empty half-bars are skipped, so a jump is measured across the gap: means 60, (empty), 85
        // give one seam with a jump of 25.
        if (!mean)
            continue;
        if (previous)
        {
            ++v.velocitySeams;
            v.velocityJumps += std::abs(*mean - *previous) > VARIETY_JUMP_LIMIT;
        }
        previous = mean;
        means.push_back(*mean);
    }
    if (means.empty())
        return;
    double sum = 0, squares = 0;
    for (double m : means)
        sum += m;
    const double centre = sum / static_cast<double>(means.size());
    for (double m : means)
        squares += (m - centre) * (m - centre);
    // Population standard deviation, dividing by the number of non-empty half-bars.
    v.velocitySd = std::sqrt(squares / static_cast<double>(means.size()));
}

void measureRegister(const std::vector<std::vector<SoundingNote>>& bars, PieceVariety& v)
{
    // Entries stay empty for half-bars without notes, and the drift windows below skip them.
    std::vector<std::optional<int>> lowest(bars.size());
    int nonEmpty = 0, high = 0;
    for (size_t k = 0; k < bars.size(); ++k)
    {
        if (bars[k].empty())
            continue;
        ++nonEmpty;
        int low = bars[k].front().pitch, top = low;
        for (const SoundingNote& n : bars[k])
        {
            low = std::min(low, n.pitch);
            top = std::max(top, n.pitch);
        }
        lowest[k] = low;
        high += top >= HIGH_REGISTER_PITCH;
    }
    v.highShare = nonEmpty ? static_cast<double>(high) / nonEmpty : 0;

    std::optional<double> lowestMean, highestMean;
    // Slides a window of BASS_DRIFT_HALF_BARS consecutive half-bars, averaging the lowest pitches
    // of those with notes; drift is the range of these window means. A piece shorter than one
    // window gets 0.
    for (size_t start = 0; start + BASS_DRIFT_HALF_BARS <= lowest.size(); ++start)
    {
        double sum = 0;
        int count = 0;
        for (size_t k = start; k < start + BASS_DRIFT_HALF_BARS; ++k)
            if (lowest[k])
            {
                sum += *lowest[k];
                ++count;
            }
        if (count == 0)
            continue;
        const double mean = sum / count;
        lowestMean = std::min(lowestMean.value_or(mean), mean);
        highestMean = std::max(highestMean.value_or(mean), mean);
    }
    v.bassDrift = lowestMean ? *highestMean - *lowestMean : 0;
}

void measureTopLine(const std::vector<SoundingNote>& notes, PieceVariety& v)
{
    const auto bars = byHalfBar(topLine(notes));
    std::vector<std::optional<double>> register_(bars.size());
    int withLine = 0, returning = 0;
    double sum = 0;
    for (size_t k = 0; k < bars.size(); ++k)
    {
        if (bars[k].empty())
            continue;
        ++withLine;
        // Needs two top-line notes; the first and last are the earliest and latest, because
        // topLine returns them in onset order.
        returning += bars[k].size() >= 2 && bars[k].back().pitch == bars[k].front().pitch;
        double pitches = 0;
        for (const SoundingNote& n : bars[k])
            pitches += n.pitch;
        // The register of a half-bar is the mean pitch of its top-line notes.
        register_[k] = pitches / static_cast<double>(bars[k].size());
        sum += *register_[k];
    }
    if (withLine == 0)
        return;
    v.returnShare = static_cast<double>(returning) / withLine;
    const double centre = sum / withLine;
    double across = 0, spread = 0;
    for (size_t k = 0; k < register_.size(); ++k)
    {
        if (!register_[k])
            continue;
        spread += (*register_[k] - centre) * (*register_[k] - centre);
        // Lag-1 pairs are formed only when both neighbouring half-bars have a top line, though
        // each one still adds to spread. A constant register gives spread 0, and the result is 0.
        if (k + 1 < register_.size() && register_[k + 1])
            across += (*register_[k] - centre) * (*register_[k + 1] - centre);
    }
    v.topAutocorr = spread > 0 ? across / spread : 0;
}

// Seams 1..last half-bar at which a silence of HOLE_MIN_TICKS or more in the keys overlaps
// the seam's window.
void measureHoles(const std::vector<SoundingNote>& notes, size_t halfBars, PieceVariety& v)
{
    std::vector<std::pair<int64_t, int64_t>> down;
    for (const SoundingNote& n : notes)
        down.push_back({n.onTick, n.offTick});
    std::sort(down.begin(), down.end());
    std::vector<std::pair<int64_t, int64_t>> silences;
    // Sweeps the key-down intervals in onset order. heldTo is the latest release so far, so
    // overlapping notes leave no gap, and a silence runs from heldTo to the next onset. Gaps
    // before the first note or after the last are not recorded.
    int64_t heldTo = down.empty() ? 0 : down.front().second;
    for (size_t i = 1; i < down.size(); ++i)
    {
        if (down[i].first - heldTo >= HOLE_MIN_TICKS)
            silences.push_back({heldTo, down[i].first});
        heldTo = std::max(heldTo, down[i].second);
    }
    // Every boundary counts as a seam whether or not notes are near it. A silence counts if it
    // overlaps the open window from HOLE_BEFORE_SEAM_TICKS before the seam to
    // HOLE_AFTER_SEAM_TICKS after it.
    for (size_t k = 1; k < halfBars; ++k)
    {
        const int64_t seam = static_cast<int64_t>(k) * halfBarTicks;
        ++v.holeSeams;
        v.holes += std::any_of(silences.begin(), silences.end(),
                               [&](const auto& s) {
                                   return s.first < seam + HOLE_AFTER_SEAM_TICKS &&
                                          s.second > seam - HOLE_BEFORE_SEAM_TICKS;
                               });
    }
}

std::string figure(double value, bool percent)
{
    char text[32];
    std::snprintf(text, sizeof text, percent ? "%.1f %%" : "%.2f", value);
    return text;
}
} // namespace

std::vector<SoundingNote> topLine(const std::vector<SoundingNote>& notes)
{
    // A stable sort keeps equal onsets in input order, so the first of several equally high notes
    // wins the cluster.
    std::vector<SoundingNote> sorted = notes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SoundingNote& a, const SoundingNote& b)
                     { return a.onTick < b.onTick; });
    std::vector<SoundingNote> line;
    size_t clusterStart = 0;
    while (clusterStart < sorted.size())
    {
        const int64_t start = sorted[clusterStart].onTick;
        size_t end = clusterStart;
        size_t highest = clusterStart;
        // A cluster holds the notes within TOP_CLUSTER_TICKS of its first onset. It is anchored to
        // that onset, so a long chain of close onsets splits into several clusters.
        while (end < sorted.size() && sorted[end].onTick - start <= TOP_CLUSTER_TICKS)
        {
            if (sorted[end].pitch > sorted[highest].pitch)
                highest = end;
            ++end;
        }
        // The cluster's highest note is dropped when an earlier, higher note still sounds past the
        // cluster's window.
        const bool heldAbove = std::any_of(
            sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(clusterStart),
            [&](const SoundingNote& n)
            { return n.offTick > start + TOP_CLUSTER_TICKS && n.pitch > sorted[highest].pitch; });
        if (!heldAbove)
            line.push_back(sorted[highest]);
        clusterStart = end;
    }
    return line;
}

PieceVariety measureVariety(const std::vector<SoundingNote>& notes)
{
    PieceVariety v;
    const auto bars = byHalfBar(notes);
    measureVelocity(bars, v);
    measureRegister(bars, v);
    measureTopLine(notes, v);
    // The hole count uses the half-bar count of the note-on cut, so seams run up to the half-bar
    // of the last note-on.
    measureHoles(notes, bars.size(), v);
    return v;
}

void addVariety(const PieceVariety& piece, VarietySums& sums)
{
    // Averaged figures are summed here and divided by the piece count in varietyRows. Seam counts
    // are pooled instead, so pieces with more seams weigh more in those shares.
    ++sums.pieces;
    PieceVariety& s = sums.sum;
    s.velocitySd += piece.velocitySd;
    s.velocitySeams += piece.velocitySeams;
    s.velocityJumps += piece.velocityJumps;
    s.bassDrift += piece.bassDrift;
    s.highShare += piece.highShare;
    s.returnShare += piece.returnShare;
    s.topAutocorr += piece.topAutocorr;
    s.holeSeams += piece.holeSeams;
    s.holes += piece.holes;
}

std::vector<VarietyRow> varietyRows(const VarietySums& sums)
{
    // No pieces gives no rows, which formatVarietyTable takes as no generated column.
    if (sums.pieces == 0)
        return {};
    const PieceVariety& s = sums.sum;
    const double n = sums.pieces;
    // Shares of pooled counts; a zero total gives 0 rather than a division by zero.
    const auto share = [](int count, int total) { return total ? 100.0 * count / total : 0.0; };
    return {
        {"sd of half-bar mean velocity", s.velocitySd / n, 6.0, true, false},
        {"velocity jumps > 20 at seams", share(s.velocityJumps, s.velocitySeams), 2.0, false, true},
        {"bass drift over 16 half-bars (semitones)", s.bassDrift / n, 8.0, true, false},
        {"half-bars reaching C6 or above", 100.0 * s.highShare / n, 20.0, true, true},
        {"top line ends on the note it began with", 100.0 * s.returnShare / n, 25.0, false, true},
        {"lag-1 autocorrelation of the top-line register", s.topAutocorr / n, 0.40, true, false},
        {"seams with a hole of 40 ticks or more in the keys", share(s.holes, s.holeSeams), 15.0,
         false, true},
    };
}

std::string formatVarietyTable(const VarietySums& reference, const VarietySums& generated)
{
    const auto referenceRows = varietyRows(reference);
    const auto generatedRows = varietyRows(generated);
    // The generated column appears only when the generated sums cover at least one piece.
    std::string table = generatedRows.empty()
                            ? "| variety | goal | reference piece |\n|---|---|---|\n"
                            : "| variety | goal | reference piece | generated pieces |\n"
                              "|---|---|---|---|\n";
    const auto cell = [](const VarietyRow& row)
    { return figure(row.value, row.percent) + (row.met() ? "" : " (missed)"); };
    for (size_t i = 0; i < referenceRows.size(); ++i)
    {
        const VarietyRow& row = referenceRows[i];
        table += std::string("| ") + row.what + " | " + (row.atLeast ? ">= " : "<= ") +
                 figure(row.goal, row.percent) + " | " + cell(row);
        if (!generatedRows.empty())
            table += " | " + cell(generatedRows[i]);
        table += " |\n";
    }
    return table;
}
