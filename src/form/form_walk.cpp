#include "form_walk.h"

#include "form_draw.h"
#include "generate/segment_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
int pitchClass(int pitch)
{
    return ((pitch % 12) + 12) % 12;
}

// Half-bars before the last whose notes may still sound in it: with the pedal folded into
// a user's piece a note may be held that long.
constexpr int LOOK_BACK_HALF_BARS = 4;
// The last chord waits at most this long for earlier notes of its keys to be released (a
// sixteenth note); a key held longer is left out of it.
constexpr double LONGEST_WAIT_TICKS = 240;

// The plan's swell rises and falls over this many half-bars on either side of the climax.
constexpr int SWELL_RAMP = 4;

// Velocity the plan's swell adds to the half-bar `halfBar`.
int swellAt(const FormPlan& plan, std::int64_t halfBar)
{
    if (plan.swell <= 0 || plan.swellLength <= 0)
        return 0;
    const auto before = static_cast<double>(plan.swellStart - halfBar);
    const auto after = static_cast<double>(halfBar - (plan.swellStart + plan.swellLength - 1));
    const double weight = 1 - std::max({before, after, 0.0}) / (SWELL_RAMP + 1);
    return static_cast<int>(std::lround(plan.swell * std::max(weight, 0.0)));
}

// A half-bar rendered as the walk or the program's own rendering plays it, its note-ons
// louder by the plan's swell.
void renderSwelling(const FormedRun& formed, Generator& generator, std::int32_t start,
                    const QList<Variant>& variants, std::vector<RenderedMessage>& rendered)
{
    const std::size_t from = rendered.size();
    if (formed.inner != nullptr && formed.inner->render)
        formed.inner->render(generator, start, variants, rendered);
    else
    {
        const int index = renderVariantsTo(
            generator, start, variants, [&](const RenderedMessage& m) { rendered.push_back(m); });
        if (index >= 0 && generator.segmentObserver)
            generator.segmentObserver(start, formed.plan.labels.value(start / SEGMENT_TICKS), index,
                                      variants[index]);
    }
    const int swell = swellAt(formed.plan, start / SEGMENT_TICKS);
    for (std::size_t i = from; i < rendered.size(); ++i)
    {
        std::array<std::uint8_t, 3>& bytes = rendered[i].bytes;
        if ((bytes[0] & 0xF0) == 0x90 && bytes[2] > 0)
            bytes[2] = static_cast<std::uint8_t>(std::clamp(bytes[2] + swell, 1, 127));
    }
}

// For each key that any variant of the labels planned before the last may hold past the
// last half-bar's start, its jitter included: the latest it may be released, in ticks from
// that start.
std::map<int, double> releasesIntoLast(const FormedRun& formed, const WalkKeys& keys)
{
    std::map<int, double> releases;
    const auto last = static_cast<std::int64_t>(formed.numbers.size()) - 1;
    for (std::int64_t p = std::max<std::int64_t>(0, last - LOOK_BACK_HALF_BARS); p < last; ++p)
        if (const QList<Variant>* variants =
                presentVariants(keys, formed.numbers[static_cast<size_t>(p)]))
            for (const Variant& variant : *variants)
                for (const NoteRecord& note : variant)
                {
                    const double release = note.offset + note.duration + JITTER_CHOICES -
                                           static_cast<double>(last - p) * SEGMENT_TICKS;
                    if (release >= 0)
                        releases[note.pitch] = std::max(releases[note.pitch], release);
                }
    return releases;
}

// The held chord, struck once every earlier note of its keys is released.
Variant lastChord(const Variant& played, const FormedRun& formed)
{
    std::set<int> heldTooLong;
    for (const auto& [key, release] : formed.releases)
        if (release >= LONGEST_WAIT_TICKS)
            heldTooLong.insert(key);
    Variant chord = heldTonicChord(played, formed.key, heldTooLong);
    double wait = 0;
    for (const NoteRecord& note : chord)
        if (const auto found = formed.releases.find(note.pitch); found != formed.releases.end())
            wait = std::max(wait, std::floor(found->second) + 1);
    for (NoteRecord& note : chord)
        note.offset = wait;
    return chord;
}

