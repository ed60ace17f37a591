#include "remix_choices.h"

#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "piece/piece_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace
{
// The seam's windows: the old half-bar's last top and bass notes are those sounding in its
// last 240 ticks (480 when none does), the new one's first those struck in its first 240.
constexpr double END_WINDOW_TICKS = 240.0;
constexpr double END_WIDER_WINDOW_TICKS = 480.0;
constexpr double START_WINDOW_TICKS = 240.0;
constexpr int TOP_LEAP_LIMIT = 7;
constexpr int BASS_LEAP_LIMIT = 12;
constexpr double CLASH_MIN_TICKS = 30.0;
constexpr double VELOCITY_JUMP_LIMIT = 15.0;

// A seam over one of the limits costs this much; what lies within them costs less than one.
constexpr double OVER_LIMIT_COST = 10.0;
constexpr double LEAP_COST_PER_SEMITONE = 0.02;
constexpr double REGISTER_COST_PER_SEMITONE = 0.02;
constexpr double VELOCITY_COST_PER_STEP = 0.01;
constexpr double LOUDNESS_DRIFT_BACK = 0.5;
// Each time a half-bar has played it costs this much more to play again, up to the most, so
// that the walk spreads over the piece; far below a seam limit.
constexpr double REPLAY_COST = 0.25;
constexpr double MOST_REPLAY_COST = 2.0;
// The half-bars played last that the walk looks back on to keep from looping: no half-bar
// three times running, no two alternating beyond twice.
constexpr std::size_t LOOP_MEMORY = 4;

// Channel 1, as the renderer's.
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint8_t NOTE_OFF = 0x80;
constexpr int LOWEST_VELOCITY = 1;
constexpr int HIGHEST_VELOCITY = 127;

struct OuterPitches
{
    int low;
    int high;
};

// Lowest and highest pitch of `notes` sounding somewhere in [from, to) ticks of their
// segment, shifted by `shift` ticks.
std::optional<OuterPitches> outerPitches(const Variant& notes, double shift, double from, double to)
{
    std::optional<OuterPitches> outer;
    for (const NoteRecord& note : notes)
    {
        const double on = note.offset + shift;
        if (on >= to || on + note.duration <= from)
            continue;
        if (!outer)
            outer = OuterPitches{note.pitch, note.pitch};
        outer->low = std::min(outer->low, note.pitch);
        outer->high = std::max(outer->high, note.pitch);
    }
    return outer;
}

double meanOf(const Variant& notes, int NoteRecord::*field)
{
    double sum = 0;
    for (const NoteRecord& note : notes)
        sum += note.*field;
    return sum / static_cast<double>(notes.size());
}

bool harsh(int interval)
{
    const int pitchClass = std::abs(interval) % 12;
    return pitchClass == 1 || pitchClass == 6 || pitchClass == 11;
}

bool clashes(std::span<const NoteRecord> previous, const Variant& next)
{
    const auto segment = static_cast<double>(SEGMENT_TICKS);
    for (const NoteRecord& old : previous)
        for (const NoteRecord& now : next)
        {
            const double together =
                std::min(old.offset - segment + old.duration, now.offset + now.duration) -
                std::max(old.offset - segment, now.offset);
            if (together >= CLASH_MIN_TICKS && harsh(now.pitch - old.pitch))
                return true;
        }
    return false;
}

// What the seams after one half-bar need of it: its last outer pitches, its mean pitch, and
// the notes that can still sound CLASH_MIN_TICKS together with a note struck at or after
// the seam. A note of the next half-bar starts at or after the seam, so clashes' sum of
// overlap is at most the old note's end less the later of its start and the seam, rounded
// as clashes rounds it: a note under the limit there clashes with none.
struct SeamEnd
{
    std::optional<OuterPitches> ending;
    double meanPitch;
    std::vector<NoteRecord> ringing;
};

SeamEnd seamEnd(const Variant& previous)
{
    const auto segment = static_cast<double>(SEGMENT_TICKS);
    SeamEnd end{outerPitches(previous, -segment, -END_WINDOW_TICKS, 0.0),
                meanOf(previous, &NoteRecord::pitch),
                {}};
    if (!end.ending)
        end.ending = outerPitches(previous, -segment, -END_WIDER_WINDOW_TICKS, 0.0);
    for (const NoteRecord& old : previous)
        if (old.offset - segment + old.duration - std::max(old.offset - segment, 0.0) >=
            CLASH_MIN_TICKS)
            end.ringing.push_back(old);
    return end;
}

// joinCost up to its last term, the only one the loudness changes; both sides hold notes.
double seamCost(const SeamEnd& end, const Variant& previous, const Variant& next)
{
    const std::optional<OuterPitches>& ending = end.ending;
    const auto starting = outerPitches(next, 0.0, 0.0, START_WINDOW_TICKS);
    double cost = 0.0;
    if (ending && starting)
    {
        const int top = std::abs(starting->high - ending->high);
        const int bass = std::abs(starting->low - ending->low);
        cost += OVER_LIMIT_COST * ((top > TOP_LEAP_LIMIT) + (bass >= BASS_LEAP_LIMIT));
        cost += LEAP_COST_PER_SEMITONE * (top + bass);
    }
    const bool strikesAfterTheSeam = std::all_of(
        next.begin(), next.end(), [](const NoteRecord& now) { return now.offset >= 0; });
    if (clashes(strikesAfterTheSeam
                    ? std::span<const NoteRecord>(end.ringing)
                    : std::span<const NoteRecord>(previous.constData(),
                                                  static_cast<std::size_t>(previous.size())),
                next))
        cost += OVER_LIMIT_COST;
    cost += REGISTER_COST_PER_SEMITONE * std::abs(meanOf(next, &NoteRecord::pitch) - end.meanPitch);
    return cost;
}

// joinCost's last term, from the two sides' mean velocities.
double loudnessCost(double previousMean, double nextMean)
{
    return VELOCITY_COST_PER_STEP *
           std::min(std::abs(nextMean - previousMean), VELOCITY_JUMP_LIMIT * 4);
}

// What joinCost needs of the variants of one label after one variant played before them,
// which loudness does not change: the seam costs, each variant's mean velocity, and the
// variants by seam cost (the earlier first where equal).
struct SeamsAfter
{
    std::vector<double> costs;
    std::vector<double> meanVelocities;
    std::vector<qsizetype> byCost;
};

// A variant played (by its place in the tables) and the variants of the label after it.
struct SeamKey
{
    const Variant* previous;
    const QList<Variant>* next;
    bool operator==(const SeamKey&) const = default;
};

struct SeamKeyHash
{
    std::size_t operator()(const SeamKey& key) const
    {
        const std::hash<const void*> hash;
        return hash(key.previous) * 31 + hash(key.next);
    }
};

// The state a remix's choices carry along one walk.
struct RemixWalk
{
    RemixChoiceSource source;
    const Variant* last = nullptr; // the half-bar played last, in the tables; null: silence
    double lastMeanVelocity = 0;   // its mean velocity as played
    double gain = 1.0;             // the scale of its velocities
    int silentInRow = -1; // silent labels ending the walk's label sequence; -1: not counted
    // A walk meets the same seams again and again: each is costed once.
    std::unordered_map<SeamKey, SeamsAfter, SeamKeyHash> seams;
    std::vector<signed char> silentByNumber; // by label number: 1 silent, 0 not, -1 not known
    std::vector<int> allowed;                // nextLabel's followers, kept from step to step
    // (lone label << 32) | follower -> the fewest seam limits a half-bar of the follower
    // passes after the lone label's one half-bar
    std::unordered_map<std::uint64_t, int> limitsAfterLone;
    std::vector<int> joining;        // nextLabel's followers that join, kept from step to step
    std::vector<int> followerLimits; // joiningFollowers' limitsAfter of each follower
    // Against loops and for spread: the half-bars played last (null: silence), oldest first,
    // how often each has played, and the labels rendered last, oldest first.
    std::deque<const Variant*> played;
    std::unordered_map<const Variant*, int> plays;
    std::deque<int> renderedLabels;
    std::vector<int> placed;   // nextLabel's followers that keep the bar, then the loop rules
    std::vector<int> unlooped; // nextLabel's followers that make no loop
    // By label number: where its half-bar lies in its bar, as its text ends ("@2/3");
    // of 0: not known yet, -1: the label says nothing of it.
    std::vector<BarPlace> places;
    bool started = false;
    bool muteFirst = false;        // the walk's first half-bar does not lead into the bar
    std::int32_t leadingTicks = 0; // silence before the first half-bar, so that bars line up
};

// Where `label` lies in its bar, from its text's "@place/of"; of -1 where it does not say.
BarPlace placeOf(RemixWalk& walk, const WalkState& state, int label)
{
    const auto at = static_cast<std::size_t>(label);
    if (at >= walk.places.size())
        walk.places.resize(std::max<std::size_t>(at + 1, state.keys.texts.size()), {0, 0});
    BarPlace& place = walk.places[at];
    if (place.of == 0)
    {
        place = {0, -1};
        const QString& text = state.keys.texts[label];
        const qsizetype mark = text.lastIndexOf(QLatin1Char('@'));
        const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
        bool placeRead = false, ofRead = false;
        if (mark >= 0 && slash > mark)
        {
            const int number = text.mid(mark + 1, slash - mark - 1).toInt(&placeRead);
            const int of = text.mid(slash + 1).toInt(&ofRead);
            if (placeRead && ofRead && number >= 1 && number <= of)
                place = {number - 1, of};
        }
    }
    return place;
}

// Whether two half-bars strike the same notes at the same places; null is silence.
bool sameNotes(const Variant* a, const Variant* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->size() != b->size())
        return false;
    for (qsizetype k = 0; k < a->size(); ++k)
        if ((*a)[k].pitch != (*b)[k].pitch || (*a)[k].offset != (*b)[k].offset)
            return false;
    return true;
}

