#include "form_plan.h"

#include "constrained_walk.h"
#include "corpus/segment_table.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

namespace
{
constexpr int DEFAULT_PHRASE_LENGTH = 8;
// A phrase length found from a piece's cadences must beat the piece's own share of
// cadential labels by this much, or the default stands.
constexpr double CLEAR_CADENCE_MARGIN = 0.2;
// The default stands against a longer or shorter length that beats it by less than this.
constexpr double DEFAULT_LENGTH_PREFERENCE = 0.1;

// The most weights a plan's walks may hold, one per state of the chain and position: a
// float each, 128 MiB.
constexpr std::int64_t MAX_PLAN_WEIGHTS = std::int64_t{1} << 25;

// Where the parts of a piece lie, as shares of its length.
constexpr double OPENING_SHARE = 0.12; // the opening section, which returns
constexpr double CODA_SHARE = 0.08;    // after the return, up to the last tonic
constexpr double CLIMAX_CENTRE = 0.65; // the middle of the loudest stretch
constexpr int CLIMAX_HALF_BARS = 16;   // eight bars of 4/4
constexpr double QUIET_BEFORE = 0.45;  // the loudest texture waits until here
// A climax stands out by this much velocity at least: where the loudest texture is less
// loud than that above the rest (a song sung at one loudness), the climax is played louder
// by the difference, up to MOST_SWELL.
constexpr double CLIMAX_STANDS_OUT = 12;
constexpr double MOST_SWELL = 12;

// Outside the return, no run of this many labels is drawn that the piece already holds.
constexpr int FRESH_RUN_LABELS = 8;

// A walk whose half-bars recur (in a run of FRESH_RUN_LABELS labels that stands twice) more
// than this share is drawn again, at most REDRAWS times in all.
constexpr double RECURRING_MOST = 0.42;
constexpr int REDRAWS = 12;

// The share of `labels` that lies in a run of FRESH_RUN_LABELS labels standing twice or more.
double recurringShare(const std::vector<int>& labels)
{
    const auto n = static_cast<std::ptrdiff_t>(labels.size());
    if (n == 0)
        return 0;
    std::map<std::vector<int>, int> runs;
    for (std::ptrdiff_t s = 0; s + FRESH_RUN_LABELS <= n; ++s)
        ++runs[std::vector<int>(labels.begin() + s, labels.begin() + s + FRESH_RUN_LABELS)];
    std::vector<bool> recurring(static_cast<std::size_t>(n), false);
    for (std::ptrdiff_t s = 0; s + FRESH_RUN_LABELS <= n; ++s)
        if (runs[std::vector<int>(labels.begin() + s, labels.begin() + s + FRESH_RUN_LABELS)] > 1)
            std::fill(recurring.begin() + s, recurring.begin() + s + FRESH_RUN_LABELS, true);
    return static_cast<double>(std::count(recurring.begin(), recurring.end(), true)) /
           static_cast<double>(n);
}

// Whether `next` after `labels` would complete a run of FRESH_RUN_LABELS labels that stands
// earlier in `labels`.
bool repeatsARun(const std::vector<int>& labels, int next)
{
    const auto n = static_cast<std::ptrdiff_t>(labels.size());
    constexpr std::ptrdiff_t before = FRESH_RUN_LABELS - 1;
    if (n < before)
        return false;
    const auto tail = labels.end() - before;
    for (std::ptrdiff_t start = 0; start + FRESH_RUN_LABELS <= n; ++start)
        if (labels[static_cast<size_t>(start + before)] == next &&
            std::equal(tail, labels.end(), labels.begin() + start))
            return true;
    return false;
}

bool isCadential(const std::optional<LabelMeaning>& meaning, FormKey key)
{
    return meaning && (isTonicChord(meaning->last, key) || isDominantChord(meaning->last, key));
}

// What each numbered label may stand for in the form.
struct Roles
{
    std::vector<bool> opening;   // starts on the tonic
    std::vector<bool> closing;   // the tonic throughout
    std::vector<bool> dominant;  // ends on a dominant, or turns from one to the tonic
    std::vector<bool> cadential; // ends on the tonic or a dominant
    std::vector<bool> loud;      // of the loudest texture
    std::vector<bool> notLoud;
    double loudGap = 0; // mean velocity of the loudest texture's notes over the others'
};

// Mean note-on velocity of each half-bar's notes, summed and counted by label number.
struct Loudness
{
    std::vector<double> velocitySum;
    std::vector<int> notes;
};

Loudness loudnessByLabel(const FormSource& source, const std::vector<int>& numbers, int labelCount)
{
    Loudness loudness{std::vector<double>(static_cast<size_t>(labelCount), 0.0),
                      std::vector<int>(static_cast<size_t>(labelCount), 0)};
    if (source.piece == nullptr)
        return loudness;
    for (const juce::MidiMessageSequence::MidiEventHolder* event : *source.piece)
    {
        if (!event->message.isNoteOn())
            continue;
        const auto halfBar = static_cast<size_t>(event->message.getTimeStamp() / SEGMENT_TICKS);
        if (halfBar >= numbers.size())
            continue;
        const auto label = static_cast<size_t>(numbers[halfBar]);
        loudness.velocitySum[label] += event->message.getVelocity();
        ++loudness.notes[label];
    }
    return loudness;
}

// The labels of the loudest texture family; where the labels name no families (a user's
// piece), the loudest quarter of the labels by their mean velocity.
std::vector<bool> loudestLabels(const std::vector<std::optional<LabelMeaning>>& meanings,
                                const Loudness& loudness)
{
    const auto labelCount = meanings.size();
    std::map<char16_t, std::pair<double, int>> families;
    for (size_t label = 0; label < labelCount; ++label)
    {
        if (!meanings[label] || loudness.notes[label] == 0)
            continue;
        auto& family = families[meanings[label]->texture.unicode()];
        family.first += loudness.velocitySum[label];
        family.second += loudness.notes[label];
    }
    std::vector<bool> loud(labelCount, false);
    if (families.size() >= 2)
    {
        char16_t loudest = 0;
        double best = -1;
        for (const auto& [texture, sums] : families)
            if (sums.first / sums.second > best)
                best = sums.first / sums.second, loudest = texture;
        for (size_t label = 0; label < labelCount; ++label)
            loud[label] = meanings[label] && loudness.notes[label] > 0 &&
                          meanings[label]->texture.unicode() == loudest;
        return loud;
    }
    std::vector<double> means;
    for (size_t label = 0; label < labelCount; ++label)
        if (loudness.notes[label] > 0)
            means.push_back(loudness.velocitySum[label] / loudness.notes[label]);
    if (means.empty())
        return loud;
    std::sort(means.begin(), means.end());
    const double threshold = means[means.size() * 3 / 4];
    for (size_t label = 0; label < labelCount; ++label)
        loud[label] = loudness.notes[label] > 0 &&
                      loudness.velocitySum[label] / loudness.notes[label] >= threshold;
    return loud;
}

Roles rolesOf(const QStringList& names, const FormSource& source, const std::vector<int>& numbers)
{
    const auto labelCount = static_cast<size_t>(names.size());
    std::vector<std::optional<LabelMeaning>> meanings;
    for (const QString& name : names)
        meanings.push_back(labelMeaning(name));
    Roles roles;
    roles.opening.assign(labelCount, false);
    roles.closing.assign(labelCount, false);
    roles.dominant.assign(labelCount, false);
    roles.cadential.assign(labelCount, false);
    for (size_t label = 0; label < labelCount; ++label)
    {
        const std::optional<LabelMeaning>& m = meanings[label];
        if (!m)
            continue;
        roles.opening[label] = isTonicChord(m->first, source.key);
        roles.closing[label] =
            isTonicChord(m->first, source.key) && isTonicChord(m->last, source.key);
        // A half-bar that ends on a dominant, or that turns from one to the tonic itself.
        roles.dominant[label] =
            isDominantChord(m->last, source.key) ||
            (isDominantChord(m->first, source.key) && isTonicChord(m->last, source.key));
        roles.cadential[label] = isCadential(m, source.key);
    }
    const Loudness loudness = loudnessByLabel(source, numbers, static_cast<int>(labelCount));
    roles.loud = loudestLabels(meanings, loudness);
    roles.notLoud.resize(labelCount);
    std::array<double, 2> sums{}, counts{}; // the others, the loudest
    for (size_t label = 0; label < labelCount; ++label)
    {
        roles.notLoud[label] = !roles.loud[label];
        if (label < loudness.notes.size())
        {
            sums[roles.loud[label] ? 1 : 0] += loudness.velocitySum[label];
            counts[roles.loud[label] ? 1 : 0] += loudness.notes[label];
        }
    }
    if (counts[0] > 0 && counts[1] > 0)
        roles.loudGap = sums[1] / counts[1] - sums[0] / counts[0];
    return roles;
}

// The parts of a piece of `length` half-bars in phrases of `phrase`.
struct Layout
{
    std::vector<int> phraseEnds;
    int openingLength = 0; // the section that returns; 0 for a piece too short for it
    int returnStart = 0;
    int climaxStart = 0;
    int climaxLength = 0; // 0 for a piece too short for a climax
};

int wholePhrases(double halfBars, int phrase)
{
    return phrase * std::max(1, static_cast<int>(std::lround(halfBars / phrase)));
}

Layout layoutOf(int length, int phrase)
{
    Layout layout;
    for (int end = phrase - 1; end < length - 1; end += phrase)
        layout.phraseEnds.push_back(end);
    layout.phraseEnds.push_back(length - 1);
    if (length >= 6 * phrase)
    {
        const int opening = wholePhrases(OPENING_SHARE * length, phrase);
        const int coda = wholePhrases(CODA_SHARE * length, phrase);
        const int start = (length - coda - opening) / phrase * phrase;
        if (start >= opening + 2 * phrase)
        {
            layout.openingLength = opening;
            layout.returnStart = start;
        }
    }
    if (length >= 4 * phrase)
    {
        layout.climaxLength = std::min(CLIMAX_HALF_BARS, length / 6);
        layout.climaxStart =
            static_cast<int>(std::lround(CLIMAX_CENTRE * length)) - layout.climaxLength / 2;
        // A phrase of the middle's own texture comes between the climax and the return.
        if (layout.openingLength > 0)
            layout.climaxStart = std::clamp(
                layout.climaxStart, layout.openingLength,
                std::max(layout.openingLength, layout.returnStart - layout.climaxLength - phrase));
    }
    return layout;
}

// Adds constraints one group at a time, keeping each that the chain can still meet.
class ConstraintBuilder
{
  public:
    ConstraintBuilder(const PairChain& chain, int length) : chain_(chain), length_(length) {}

