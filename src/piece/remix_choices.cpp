#include "remix_choices.h"

#include "generate/segment_renderer.h"
#include "random/random.h"

#include <algorithm>
#include <cmath>
#include <numeric>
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

constexpr int JITTER_CHOICES = 50; // as the renderer's: 0..49 ticks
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

bool clashes(const Variant& previous, const Variant& next)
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

// The state a remix's choices carry along one walk.
struct RemixWalk
{
    RemixChoiceSource source;
    Variant last;         // the half-bar played last, velocities as played; empty: silence
    double gain = 1.0;    // the scale of the last half-bar's velocities
    int silentInRow = -1; // silent labels ending the walk's label sequence; -1: not counted
};

// The variant to play after `walk.last`: one of the JOIN_DRAW_POOL that join best, among
// those as good as the best on the limits; after silence, any.
qsizetype chooseVariant(const RemixWalk& walk, const QList<Variant>& variants)
{
    if (walk.last.isEmpty())
        return drawModulo(static_cast<int>(variants.size()));
    std::vector<double> costs;
    for (const Variant& variant : variants)
        costs.push_back(joinCost(walk.last, variant));
    std::vector<qsizetype> order(static_cast<size_t>(variants.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b)
                     { return costs[static_cast<size_t>(a)] < costs[static_cast<size_t>(b)]; });
    const double bestLimits =
        std::floor(costs[static_cast<size_t>(order.front())] / OVER_LIMIT_COST);
    size_t pool = 1;
    while (pool < order.size() && pool < static_cast<size_t>(JOIN_DRAW_POOL) &&
           std::floor(costs[static_cast<size_t>(order[pool])] / OVER_LIMIT_COST) == bestLimits)
        ++pool;
    return order[static_cast<size_t>(drawModulo(static_cast<int>(pool)))];
}

// The gain for `variant` after `walk`: the last gain drifted back toward 1, then moved as
// little as keeps the change of mean velocity within LOUDNESS_STEP_LIMIT.
double gainFor(const RemixWalk& walk, const Variant& variant)
{
    double gain = 1.0 + (walk.gain - 1.0) * LOUDNESS_DRIFT_BACK;
    if (walk.last.isEmpty())
        return gain;
    const double before = meanOf(walk.last, &NoteRecord::velocity);
    const double own = meanOf(variant, &NoteRecord::velocity);
    const double played = own * gain;
    if (played > before + LOUDNESS_STEP_LIMIT)
        gain = (before + LOUDNESS_STEP_LIMIT) / own;
    else if (played < before - LOUDNESS_STEP_LIMIT)
        gain = (before - LOUDNESS_STEP_LIMIT) / own;
    return gain;
}

// Plays `variant` at `segmentStart` as the renderer does (one jitter draw per note, in
// order; the run's transposition), its velocities scaled by `gain`, and keeps it as played
// in `walk.last`. The times keep their grouping: with fractional ticks another could round
// differently and change the file.
void play(RemixWalk& walk, const Variant& variant, double gain, std::int32_t segmentStart,
          std::vector<RenderedMessage>& rendered)
{
    walk.last.clear();
    const auto start = static_cast<double>(segmentStart);
    for (NoteRecord note : variant)
    {
        const int jitter = drawModulo(JITTER_CHOICES);
        note.velocity = std::clamp(static_cast<int>(std::lround(note.velocity * gain)),
                                   LOWEST_VELOCITY, HIGHEST_VELOCITY);
        const auto noteNumber = static_cast<std::uint8_t>((note.pitch + transposition) & 0x7F);
        rendered.push_back({start + note.offset + jitter,
                            {NOTE_ON, noteNumber, static_cast<std::uint8_t>(note.velocity)}});
        rendered.push_back(
            {start + note.offset + note.duration + jitter, {NOTE_OFF, noteNumber, 0}});
        walk.last.append(note);
    }
}

void render(RemixWalk& walk, std::int32_t segmentStart, const QList<Variant>& variants,
            std::vector<RenderedMessage>& rendered)
{
    if (variants.isEmpty())
    {
        walk.last.clear();
        return;
    }
    const Variant& variant = variants[chooseVariant(walk, variants)];
    const double gain = gainFor(walk, variant);
    play(walk, variant, gain, segmentStart, rendered);
    walk.gain = gain;
}

// Draws among `followers` as the walk does, leaving out silent labels while one more would
// make a longer silence than the piece holds (unless all are silent).
int nextLabel(RemixWalk& walk, const WalkState& state, const std::vector<int>& followers)
{
    const auto silent = [&](int label)
    { return walk.source.silentLabels.contains(state.keys.texts[label]); };
    if (walk.silentInRow < 0)
        walk.silentInRow = silent(state.newer) ? 1 + silent(state.older) : 0;
    std::vector<int> allowed;
    if (walk.silentInRow + 1 > walk.source.longestSilentRun)
        std::copy_if(followers.begin(), followers.end(), std::back_inserter(allowed),
                     [&](int label) { return !silent(label); });
    const std::vector<int>& from = allowed.empty() ? followers : allowed;
    const int next = from[static_cast<size_t>(drawModulo(static_cast<int>(from.size())))];
    walk.silentInRow = silent(next) ? walk.silentInRow + 1 : 0;
    return next;
}
} // namespace

double joinCost(const Variant& previous, const Variant& next)
{
    if (previous.isEmpty() || next.isEmpty())
        return 0.0;
    const auto segment = static_cast<double>(SEGMENT_TICKS);
    auto ending = outerPitches(previous, -segment, -END_WINDOW_TICKS, 0.0);
    if (!ending)
        ending = outerPitches(previous, -segment, -END_WIDER_WINDOW_TICKS, 0.0);
    const auto starting = outerPitches(next, 0.0, 0.0, START_WINDOW_TICKS);
    double cost = 0.0;
    if (ending && starting)
    {
        const int top = std::abs(starting->high - ending->high);
        const int bass = std::abs(starting->low - ending->low);
        cost += OVER_LIMIT_COST * ((top > TOP_LEAP_LIMIT) + (bass >= BASS_LEAP_LIMIT));
        cost += LEAP_COST_PER_SEMITONE * (top + bass);
    }
    if (clashes(previous, next))
        cost += OVER_LIMIT_COST;
    cost += REGISTER_COST_PER_SEMITONE *
            std::abs(meanOf(next, &NoteRecord::pitch) - meanOf(previous, &NoteRecord::pitch));
    const double velocityJump =
        std::abs(meanOf(next, &NoteRecord::velocity) - meanOf(previous, &NoteRecord::velocity));
    cost += VELOCITY_COST_PER_STEP * std::min(velocityJump, VELOCITY_JUMP_LIMIT * 4);
    return cost;
}

std::unique_ptr<WalkChoices> makeRemixChoices(const RemixChoiceSource& source)
{
    auto walk = std::make_shared<RemixWalk>();
    walk->source = source;
    auto choices = std::make_unique<WalkChoices>();
    choices->nextLabel = [walk](const WalkState& state, const std::vector<int>& followers)
    { return nextLabel(*walk, state, followers); };
    choices->render = [walk](std::int32_t segmentStart, const QList<Variant>& variants,
                             std::vector<RenderedMessage>& rendered)
    { render(*walk, segmentStart, variants, rendered); };
    return choices;
}