// The sounding half-bars of `label` that differ in their notes, where the tables hold it,
// else 0; counted up to 2, all the loop rules need.
int soundingVariants(const WalkState& state, int label)
{
    const QList<Variant>* variants = presentVariants(state.keys, label);
    if (variants == nullptr)
        return 0;
    const Variant* first = nullptr;
    for (const Variant& variant : *variants)
    {
        if (variant.isEmpty())
            continue;
        if (first == nullptr)
            first = &variant;
        else if (!sameNotes(first, &variant))
            return 2;
    }
    return first == nullptr ? 0 : 1;
}

// Whether playing `follower` after the labels rendered so far, state.older and state.newer
// would play one half-bar a third time running or alternate two beyond twice for want of
// another half-bar of its label.
bool loops(const RemixWalk& walk, const WalkState& state, int follower)
{
    if (soundingVariants(state, follower) != 1)
        return false;
    if (state.older == follower && state.newer == follower)
        return true;
    const std::deque<int>& before = walk.renderedLabels;
    return before.size() >= 2 && before[before.size() - 2] == follower && state.older == follower &&
           before.back() == state.newer && state.newer != follower;
}

// `followers`, else the labels that follow state.newer in the piece.
const std::vector<int>& orFollowersInPiece(const RemixWalk& walk, const WalkState& state,
                                           const std::vector<int>& followers,
                                           std::vector<int>& fromPiece)
{
    if (!followers.empty())
        return followers;
    fromPiece.clear();
    const auto successors = walk.source.successors.constFind(state.keys.texts[state.newer]);
    if (successors != walk.source.successors.constEnd())
        for (const QString& text : *successors)
            if (const auto number = state.keys.numbers.constFind(text);
                number != state.keys.numbers.constEnd())
                fromPiece.push_back(*number);
    return fromPiece;
}