    // Adds `group` to the constraints when the chain can meet them all; false, adding nothing,
    // otherwise.
    bool tryAdd(const std::function<void(PositionConstraints&)>& group)
    {
        PositionConstraints trial = constraints_;
        group(trial);
        if (!constraintsMeetable(chain_, length_, trial))
            return false;
        constraints_ = std::move(trial);
        return true;
    }

    const PositionConstraints& constraints() const { return constraints_; }

  private:
    const PairChain& chain_;
    int length_;
    PositionConstraints constraints_;
};
} // namespace

int phraseLengthOf(const QStringList& labels, FormKey key)
{
    std::vector<bool> cadential;
    for (const QString& label : labels)
        cadential.push_back(isCadential(labelMeaning(label), key));
    const auto n = static_cast<int>(cadential.size());
    if (n == 0)
        return DEFAULT_PHRASE_LENGTH;
    const double base =
        static_cast<double>(std::count(cadential.begin(), cadential.end(), true)) / n;
    const auto margin = [&](int phrase)
    {
        int ends = 0, cadences = 0;
        for (int end = phrase - 1; end < n; end += phrase)
            ++ends, cadences += cadential[static_cast<size_t>(end)] ? 1 : 0;
        return ends < 2 ? -1.0 : static_cast<double>(cadences) / ends - base;
    };
    int best = DEFAULT_PHRASE_LENGTH;
    double bestMargin = margin(DEFAULT_PHRASE_LENGTH);
    for (int phrase : {4, 6, 12, 16})
        if (margin(phrase) > bestMargin + DEFAULT_LENGTH_PREFERENCE)
            best = phrase, bestMargin = margin(phrase);
    return bestMargin >= CLEAR_CADENCE_MARGIN ? best : DEFAULT_PHRASE_LENGTH;
}

