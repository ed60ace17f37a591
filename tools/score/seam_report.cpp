/*
 * Measures how neighbouring half-bars of a piece join, and how a generated piece walks through the
 * reference it was made from. Notes are cut into half-bars by note-on tick. For a generated piece,
 * one transposition is chosen for the whole run, and each half-bar is then matched to the
 * reference half-bar it reproduces within the jitter allowance. measureSeams compares each
 * neighbouring pair with measureSeam and tallies the results into SeamShares, which
 * formatSeamTable prints as a Markdown table. measureWalk reads the matched sources to count
 * repeats and alternations. Separate helpers give the key share of pedal sound and top-note counts
 * per half-bar.
 */
#include "score/seam_report.h"

#include "midi/midi_vocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace
{
constexpr int64_t halfBarTicks = FIGURES_SEGMENT_TICKS;

// The run's jitter moves a note 0..49 ticks later than its place in the reference.
constexpr int64_t jitterSpan = 49;

// The program transposes a run by -4..+7 semitones.
constexpr int lowestTransposition = -4, highestTransposition = 7;

// Lowest and highest pitch among `notes` sounding somewhere in [from, to).
std::optional<std::pair<int, int>> outerPitches(const std::vector<SoundingNote>& notes,
                                                int64_t from, int64_t to)
{
    // Stays empty until some note overlaps the window, so an empty result means nothing sounds
    // there.
    std::optional<std::pair<int, int>> outer;
    for (const SoundingNote& n : notes)
    {
        // Half-open overlap test: with from 0 and to 240, a note 240..300 or one ending exactly at
        // 0 is left out.
        if (n.onTick >= to || n.offTick <= from)
            continue;
        // The first overlapping note seeds both ends before the min/max below widen them.
        if (!outer)
            outer = std::pair{n.pitch, n.pitch};
        outer->first = std::min(outer->first, n.pitch);
        outer->second = std::max(outer->second, n.pitch);
    }
    return outer;
}

std::optional<double> meanVelocity(const std::vector<SoundingNote>& notes)
{
    // Returns nothing for an empty half-bar, so measureSeam leaves the velocity jump at 0 instead
    // of comparing with a mean of zero.
    if (notes.empty())
        return std::nullopt;
    double sum = 0;
    for (const SoundingNote& n : notes)
        sum += n.velocity;
    return sum / static_cast<double>(notes.size());
}

bool isHarsh(int interval)
{
    // Folds the absolute distance to a pitch class, so 13 (minor ninth) gives 1, 11 a major
    // seventh, 6 a tritone, and -1 the same as 1.
    const int pitchClass = std::abs(interval) % 12;
    return pitchClass == 1 || pitchClass == 11 || pitchClass == 6;
}

// Does `bar`, transposed by `transposition`, play the notes of `played` starting at
// `start`? Each reference note must find its own played note.
bool plays(const HalfBar& bar, int transposition, const std::vector<SoundingNote>& played,
           int64_t start, bool sameVelocity)
{
    // With equal counts, and each reference note claiming a distinct played note, the match is
    // one-to-one and no extra played note is left over.
    if (bar.notes.size() != played.size())
        return false;
    std::vector<bool> used(played.size(), false);
    for (const SoundingNote& n : bar.notes)
    {
        // Moves the note's offset within its own reference half-bar to `start`. With source 3, a
        // note at 3*H+100 and start 5*H give place 5*H+100, and a played onset from 5*H+100 to
        // 5*H+149 is accepted.
        const int64_t place = start + n.onTick - bar.source * halfBarTicks;
        bool found = false;
        for (size_t i = 0; i < played.size() && !found; ++i)
        {
            const SoundingNote& p = played[i];
            if (used[i] || p.pitch != n.pitch + transposition ||
                (sameVelocity && p.velocity != n.velocity) || p.onTick < place ||
                p.onTick > place + jitterSpan)
                continue;
            // The first unused played note that fits is claimed, and the search moves to the next
            // reference note.
            used[i] = true;
            found = true;
        }
        if (!found)
            return false;
    }
    return true;
}

int sourceOf(const std::vector<SoundingNote>& played, int64_t start,
             const std::vector<HalfBar>& reference, int transposition, bool sameVelocity)
{
    // Reference half-bars are tried in index order, so when two are identical the lower index
    // wins. The result is -1 when none matches.
    for (size_t r = 0; r < reference.size(); ++r)
        if (plays(reference[r], transposition, played, start, sameVelocity))
            return reference[r].source;
    return -1;
}

std::string percent(int count, int total)
{
    char text[32];
    // A zero total prints "0.0 %" rather than dividing by zero.
    std::snprintf(text, sizeof text, "%.1f %%", total ? 100.0 * count / total : 0.0);
    return text;
}

std::string labelOf(int source, const std::vector<std::string>& labels)
{
    if (source < 0)
        return "?";
    const auto k = static_cast<size_t>(source);
    // An unmatched half-bar prints "?"; a source past the end of `labels` prints its number with
    // an empty label.
    return std::to_string(source) + " " + (k < labels.size() ? labels[k] : "");
}
} // namespace