const SeamsAfter& seamsAfter(RemixWalk& walk, const QList<Variant>& variants)
{
    SeamsAfter& seams = walk.seams[SeamKey{walk.last, &variants}];
    if (!seams.byCost.empty())
        return seams;
    const SeamEnd end = seamEnd(*walk.last);
    for (const Variant& variant : variants)
    {
        const bool silent = variant.isEmpty();
        seams.costs.push_back(silent ? 0.0 : seamCost(end, *walk.last, variant));
        // NaN for a silent variant, as meanOf gives it: the gain that follows one is the one
        // it has always been.
        seams.meanVelocities.push_back(meanOf(variant, &NoteRecord::velocity));
    }
    seams.byCost.resize(static_cast<std::size_t>(variants.size()));
    std::iota(seams.byCost.begin(), seams.byCost.end(), 0);
    std::stable_sort(seams.byCost.begin(), seams.byCost.end(),
                     [&](qsizetype a, qsizetype b) {
                         return seams.costs[static_cast<std::size_t>(a)] <
                                seams.costs[static_cast<std::size_t>(b)];
                     });
    return seams;
}

// The variant to play after `walk.last`: one of the JOIN_DRAW_POOL that join best (by
// joinCost, the earlier first where they cost the same), among those as good as the best
// on the limits; after silence, any.
struct Choice
{
    qsizetype index;
    double meanVelocity; // the variant's own; only known, and only needed, after a sound
};