// The last half-bar: the held tonic chord in place of a variant of the planned label.
void renderEnding(FormedRun& formed, Generator& generator, std::int32_t segmentStart,
                  const QList<Variant>& variants, std::vector<RenderedMessage>& rendered)
{
    const Variant played =
        variants.isEmpty()
            ? Variant{}
            : variants[std::min(
                  static_cast<qsizetype>(drawFormFraction(generator.random) * variants.size()),
                  variants.size() - 1)];
    formed.finalStart = segmentStart;
    formed.finalChord = lastChord(played, formed);
    for (const NoteRecord& note : formed.finalChord)
    {
        rendered.push_back(renderedNoteOn(note, segmentStart, 0, generator.transposition));
        rendered.push_back(renderedNoteOff(note, segmentStart, 0, generator.transposition));
    }
    if (generator.segmentObserver)
        generator.segmentObserver(segmentStart, formed.finalLabel, -1, formed.finalChord);
}
} // namespace

Variant heldTonicChord(const Variant& played, FormKey key, const std::set<int>& sounding)
{
    const int third = (key.tonic + (key.minor ? 3 : 4)) % 12;
    const int fifth = (key.tonic + 7) % 12;
    const auto inChord = [&](int pitch)
    {
        const int pc = pitchClass(pitch);
        return pc == key.tonic || pc == third || pc == fifth;
    };
    int lowest = played.isEmpty() ? 48 + key.tonic : played.front().pitch;
    int highest = -1;
    double velocities = 0;
    for (const NoteRecord& note : played)
    {
        lowest = std::min(lowest, note.pitch);
        velocities += std::min(note.velocity & 0xFF, 127);
        if (inChord(note.pitch))
            highest = std::max(highest, note.pitch);
    }
    int bass = lowest - pitchClass(lowest - key.tonic);
    if (bass < 0)
        bass += 12;
    if (sounding.contains(bass))
        bass += bass >= 12 && !sounding.contains(bass - 12) ? -12 : 12;
    int top = highest < 0 ? bass + 16 : highest;
    while (top < bass + 14)
        top += 12;
    const int velocity =
        played.isEmpty() ? 64
                         : std::clamp(static_cast<int>(velocities / played.size() + 0.5), 1, 127);
    Variant chord{{0, bass, velocity, SEGMENT_TICKS}};
    int voices = 0;
    for (int pitch = top; pitch > bass + 4 && voices < 3; --pitch)
        if (inChord(pitch) && !sounding.contains(pitch))
        {
            chord.append({0, pitch, velocity, SEGMENT_TICKS});
            ++voices;
        }
    return chord;
}

void shapeWalk(FormedRun& formed, std::int64_t stepCount, WalkState& state,
               const WalkChoices* inner)
{
    if (stepCount <= 0)
        return;
    if (stepCount > std::numeric_limits<int>::max())
    {
        formed.plan.notices.append(QStringLiteral("a walk this long is walked without form"));
        return;
    }
    formed.key = formed.source.key;
    formed.inner = inner;
    RandomSource& random = state.generator().random;
    formed.plan = planForm(formed.source, static_cast<int>(stepCount),
                           [&random] { return drawFormFraction(random); });
    if (formed.plan.labels.isEmpty())
        return;
    formed.numbers.clear();
    for (const QString& label : formed.plan.labels)
        formed.numbers.push_back(labelNumber(state.keys, label));
    state.older = formed.numbers[0];
    state.newer = formed.numbers[formed.numbers.size() > 1 ? 1 : 0];
    formed.steps = 0;
    formed.finalStart = -1;
    formed.finalLabel = formed.plan.labels.back();
    FormedRun* run = &formed;
    if (formed.plan.swell > 0)
        formed.choices.render = [run](Generator& generator, std::int32_t start,
                                      const QList<Variant>& variants,
                                      std::vector<RenderedMessage>& rendered)
        { renderSwelling(*run, generator, start, variants, rendered); };
    else if (inner != nullptr)
        formed.choices.render = inner->render;
    formed.choices.nextLabel = [run](const WalkState& state, const std::vector<int>& followers)
    {
        // The step now taken plays the half-bar `played`; the label drawn here plays two
        // half-bars later.
        const std::int64_t played = run->steps++;
        const auto count = static_cast<std::int64_t>(run->numbers.size());
        if (played == count - 1)
            run->releases = releasesIntoLast(*run, state.keys);
        if (played == count - 1)
            run->choices.render = [run](Generator& generator, std::int32_t start,
                                        const QList<Variant>& variants,
                                        std::vector<RenderedMessage>& rendered)
            { renderEnding(*run, generator, start, variants, rendered); };
        return played + 2 < count ? run->numbers[static_cast<size_t>(played + 2)]
                                  : followers.front();
    };
    state.choices = &formed.choices;
}