SeamFigures measureSeam(const HalfBar& before, const HalfBar& after, int64_t boundaryTick)
{
    SeamFigures seam;
    // Takes the narrow window (240 ticks) first and falls back to the wider one (480) only when
    // nothing sounds in the narrow one.
    auto ending = outerPitches(before.notes, boundaryTick - SEAM_END_WINDOW_TICKS, boundaryTick);
    if (!ending)
        ending =
            outerPitches(before.notes, boundaryTick - SEAM_END_WIDER_WINDOW_TICKS, boundaryTick);
    const auto starting = outerPitches(after.notes, boundaryTick + SEAM_START_FROM_TICKS,
                                       boundaryTick + SEAM_START_TO_TICKS);
    if (ending && starting)
    {
        // Both sides must have a note in their window; otherwise the leaps stay empty and
        // topOver/bassOver are false.
        seam.bassLeap = std::abs(starting->first - ending->first);
        seam.topLeap = std::abs(starting->second - ending->second);
    }
    const auto velocityBefore = meanVelocity(before.notes);
    const auto velocityAfter = meanVelocity(after.notes);
    if (velocityBefore && velocityAfter)
        seam.velocityJump = std::abs(*velocityAfter - *velocityBefore);
    // Every old note is paired with every new note, not just those near the boundary. Old
    // 1800..1950 against new 1920..2000 overlap for 30 ticks, enough to clash if the interval is
    // harsh. Pairs that do not overlap give a negative value.
    for (const SoundingNote& old : before.notes)
        for (const SoundingNote& now : after.notes)
        {
            const int64_t together =
                std::min(old.offTick, now.offTick) - std::max(old.onTick, now.onTick);
            if (together >= CLASH_MIN_TICKS && isHarsh(now.pitch - old.pitch))
                seam.clash = true;
        }
    return seam;
}

void countSeam(const SeamFigures& seam, SeamShares& shares)
{
    // patched is counted once per seam, however many limits it crosses, so it never exceeds the
    // sum of the four other counts.
    ++shares.seams;
    shares.velocity += seam.velocityOver();
    shares.top += seam.topOver();
    shares.bass += seam.bassOver();
    shares.clash += seam.clash;
    shares.patched += seam.patched();
}

std::vector<SoundingNote> soundingNotes(const std::vector<PairedNote>& notes)
{
    std::vector<SoundingNote> sounding;
    for (const PairedNote& n : notes)
        sounding.push_back(
            {n.onTick, n.endTick.value_or(n.onTick + DEFAULT_SOUNDING_TICKS), n.pitch, n.velocity});
    return sounding;
}