// Whether playing `variant` next would play it a third time running or make it alternate
// with another beyond twice. Half-bars of the same notes at the same places (a repeated bar)
// are one to a listener, whatever their loudness and length.
bool loopsBack(const RemixWalk& walk, const Variant* variant)
{
    const std::deque<const Variant*>& played = walk.played;
    const std::size_t n = played.size();
    if (variant->isEmpty())
        return false;
    const auto same = [](const Variant* a, const Variant* b) { return sameNotes(a, b); };
    if (n >= 2 && same(played[n - 1], variant) && same(played[n - 2], variant))
        return true;
    return n >= 4 && same(played[n - 2], variant) && same(played[n - 4], variant) &&
           same(played[n - 1], played[n - 3]) && !same(played[n - 1], variant);
}

double replayCost(const RemixWalk& walk, const Variant* variant)
{
    const auto known = walk.plays.find(variant);
    return known == walk.plays.end() ? 0.0
                                     : std::min(MOST_REPLAY_COST, REPLAY_COST * known->second);
}

Choice chooseVariant(RemixWalk& walk, Generator& generator, const QList<Variant>& variants)
{
    std::vector<bool> barred(static_cast<std::size_t>(variants.size()));
    std::size_t open = 0;
    for (qsizetype k = 0; k < variants.size(); ++k)
    {
        barred[static_cast<std::size_t>(k)] = loopsBack(walk, &variants[k]);
        open += barred[static_cast<std::size_t>(k)] ? 0 : 1;
    }
    // A label of one half-bar, or one whose every half-bar would loop, plays as it must.
    if (open == 0)
        std::fill(barred.begin(), barred.end(), false);
    if (walk.last == nullptr)
    {
        // After silence: any half-bar that neither loops nor has played more than the least.
        int fewest = std::numeric_limits<int>::max();
        for (qsizetype k = 0; k < variants.size(); ++k)
            if (!barred[static_cast<std::size_t>(k)])
                fewest = std::min(fewest, walk.plays[&variants[k]]);
        std::vector<qsizetype> fresh;
        for (qsizetype k = 0; k < variants.size(); ++k)
            if (!barred[static_cast<std::size_t>(k)] && walk.plays[&variants[k]] == fewest)
                fresh.push_back(k);
        return {
            fresh[static_cast<std::size_t>(drawIndex(generator, static_cast<int>(fresh.size())))],
            0.0};
    }
    const SeamsAfter& seams = seamsAfter(walk, variants);
    std::array<qsizetype, JOIN_DRAW_POOL> best{};
    std::array<double, JOIN_DRAW_POOL> bestCosts{};
    std::size_t found = 0;
    // The loudness only adds to a seam's cost: once a seam alone costs more than the last of
    // the best so far, no later one can join them.
    for (const qsizetype k : seams.byCost)
    {
        const auto at = static_cast<std::size_t>(k);
        if (found == JOIN_DRAW_POOL && seams.costs[at] > bestCosts[found - 1])
            break;
        if (barred[at])
            continue;
        // joinCost's sum, its last term added last, and the cost of playing it again.
        const double cost =
            variants[k].isEmpty()
                ? 0.0
                : seams.costs[at] + loudnessCost(walk.lastMeanVelocity, seams.meanVelocities[at]) +
                      replayCost(walk, &variants[k]);
        std::size_t place = found;
        while (place > 0 && (bestCosts[place - 1] > cost ||
                             (bestCosts[place - 1] == cost && best[place - 1] > k)))
            --place;
        if (place == JOIN_DRAW_POOL)
            continue;
        found = std::min<std::size_t>(found + 1, JOIN_DRAW_POOL);
        for (std::size_t j = found - 1; j > place; --j)
        {
            best[j] = best[j - 1];
            bestCosts[j] = bestCosts[j - 1];
        }
        best[place] = k;
        bestCosts[place] = cost;
    }
    const double bestLimits = std::floor(bestCosts[0] / OVER_LIMIT_COST);
    std::size_t pool = 1;
    while (pool < found && std::floor(bestCosts[pool] / OVER_LIMIT_COST) == bestLimits)
        ++pool;
    const qsizetype chosen =
        best[static_cast<std::size_t>(drawIndex(generator, static_cast<int>(pool)))];
    return {chosen, seams.meanVelocities[static_cast<std::size_t>(chosen)]};
}