FormPlan planForm(const FormSource& source, int length, const std::function<double()>& fraction)
{
    QHash<QString, int> numberOf;
    QStringList names;
    std::vector<int> numbers;
    for (const QString& label : source.labels)
    {
        const auto found = numberOf.constFind(label);
        if (found != numberOf.constEnd())
        {
            numbers.push_back(*found);
            continue;
        }
        numberOf.insert(label, static_cast<int>(names.size()));
        numbers.push_back(static_cast<int>(names.size()));
        names.append(label);
    }
    const int labelCount = static_cast<int>(names.size());
    const PairChain chain = walkChain(numbers, labelCount);
    FormPlan plan;
    if (static_cast<std::int64_t>(length) * static_cast<std::int64_t>(chain.states.size()) >
        MAX_PLAN_WEIGHTS)
    {
        plan.notices.append(QStringLiteral("a piece of %1 half-bars is too long to plan; it is "
                                           "walked without form")
                                .arg(length));
        return plan;
    }
    const Roles roles = rolesOf(names, source, numbers);

    plan.phraseLength = phraseLengthOf(source.labels, source.key);
    const Layout layout = layoutOf(length, plan.phraseLength);
    plan.phraseEnds = layout.phraseEnds;

    ConstraintBuilder builder(chain, length);
    if (!builder.tryAdd([&](PositionConstraints& c) { c.require(0, roles.opening); }))
        plan.notices.append(QStringLiteral("no walk of this piece opens on its tonic"));
    if (!builder.tryAdd([&](PositionConstraints& c) { c.require(length - 1, roles.closing); }))
        plan.notices.append(QStringLiteral("no walk of this piece ends on its tonic"));
    if (length >= 3 &&
        !builder.tryAdd([&](PositionConstraints& c) { c.require(length - 2, roles.dominant); }))
        plan.notices.append(
            QStringLiteral("no walk of this piece reaches its last tonic through a dominant"));
    int openEnds = 0;
    for (int end : layout.phraseEnds)
        if (end < length - 2 &&
            !builder.tryAdd([&](PositionConstraints& c) { c.require(end, roles.cadential); }))
            ++openEnds;
    if (openEnds > 0)
        plan.notices.append(QStringLiteral("%1 of %2 phrases cannot end on a cadence")
                                .arg(openEnds)
                                .arg(layout.phraseEnds.size()));
    if (layout.climaxLength > 0)
    {
        // The whole stretch in the loudest texture, or as long a middle of it as the
        // piece's walks can hold.
        for (int held = layout.climaxLength; held >= 1; held /= 2)
        {
            const int first = layout.climaxStart + (layout.climaxLength - held) / 2;
            if (builder.tryAdd(
                    [&](PositionConstraints& c)
                    {
                        for (int p = first; p < first + held; ++p)
                            c.require(p, roles.loud);
                    }))
            {
                plan.climaxStart = first;
                plan.climaxLength = held;
                break;
            }
        }
        if (plan.climaxLength == 0)
            plan.notices.append(QStringLiteral("no walk of this piece holds its loudest texture "
                                               "at its climax"));
        const double swell =
            plan.climaxLength == 0 ? MOST_SWELL : CLIMAX_STANDS_OUT - roles.loudGap;
        plan.swellStart = layout.climaxStart;
        plan.swellLength = layout.climaxLength;
        plan.swell = static_cast<int>(std::lround(std::clamp(swell, 0.0, MOST_SWELL)));
        const int quietUntil = static_cast<int>(std::lround(QUIET_BEFORE * length));
        const int quietFrom = layout.openingLength > 0
                                  ? layout.returnStart
                                  : layout.climaxStart + layout.climaxLength + plan.phraseLength;
        if (!builder.tryAdd(
                [&](PositionConstraints& c)
                {
                    for (int p = 0; p < length; ++p)
                        if (p < quietUntil || p >= quietFrom)
                            c.require(p, roles.notLoud);
                }))
            plan.notices.append(
                QStringLiteral("no walk of this piece keeps its loudest texture to its climax"));
    }

    // A piece that repeats itself (a song's verses) walks into repeats the forward rule cannot
    // always turn away from: a walk whose half-bars recur more than RECURRING_MOST is drawn
    // again, a few times at most, and the least repetitive kept.
    std::optional<std::vector<int>> drawn;
    double recurring = 2;
    bool returned = false;
    for (int attempt = 0; attempt < REDRAWS && recurring > RECURRING_MOST; ++attempt)
    {
        ConstraintBuilder attemptBuilder = builder;
        std::optional<std::vector<int>> walk = drawConstrainedWalk(
            chain, length, attemptBuilder.constraints(), fraction, true, repeatsARun);
        if (!walk)
            break;
        bool back = false;
        if (layout.openingLength > 0)
        {
            const std::vector<int> opening(walk->begin(), walk->begin() + layout.openingLength);
            if (attemptBuilder.tryAdd(
                    [&](PositionConstraints& c)
                    {
                        for (int p = 0; p < layout.openingLength; ++p)
                        {
                            c.pin(p, opening[static_cast<size_t>(p)], labelCount);
                            c.pin(layout.returnStart + p, opening[static_cast<size_t>(p)],
                                  labelCount);
                        }
                    }))
            {
                walk = drawConstrainedWalk(chain, length, attemptBuilder.constraints(), fraction,
                                           true, repeatsARun);
                back = true;
            }
        }
        if (!walk)
            continue;
        const double share = recurringShare(*walk);
        if (share < recurring)
            drawn = std::move(walk), recurring = share, returned = back;
    }
    if (!drawn)
    {
        plan.notices.append(
            QStringLiteral("no walk of this piece is %1 half-bars long").arg(length));
        return plan;
    }
    if (returned)
    {
        plan.returnStart = layout.returnStart;
        plan.returnLength = layout.openingLength;
    }
    else if (layout.openingLength > 0)
        plan.notices.append(QStringLiteral("no walk of this piece brings its opening back"));
    for (int number : *drawn)
        plan.labels.append(names[number]);
    return plan;
}