std::vector<HalfBar> referenceHalfBars(const std::vector<SoundingNote>& notes)
{
    std::vector<HalfBar> bars;
    for (const SoundingNote& n : notes)
    {
        // A half-bar is chosen by onset only, so a note that rings into the next half-bar stays in
        // the one it started in.
        const auto k = static_cast<size_t>(n.onTick / halfBarTicks);
        // Empty half-bars are pushed for gaps, so each half-bar's source equals its index.
        while (bars.size() <= k)
            bars.push_back({{}, static_cast<int>(bars.size())});
        bars[k].notes.push_back(n);
    }
    return bars;
}

int runTransposition(const std::vector<SoundingNote>& notes, const std::vector<HalfBar>& reference,
                     bool sameVelocity)
{
    const std::vector<HalfBar> bars = referenceHalfBars(notes);
    // Starting bestMatches at -1 makes the first transposition always count. The strict > keeps
    // the lowest of tied transpositions: if -1 and +3 both match every half-bar, -1 is returned.
    int bestTransposition = 0, bestMatches = -1;
    for (int t = lowestTransposition; t <= highestTransposition; ++t)
    {
        int matches = 0;
        for (size_t k = 0; k < bars.size(); ++k)
            matches += sourceOf(bars[k].notes, static_cast<int64_t>(k) * halfBarTicks, reference, t,
                                sameVelocity) >= 0;
        if (matches > bestMatches)
        {
            bestMatches = matches;
            bestTransposition = t;
        }
    }
    return bestTransposition;
}

std::vector<HalfBar> generatedHalfBars(const std::vector<SoundingNote>& notes,
                                       const std::vector<HalfBar>& reference, bool sameVelocity)
{
    std::vector<HalfBar> bars = referenceHalfBars(notes);
    // The transposition is decided once for the whole piece and then used for every half-bar.
    const int transposition = runTransposition(notes, reference, sameVelocity);
    for (size_t k = 0; k < bars.size(); ++k)
        bars[k].source = sourceOf(bars[k].notes, static_cast<int64_t>(k) * halfBarTicks, reference,
                                  transposition, sameVelocity);
    return bars;
}

void measureSeams(const std::vector<HalfBar>& halfBars, const std::vector<std::string>& labels,
                  const std::string& name, SeamShares& shares, std::string* listing)
{
    // Seam k lies between half-bars k-1 and k; a piece with fewer than two half-bars has no seams.
    for (size_t k = 1; k < halfBars.size(); ++k)
    {
        const SeamFigures seam =
            measureSeam(halfBars[k - 1], halfBars[k], static_cast<int64_t>(k) * halfBarTicks);
        countSeam(seam, shares);
        // Every seam is counted, but only patched ones are listed.
        if (!listing || !seam.patched())
            continue;
        char line[256];
        std::snprintf(
            line, sizeof line, "%s seam %zu: %s -> %s: velocity %.1f, top %d, bass %d%s\n",
            name.c_str(), k, labelOf(halfBars[k - 1].source, labels).c_str(),
            labelOf(halfBars[k].source, labels).c_str(), seam.velocityJump,
            seam.topLeap.value_or(0), seam.bassLeap.value_or(0), seam.clash ? ", clash" : "");
        *listing += line;
    }
}

double keyShareOfPedalSound(const std::vector<RawEvent>& events)
{
    // Pedal changes are kept in event order, and the scan below reads that order as time order.
    std::vector<std::pair<int64_t, bool>> pedal; // tick, down after it
    for (const RawEvent& e : events)
        if (e.data.size() == 2 && isSustainMessage(e.status, e.data[0]))
            pedal.push_back({e.tick, e.data[1] >= SUSTAIN_DOWN_FROM});
    double keys = 0, sounding = 0;
    for (const PairedNote& n : pairNotes(events))
    {
        const int64_t release = n.endTick.value_or(n.onTick + DEFAULT_SOUNDING_TICKS);
        bool down = false;
        int64_t end = release;
        // Pedal events at or before the key release set the pedal state at release. The first lift
        // after release, with the pedal down, ends the sound. If the pedal stays down to the end
        // of the track, the note counts as ending at its key release. Example: a note 0..480 with
        // the pedal down at 400 and up at 900 adds 480 to keys and 900 to sounding.
        for (const auto& [tick, pressed] : pedal)
        {
            if (tick <= release)
                down = pressed;
            else if (down && !pressed)
            {
                end = tick;
                break;
            }
        }
        keys += static_cast<double>(release - n.onTick);
        sounding += static_cast<double>(end - n.onTick);
    }
    // A track with no sounding time returns 1.0.
    return sounding > 0 ? keys / sounding : 1.0;
}