// The gain for the variant of `choice` after `walk`: the last gain drifted back toward 1,
// then moved as little as keeps the change of mean velocity within LOUDNESS_STEP_LIMIT.
double gainFor(const RemixWalk& walk, const Choice& choice)
{
    double gain = 1.0 + (walk.gain - 1.0) * LOUDNESS_DRIFT_BACK;
    if (walk.last == nullptr)
        return gain;
    const double before = walk.lastMeanVelocity;
    const double own = choice.meanVelocity;
    const double played = own * gain;
    if (played > before + LOUDNESS_STEP_LIMIT)
        gain = (before + LOUDNESS_STEP_LIMIT) / own;
    else if (played < before - LOUDNESS_STEP_LIMIT)
        gain = (before - LOUDNESS_STEP_LIMIT) / own;
    return gain;
}

// `velocity` scaled by `gain`, rounded half away from zero as std::lround rounds, within
// 1..127. Truncation and the exact fraction it leaves give lround's answer for every
// product that clamps to no less than 1, without a call per note.
int scaledVelocity(int velocity, double gain)
{
    const double scaled = velocity * gain;
    if (!(scaled > 0.0))
        return LOWEST_VELOCITY;
    if (scaled >= HIGHEST_VELOCITY)
        return HIGHEST_VELOCITY;
    const auto whole = static_cast<int>(scaled);
    return std::max(LOWEST_VELOCITY, whole + (scaled - whole >= 0.5 ? 1 : 0));
}

// Keeps `variant` (null: silence) as the half-bar played last.
void remember(RemixWalk& walk, const Variant* variant)
{
    walk.played.push_back(variant);
    if (walk.played.size() > LOOP_MEMORY)
        walk.played.pop_front();
    if (variant != nullptr && !variant->isEmpty())
        ++walk.plays[variant];
}

// Plays `variant` at `segmentStart` as the renderer does (one jitter draw per note, in
// order; the run's transposition), its velocities scaled by `gain`, and keeps it as the
// half-bar played last. The times keep their grouping: with fractional ticks another could
// round differently and change the file.
void play(RemixWalk& walk, Generator& generator, const Variant& variant, double gain,
          std::int32_t segmentStart, std::vector<RenderedMessage>& rendered)
{
    const auto start = static_cast<double>(segmentStart);
    double velocities = 0;
    for (const NoteRecord& note : variant)
    {
        const int jitter = drawJitter(generator);
        const int velocity = scaledVelocity(note.velocity, gain);
        const auto noteNumber =
            static_cast<std::uint8_t>((note.pitch + generator.transposition) & 0x7F);
        rendered.push_back({start + note.offset + jitter,
                            {NOTE_ON, noteNumber, static_cast<std::uint8_t>(velocity)}});
        rendered.push_back(
            {start + note.offset + note.duration + jitter, {NOTE_OFF, noteNumber, 0}});
        velocities += velocity;
    }
    walk.last = variant.isEmpty() ? nullptr : &variant;
    if (walk.last != nullptr)
        walk.lastMeanVelocity = velocities / static_cast<double>(variant.size());
    remember(walk, &variant);
}

void render(RemixWalk& walk, Generator& generator, std::int32_t segmentStart,
            const QList<Variant>& variants, std::vector<RenderedMessage>& rendered)
{
    if (variants.isEmpty() || walk.muteFirst)
    {
        walk.muteFirst = false;
        walk.last = nullptr;
        remember(walk, nullptr);
        return;
    }
    segmentStart += walk.leadingTicks;
    const Choice choice = chooseVariant(walk, generator, variants);
    const Variant& variant = variants[choice.index];
    const double gain = gainFor(walk, choice);
    play(walk, generator, variant, gain, segmentStart, rendered);
    walk.gain = gain;
}

// Whether no half-bar of the piece under label number `label` sounds.
bool silentLabel(RemixWalk& walk, const WalkState& state, int label)
{
    const auto at = static_cast<std::size_t>(label);
    if (at >= walk.silentByNumber.size())
        walk.silentByNumber.resize(std::max<std::size_t>(at + 1, state.keys.texts.size()), -1);
    signed char& known = walk.silentByNumber[at];
    if (known < 0)
        known = walk.source.silentLabels.contains(state.keys.texts[label]) ? 1 : 0;
    return known == 1;
}

// The fewest seam limits that one of `follower`'s half-bars passes after `lone`, the one
// half-bar of the label `loneLabel`; -1 when the follower has no half-bar that sounds.
int limitsAfter(RemixWalk& walk, const WalkState& state, int loneLabel, const Variant& lone,
                int follower)
{
    const std::uint64_t pair =
        (static_cast<std::uint64_t>(loneLabel) << 32) | static_cast<std::uint32_t>(follower);
    const auto known = walk.limitsAfterLone.find(pair);
    if (known != walk.limitsAfterLone.end())
        return known->second;
    int fewest = -1;
    if (const QList<Variant>* variants = presentVariants(state.keys, follower))
        for (const Variant& variant : *variants)
            if (!variant.isEmpty())
            {
                const auto limits =
                    static_cast<int>(std::floor(joinCost(lone, variant) / OVER_LIMIT_COST));
                fewest = fewest < 0 ? limits : std::min(fewest, limits);
            }
    walk.limitsAfterLone.emplace(pair, fewest);
    return fewest;
}

// Where the label the walk plays next has one half-bar only, the label drawn now decides
// alone how that seam joins: of the followers that sound, only those with a half-bar passing
// the fewest limits after it stay in the draw, each as often as it was listed. Silent
// followers keep their place, so that the silences stay the piece's own. Otherwise, or
// where none sounds, `followers` as they are.
const std::vector<int>& joiningFollowers(RemixWalk& walk, const WalkState& state,
                                         const std::vector<int>& followers, std::vector<int>& kept)
{
    const QList<Variant>* next = presentVariants(state.keys, state.newer);
    if (next == nullptr || next->size() != 1 || next->front().isEmpty())
        return followers;
    std::vector<int>& limits = walk.followerLimits;
    limits.clear();
    int fewest = -1;
    for (int follower : followers)
    {
        const int found = limitsAfter(walk, state, state.newer, next->front(), follower);
        limits.push_back(found);
        if (found >= 0)
            fewest = fewest < 0 ? found : std::min(fewest, found);
    }
    if (fewest < 0)
        return followers;
    kept.clear();
    for (std::size_t at = 0; at < followers.size(); ++at)
        if (limits[at] < 0 || limits[at] == fewest)
            kept.push_back(followers[at]);
    return kept;
}

// Where a label says its place in the bar, the walk's first half-bars settle where the bars
// lie: the label after the first leads the bar's order, silence before it lines its place
// up with the bar's, and the first is left silent unless it leads into it.
void settleBars(RemixWalk& walk, const WalkState& state)
{
    walk.started = true;
    const BarPlace newer = placeOf(walk, state, state.newer);
    if (newer.of < 1)
        return;
    const int before = (newer.place + newer.of - 1) % newer.of;
    walk.leadingTicks = before * SEGMENT_TICKS;
    const BarPlace older = placeOf(walk, state, state.older);
    walk.muteFirst = !(older.of == newer.of && older.place == before);
}