std::string formatSeamTable(const SeamShares& reference, const SeamShares& generated,
                            int generatedPieces)
{
    // The generated column appears only when the generated pieces counted at least one seam.
    const bool withGenerated = generated.seams > 0;
    const struct
    {
        const char* what;
        // Member pointers let each row read the same count from both SeamShares.
        int SeamShares::*count;
    } rows[] = {
        {"mean velocity of the new half-bar's notes differs from the old one's by more than 15",
         &SeamShares::velocity},
        {"top voice leaps more than 7 semitones", &SeamShares::top},
        {"bass leaps 12 semitones or more", &SeamShares::bass},
        {"an old and a new note clash (minor second, major seventh, minor ninth or tritone) "
         "for 30 ticks or more",
         &SeamShares::clash},
        {"\"patched\": any of the four above", &SeamShares::patched},
    };
    std::string table = withGenerated ? "| per seam | reference piece | generated pieces |\n"
                                        "|---|---|---|\n"
                                      : "| per seam | reference piece |\n|---|---|\n";
    for (const auto& row : rows)
    {
        table +=
            std::string("| ") + row.what + " | " + percent(reference.*row.count, reference.seams);
        if (withGenerated)
            table += " | " + percent(generated.*row.count, generated.seams);
        table += " |\n";
    }
    table += "| seams measured | " + std::to_string(reference.seams);
    if (withGenerated)
        table += " | " + std::to_string(generated.seams) + " in " +
                 std::to_string(generatedPieces) + " pieces";
    table += " |\n";
    return table;
}

void measureWalk(const std::vector<HalfBar>& halfBars, WalkFigures& figures)
{
    int repeat = 0;
    for (size_t k = 0; k < halfBars.size(); ++k)
    {
        const int source = halfBars[k].source;
        // Sources outside `played` are ignored rather than extending it.
        if (source >= 0 && static_cast<size_t>(source) < figures.played.size())
            figures.played[static_cast<size_t>(source)] = true;
        const auto at = [&](size_t back) { return halfBars[k - back].source; };
        // repeat is the length of the current run of one matched source. An unmatched half-bar
        // resets it to 1, but longestRepeat records 0 for that half-bar.
        repeat = source >= 0 && k > 0 && at(1) == source ? repeat + 1 : 1;
        figures.longestRepeat = std::max(figures.longestRepeat, source >= 0 ? repeat : 0);
        // Checks for x y x y x y over half-bars k-5..k. Sources 2 7 2 7 2 7 2 count once at k=5
        // and again at k=6, giving 2.
        if (k >= 5 && source >= 0 && at(1) >= 0 && source != at(1) && at(2) == source &&
            at(4) == source && at(3) == at(1) && at(5) == at(1))
            ++figures.alternations;
    }
}

std::vector<int> topNotesByHalfBar(const std::vector<HalfBar>& reference)
{
    std::vector<int> counts;
    for (const HalfBar& bar : reference)
    {
        int top = 0;
        for (const SoundingNote& n : bar.notes)
        {
            // Only notes of the same half-bar are compared. A note is hidden when a higher one was
            // struck at or before it and is still sounding at its onset; a note never hides
            // itself, since its own pitch is not higher.
            const bool under = std::any_of(bar.notes.begin(), bar.notes.end(),
                                           [&](const SoundingNote& o) {
                                               return o.pitch > n.pitch && o.onTick <= n.onTick &&
                                                      o.offTick > n.onTick;
                                           });
            top += under ? 0 : 1;
        }
        counts.push_back(top);
    }
    return counts;
}