// Of `followers`, those that keep the bar after state.newer: the next place in a bar of the
// same size. Where none does, the labels that follow it in the piece; where it says no place,
// all of them.
const std::vector<int>& keepingTheBar(RemixWalk& walk, const WalkState& state,
                                      const std::vector<int>& followers)
{
    const BarPlace newer = placeOf(walk, state, state.newer);
    if (newer.of < 1)
        return followers;
    const BarPlace next{(newer.place + 1) % newer.of, newer.of};
    walk.placed.clear();
    for (const int follower : followers)
        if (placeOf(walk, state, follower) == next)
            walk.placed.push_back(follower);
    if (!walk.placed.empty())
        return walk.placed;
    const std::vector<int>& fromPiece = orFollowersInPiece(walk, state, walk.placed, walk.unlooped);
    walk.placed = fromPiece;
    // The piece's last segment has no follower: any segment at that place goes on, as often
    // as the piece holds it.
    if (walk.placed.empty())
        for (const int label : state.keys.listNumbers)
            if (placeOf(walk, state, label) == next)
                walk.placed.push_back(label);
    return walk.placed.empty() ? followers : walk.placed;
}

// Of `followers`, those that make no loop; where each would, the labels that follow
// state.newer in the piece that do not; where those all would too, `followers`.
const std::vector<int>& notLooping(RemixWalk& walk, const WalkState& state,
                                   const std::vector<int>& followers)
{
    std::vector<int>& kept = walk.unlooped;
    kept.clear();
    std::copy_if(followers.begin(), followers.end(), std::back_inserter(kept),
                 [&](int label) { return !loops(walk, state, label); });
    if (!kept.empty())
        return kept;
    std::vector<int> fromPiece;
    orFollowersInPiece(walk, state, kept, fromPiece);
    const BarPlace newer = placeOf(walk, state, state.newer);
    for (const int label : fromPiece)
        if (!loops(walk, state, label) &&
            (newer.of < 1 ||
             placeOf(walk, state, label) == BarPlace{(newer.place + 1) % newer.of, newer.of}))
            kept.push_back(label);
    return kept.empty() ? followers : kept;
}

// Draws among `followers` as the walk does, keeping the bar and keeping from loops first,
// then leaving out silent labels while one more would make a longer silence than the remix
// may hold (unless all are silent).
int nextLabel(RemixWalk& walk, const WalkState& state, const std::vector<int>& followers)
{
    if (!walk.started)
        settleBars(walk, state);
    const std::vector<int>& placed = keepingTheBar(walk, state, followers);
    const std::vector<int>& candidates = notLooping(walk, state, placed);
    walk.renderedLabels.push_back(state.older);
    if (walk.renderedLabels.size() > LOOP_MEMORY)
        walk.renderedLabels.pop_front();
    // A piece that sounds under every label leaves every follower in.
    if (walk.source.silentLabels.isEmpty())
    {
        const std::vector<int>& from = joiningFollowers(walk, state, candidates, walk.joining);
        return from[static_cast<size_t>(
            drawIndex(state.generator(), static_cast<int>(from.size())))];
    }
    const auto silent = [&](int label) { return silentLabel(walk, state, label); };
    if (walk.silentInRow < 0)
        walk.silentInRow = silent(state.newer) ? 1 + silent(state.older) : 0;
    std::vector<int>& allowed = walk.allowed;
    allowed.clear();
    if (walk.silentInRow + 1 > walk.source.longestSilentRun)
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(allowed),
                     [&](int label) { return !silent(label); });
    const std::vector<int>& from =
        joiningFollowers(walk, state, allowed.empty() ? candidates : allowed, walk.joining);
    const int next =
        from[static_cast<size_t>(drawIndex(state.generator(), static_cast<int>(from.size())))];
    walk.silentInRow = silent(next) ? walk.silentInRow + 1 : 0;
    return next;
}
} // namespace

double joinCost(const Variant& previous, const Variant& next)
{
    if (previous.isEmpty() || next.isEmpty())
        return 0.0;
    return seamCost(seamEnd(previous), previous, next) +
           loudnessCost(meanOf(previous, &NoteRecord::velocity),
                        meanOf(next, &NoteRecord::velocity));
}

std::unique_ptr<WalkChoices> makeRemixChoices(const RemixChoiceSource& source)
{
    auto walk = std::make_shared<RemixWalk>();
    walk->source = source;
    auto choices = std::make_unique<WalkChoices>();
    choices->nextLabel = [walk](const WalkState& state, const std::vector<int>& followers)
    { return nextLabel(*walk, state, followers); };
    choices->render = [walk](Generator& generator, std::int32_t segmentStart,
                             const QList<Variant>& variants, std::vector<RenderedMessage>& rendered)
    { render(*walk, generator, segmentStart, variants, rendered); };
    return choices;
}
