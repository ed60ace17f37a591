#include "performance.h"

#include "harmony/chord_labels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>
#include <set>

namespace
{
// ---- chance ---------------------------------------------------------------------------

// The performer's own small generator (SplitMix64): a performance draws nothing from any
// generator a run shares, so the run's draws stay where they are.
struct LocalRandom
{
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double between(double low, double high) { return low + (high - low) * uniform(); }
    // Roughly normal, mean 0, standard deviation 1 (the sum of four uniforms).
    double normal()
    {
        double sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += uniform();
        return (sum - 2.0) * std::sqrt(3.0);
    }
};

// ---- what the performance aims at -------------------------------------------------------

// Notes per second a performance keeps its base tempo within: a pianist slows a dense
// texture and takes a sparse one livelier, within what performed piano music holds.
constexpr double FEWEST_NOTES_PER_SECOND = 6.0;
constexpr double MOST_NOTES_PER_SECOND = 9.0;
constexpr double SLOWEST_QPM = 40;
// How far a written tempo is moved toward that density at most: a dense piece may be
// taken well slower than typed, a sparse one hardly quicker (it is slow by intent).
constexpr double WRITTEN_SLOWING = 1.6;
constexpr double WRITTEN_QUICKENING = 1.1;
constexpr double FASTEST_QPM = 180;

// Phrase-arch rubato: the tempo rises by this share toward a phrase's middle and falls as
// much below at its ends.
constexpr double PHRASE_RUBATO = 0.035;
// The last beat of a phrase is taken slower still, and a cadence's more.
constexpr double PHRASE_END_SLOWING = 0.03;
// Beat-to-beat freedom: the standard deviation of each beat's own tempo.
constexpr double BEAT_FREEDOM = 0.014;
// The final ritardando: a runner's stopping curve over the last bars before the final
// chord, v(x) = [1 + (w^q - 1) x]^(1/q), with its end tempo w drawn from this range.
constexpr double RITARDANDO_Q = 2.5;
constexpr double RITARDANDO_END_LOW = 0.55;
constexpr double RITARDANDO_END_HIGH = 0.68;
constexpr int RITARDANDO_BARS = 2;
// The final chord held about this many times its written length.
constexpr double FERMATA = 1.8;

// Dynamics: the phrase arc's reach below and above the written loudness, and where in the
// phrase it peaks.
constexpr double ARC_DEPTH = 5.0;
constexpr double ARC_PEAK = 0.62;
// Sections swell and settle too, more slowly than phrases: a wave of this depth (velocity)
// and length (bars), its phase the seed's.
constexpr double SECTION_DEPTH = 7.0;
constexpr double SECTION_BARS = 24.0;
// Accent of the melody on a bar's first beat and on its middle.
constexpr double DOWNBEAT_ACCENT = 2.5;
constexpr double MIDBAR_ACCENT = 1.0;
// How much of the written melody's own shape (its loudness against its chord, beyond the
// piece's usual gap) the performance keeps.
constexpr double WRITTEN_SHAPE = 0.4;
// Loudness never leaves the written band of its segment by more than this.
constexpr int BAND_REACH = 10;

// Melody lead: milliseconds ahead of its chord per step of velocity above it, at most.
constexpr double LEAD_MS_PER_VELOCITY = 1.6;
constexpr double MOST_LEAD_MS = 28;
// A breath at a phrase's end: every key and the pedal let go this long before the next
// phrase begins.
constexpr double BREATH_MS = 190;
// Legato overlap of melody notes that join: short enough that a step of a second is not
// heard as a clash.
constexpr double LEGATO_OVERLAP_MS = 15;
constexpr std::int64_t LONGEST_OVERLAP_TICKS = 20;
// Detached notes (a rest follows before the next melody note) are shortened by this share.
constexpr double DETACHED_SHORTENING = 0.15;

// Pedal: lifted this long after a change of harmony (once the new chord is struck) and
// pressed again this long after it.
constexpr double PEDAL_LIFT_MS = 18;
constexpr double PEDAL_PRESS_MS = 95;
// The most of a piece's length the pedal is held down.
constexpr double MOST_PEDAL_SHARE = 0.68;

// Notes struck within this many ticks of each other make one chord.
constexpr std::int64_t CHORD_SPREAD_TICKS = 60;
// The shortest a note becomes.
constexpr std::int64_t SHORTEST_NOTE_TICKS = 30;

// ---- the piece's shape ------------------------------------------------------------------

enum class Texture
{
    Plain,     // a melody over chords
    Patterned, // broken chords or figures under the melody
    Light,     // high and thin
    Full,      // doubled bass, many voices
};

// The melody's velocity above its chord in each texture: a full texture carries its
// melody over more, a light one hardly needs to.
double textureGap(Texture texture)
{
    switch (texture)
    {
    case Texture::Light:
        return 4.5;
    case Texture::Plain:
        return 8.0;
    case Texture::Patterned:
        return 10.5;
    case Texture::Full:
        return 13.0;
    }
    return 8.0;
}

// How much of each harmony the pedal holds, by texture: a light texture takes it short,
// the others join their chords.
double pedalReach(Texture texture)
{
    return texture == Texture::Light ? 0.35 : texture == Texture::Plain ? 0.6 : 1.0;
}

struct Chord
{
    std::vector<std::size_t> notes; // indices, the top note last
    std::int64_t start = 0;         // the earliest onset
};

struct Shape
{
    std::int64_t segments = 0;
    std::int64_t end = 0;                // the last note's end
    std::int64_t lastOnset = 0;          // the final chord's onset
    std::vector<Texture> textures;       // per segment
    std::vector<std::int64_t> phraseEnd; // segment after each phrase's last
    std::vector<bool> melody;            // per note: the top line
    std::vector<Chord> chords;
};

std::vector<std::size_t> byStart(const std::vector<PerformedNote>& notes)
{
    std::vector<std::size_t> order(notes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b)
                     {
                         return notes[a].start != notes[b].start ? notes[a].start < notes[b].start
                                                                 : notes[a].pitch < notes[b].pitch;
                     });
    return order;
}

// Chords of the performed notes (not percussion), and which notes form the top line: the
// highest of its chord, with no key held above it.
void findChords(const std::vector<PerformedNote>& notes, Shape& shape)
{
    shape.melody.assign(notes.size(), false);
    const std::vector<std::size_t> order = byStart(notes);
    std::size_t i = 0;
    std::vector<std::size_t> held;
    while (i < order.size())
    {
        if (!notes[order[i]].performed)
        {
            ++i;
            continue;
        }
        Chord chord;
        chord.start = notes[order[i]].start;
        while (i < order.size() && notes[order[i]].start < chord.start + CHORD_SPREAD_TICKS)
        {
            if (notes[order[i]].performed)
                chord.notes.push_back(order[i]);
            ++i;
        }
        std::stable_sort(chord.notes.begin(), chord.notes.end(),
                         [&](std::size_t a, std::size_t b)
                         { return notes[a].pitch < notes[b].pitch; });
        std::erase_if(held, [&](std::size_t h) { return notes[h].end <= chord.start; });
        const std::size_t top = chord.notes.back();
        const bool covered =
            std::any_of(held.begin(), held.end(),
                        [&](std::size_t h) { return notes[h].pitch > notes[top].pitch; });
        shape.melody[top] = !covered;
        held.insert(held.end(), chord.notes.begin(), chord.notes.end());
        shape.chords.push_back(std::move(chord));
    }
}

Texture textureOf(const QString& label)
{
    // A label text's texture letters follow the chord's name.
    QString letters = label.mid(1);
    letters.remove(QStringLiteral("to"));
    if (letters.contains(QLatin1Char('v')) || letters.contains(QLatin1Char('u')))
        return Texture::Full;
    if (letters.contains(QLatin1Char('h')))
        return Texture::Light;
    if (letters.contains(QLatin1Char('p')) || letters.contains(QLatin1Char('t')))
        return Texture::Patterned;
    return Texture::Plain;
}

// The texture of each segment from its notes: the register, how many strike together,
// how busy the voices under the melody are, and a bass doubled at the octave.
void findTextures(const std::vector<PerformedNote>& notes, const PerformInput& input, Shape& shape)
{
    struct Counts
    {
        int notes = 0, under = 0, highest = 0, lowest = 128, widestChord = 0;
        bool octaveBass = false;
    };
    std::vector<Counts> counts(static_cast<std::size_t>(shape.segments));
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        const PerformedNote& n = notes[i];
        if (!n.performed)
            continue;
        Counts& c = counts[static_cast<std::size_t>(
            std::min(shape.segments - 1, n.start / input.segmentTicks))];
        ++c.notes;
        c.under += !shape.melody[i];
        c.highest = std::max(c.highest, n.pitch);
        c.lowest = std::min(c.lowest, n.pitch);
    }
    for (const Chord& chord : shape.chords)
    {
        Counts& c = counts[static_cast<std::size_t>(
            std::min(shape.segments - 1, chord.start / input.segmentTicks))];
        c.widestChord = std::max(c.widestChord, static_cast<int>(chord.notes.size()));
        if (chord.notes.size() >= 2 &&
            notes[chord.notes[1]].pitch - notes[chord.notes[0]].pitch == 12)
            c.octaveBass = true;
    }
    const double beatsPerSegment =
        static_cast<double>(input.segmentTicks) / static_cast<double>(input.quarterTicks);
    shape.textures.assign(static_cast<std::size_t>(shape.segments), Texture::Plain);
    for (std::int64_t s = 0; s < shape.segments; ++s)
    {
        const auto at = static_cast<std::size_t>(s);
        if (input.labelTextures && s < input.labels.size())
        {
            shape.textures[at] = textureOf(input.labels[static_cast<qsizetype>(s)]);
            continue;
        }
        const Counts& c = counts[at];
        if (c.notes == 0)
            continue;
        if (c.octaveBass || c.widestChord >= 6)
            shape.textures[at] = Texture::Full;
        else if (c.lowest >= 57 && c.highest >= 84)
            shape.textures[at] = Texture::Light;
        else if (c.under >= 3 * beatsPerSegment)
            shape.textures[at] = Texture::Patterned;
    }
}

int rootOf(const BeatChord& chord)
{
    return chord.sounds() ? chord.root : -1;
}

// Phrases of about four bars, each ended where a cadence falls near: a tonic chord after
// its dominant.
void findPhrases(const std::vector<PerformedNote>& notes, const PerformInput& input, Shape& shape)
{
    if (!input.phraseEnds.empty())
    {
        // The last phrase runs on to the piece's end: a final chord held past the last
        // half-bar is still its own.
        for (std::size_t p = 0; p + 1 < input.phraseEnds.size(); ++p)
        {
            const std::int64_t end = input.phraseEnds[p];
            if (end + 1 < shape.segments &&
                (shape.phraseEnd.empty() || end + 1 > shape.phraseEnd.back()))
                shape.phraseEnd.push_back(end + 1);
        }
        shape.phraseEnd.push_back(shape.segments);
        return;
    }
    Piece piece;
    for (const PerformedNote& n : notes)
        if (n.performed)
            piece.notes.push_back(
                {n.start, n.end, n.end, std::clamp(n.pitch, 0, 127), n.velocity, 0});
    std::sort(piece.notes.begin(), piece.notes.end(),
              [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    piece.halfBars = shape.segments;
    piece.quarterTicks = static_cast<int>(input.segmentTicks / 2);
    const PieceKey key = estimateKey(piece.notes);
    const QList<LabelledHalfBar> labelled = labelHalfBars(piece, key);
    const auto cadenceAt = [&](std::int64_t s)
    {
        if (s < 1 || s >= labelled.size())
            return false;
        const int tonic = rootOf(labelled[static_cast<qsizetype>(s)].beats[0]);
        const int before = rootOf(labelled[static_cast<qsizetype>(s - 1)].beats[1]);
        return tonic == key.tonic && before == (key.tonic + 7) % 12;
    };
    const std::int64_t length = std::max<std::int64_t>(
        2, 4 * input.barTicks / std::max<std::int64_t>(1, input.segmentTicks));
    std::int64_t start = 0;
    while (start + length + length / 2 < shape.segments)
    {
        std::int64_t end = start + length; // the next phrase's first segment
        for (const std::int64_t shift : {0, -1, 1, -2, 2})
            if (cadenceAt(start + length - 1 + shift))
            {
                end = start + length + shift;
                break;
            }
        shape.phraseEnd.push_back(end);
        start = end;
    }
    shape.phraseEnd.push_back(shape.segments);
}

Shape analyse(const std::vector<PerformedNote>& notes, const PerformInput& input)
{
    Shape shape;
    for (const PerformedNote& n : notes)
    {
        shape.end = std::max(shape.end, n.end);
        if (n.performed)
            shape.lastOnset = std::max(shape.lastOnset, n.start);
    }
    shape.segments =
        std::max<std::int64_t>(1, (shape.end + input.segmentTicks - 1) / input.segmentTicks);
    findChords(notes, shape);
    findTextures(notes, input, shape);
    findPhrases(notes, input, shape);
    // The final chord: the last chord's onset.
    if (!shape.chords.empty())
        shape.lastOnset = shape.chords.back().start;
    return shape;
}

// Which phrase a tick falls in, and where in it (0..1).
struct PhrasePlace
{
    std::size_t phrase = 0;
    double x = 0;
};

PhrasePlace placeOf(const Shape& shape, std::int64_t segmentTicks, double tick)
{
    std::int64_t start = 0;
    for (std::size_t p = 0; p < shape.phraseEnd.size(); ++p)
    {
        const double end = static_cast<double>(shape.phraseEnd[p] * segmentTicks);
        if (tick < end || p + 1 == shape.phraseEnd.size())
        {
            const double from = static_cast<double>(start * segmentTicks);
            return {p, std::clamp((tick - from) / std::max(1.0, end - from), 0.0, 1.0)};
        }
        start = shape.phraseEnd[p];
    }
    return {};
}

// ---- tempo ------------------------------------------------------------------------------

double baseMicroseconds(const std::vector<PerformedNote>& notes, const PerformInput& input,
                        const Shape& shape)
{
    if (input.fixedTempo)
        return *input.fixedTempo;
    const double quarters =
        static_cast<double>(std::max<std::int64_t>(1, shape.end)) / input.quarterTicks;
    const double seconds = quarters * input.microsecondsPerQuarter / 1e6;
    const auto count = std::count_if(notes.begin(), notes.end(),
                                     [](const PerformedNote& n) { return n.performed; });
    const double density = static_cast<double>(count) / seconds;
    double speedUp = std::clamp(density, FEWEST_NOTES_PER_SECOND, MOST_NOTES_PER_SECOND) / density;
    if (input.tempoWritten)
        speedUp = std::clamp(speedUp, 1 / WRITTEN_SLOWING, WRITTEN_QUICKENING);
    const double microseconds = input.microsecondsPerQuarter / speedUp;
    return std::clamp(microseconds, 60e6 / FASTEST_QPM, 60e6 / SLOWEST_QPM);
}

// The tempo map, one tempo a beat: the base, the phrase arch, each beat's own freedom, the
// final ritardando and the fermata.
std::vector<PerformedTempo> tempoMap(const std::vector<PerformedNote>& notes,
                                     const PerformInput& input, const Shape& shape,
                                     LocalRandom& random, Performance& performance)
{
    const double base = baseMicroseconds(notes, input, shape);
    const std::int64_t beat = input.quarterTicks;
    const std::int64_t barTicks = std::max<std::int64_t>(1, input.barTicks);
    const double ritardandoEnd = random.between(RITARDANDO_END_LOW, RITARDANDO_END_HIGH);
    const std::int64_t ritardandoStart =
        std::max<std::int64_t>(0, (shape.lastOnset - RITARDANDO_BARS * barTicks) / beat * beat);
    performance.ritardandoStart = ritardandoStart;
    performance.fermataTick = shape.lastOnset;
    std::vector<PerformedTempo> map;
    for (std::int64_t tick = 0; tick < std::max<std::int64_t>(shape.end, 1); tick += beat)
    {
        const double middle = static_cast<double>(tick) + beat / 2.0;
        const PhrasePlace place = placeOf(shape, input.segmentTicks, middle);
        double speed = 1 + PHRASE_RUBATO * (1 - 2 * std::pow(2 * place.x - 1, 2));
        const std::int64_t phraseEndTick = shape.phraseEnd[place.phrase] * input.segmentTicks;
        if (tick + beat >= phraseEndTick)
            speed -= PHRASE_END_SLOWING;
        if (tick >= shape.lastOnset)
            speed = ritardandoEnd / FERMATA;
        else if (tick >= ritardandoStart && shape.lastOnset > ritardandoStart)
        {
            const double x = (middle - static_cast<double>(ritardandoStart)) /
                             static_cast<double>(shape.lastOnset - ritardandoStart);
            speed = std::pow(1 + (std::pow(ritardandoEnd, RITARDANDO_Q) - 1) * std::min(x, 1.0),
                             1 / RITARDANDO_Q);
        }
        else
            speed *= 1 + BEAT_FREEDOM * random.normal();
        const int microseconds = static_cast<int>(std::lround(base / speed));
        if (map.empty() || map.back().microsecondsPerQuarter != microseconds)
            map.push_back({tick, std::clamp(microseconds, 1, 0xFFFFFF)});
        // A last chord struck within the beat is held from its own onset.
        if (tick < shape.lastOnset && shape.lastOnset < tick + beat)
            map.push_back({shape.lastOnset,
                           std::clamp(static_cast<int>(std::lround(base * FERMATA / ritardandoEnd)),
                                      1, 0xFFFFFF)});
    }
    return map;
}

// Ticks that `milliseconds` take at the tempo in force at `tick`.
std::int64_t ticksFor(const std::vector<PerformedTempo>& map, int quarterTicks, std::int64_t tick,
                      double milliseconds)
{
    auto it = std::upper_bound(map.begin(), map.end(), tick,
                               [](std::int64_t t, const PerformedTempo& tempo)
                               { return t < tempo.tick; });
    const int microseconds = it == map.begin() ? map.front().microsecondsPerQuarter
                                               : std::prev(it)->microsecondsPerQuarter;
    return std::llround(milliseconds * 1000.0 * quarterTicks / microseconds);
}

// ---- dynamics ---------------------------------------------------------------------------

double arcAt(double x)
{
    const double rise = x < ARC_PEAK ? x / ARC_PEAK : (1 - x) / (1 - ARC_PEAK);
    return -ARC_DEPTH + 2 * ARC_DEPTH * std::sin(std::numbers::pi / 2 * rise);
}

double accentAt(std::int64_t tick, const PerformInput& input)
{
    const std::int64_t bar = std::max<std::int64_t>(1, input.barTicks);
    const std::int64_t near = input.quarterTicks / 8;
    const std::int64_t inBar = ((tick + near) % bar + bar) % bar;
    if (inBar < 2 * near)
        return DOWNBEAT_ACCENT;
    const std::int64_t inHalf = (tick + near) % std::max<std::int64_t>(1, bar / 2);
    return bar % 2 == 0 && inHalf < 2 * near ? MIDBAR_ACCENT : 0;
}

void shapeDynamics(std::vector<PerformedNote>& notes, const PerformInput& input, const Shape& shape,
                   LocalRandom& random, std::vector<double>& gaps)
{
    const std::vector<PerformedNote> written = notes;
    // The written band of each segment.
    std::vector<std::pair<int, int>> band(static_cast<std::size_t>(shape.segments), {127, 1});
    for (const PerformedNote& n : written)
    {
        auto& b = band[static_cast<std::size_t>(
            std::min(shape.segments - 1, n.start / input.segmentTicks))];
        b = {std::min(b.first, n.velocity), std::max(b.second, n.velocity)};
    }
    // The piece's own usual gap between melody and chord, which the texture's gap replaces.
    double gapSum = 0;
    int gapCount = 0;
    for (const Chord& chord : shape.chords)
        if (chord.notes.size() >= 2 && shape.melody[chord.notes.back()])
        {
            double under = 0;
            for (std::size_t k = 0; k + 1 < chord.notes.size(); ++k)
                under += written[chord.notes[k]].velocity;
            gapSum += written[chord.notes.back()].velocity - under / (chord.notes.size() - 1);
            ++gapCount;
        }
    const double writtenGap = gapCount > 0 ? gapSum / gapCount : 0;
    const double pieceGapShift = random.between(-1.5, 1.5);

    const auto segmentOf = [&](std::int64_t tick)
    {
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(tick / input.segmentTicks, 0, shape.segments - 1));
    };
    const double sectionPhase = random.between(0, 2 * std::numbers::pi);
    const double sectionTicks =
        SECTION_BARS * static_cast<double>(std::max<std::int64_t>(1, input.barTicks));
    const auto arcOf = [&](std::int64_t tick)
    {
        return arcAt(placeOf(shape, input.segmentTicks, static_cast<double>(tick)).x) +
               SECTION_DEPTH *
                   std::sin(2 * std::numbers::pi * static_cast<double>(tick) / sectionTicks +
                            sectionPhase);
    };

    // The accompaniment's level of each segment as written, for melody notes struck alone.
    std::vector<double> writtenUnder(static_cast<std::size_t>(shape.segments), 0);
    std::vector<int> underCount(static_cast<std::size_t>(shape.segments), 0);
    for (std::size_t i = 0; i < written.size(); ++i)
        if (written[i].performed && !shape.melody[i])
        {
            writtenUnder[segmentOf(written[i].start)] += written[i].velocity;
            ++underCount[segmentOf(written[i].start)];
        }

    gaps.assign(notes.size(), 0);
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        if (!notes[i].performed || shape.melody[i])
            continue;
        const double accent = accentAt(written[i].start, input) > 1 ? 2.0 : 0.0;
        notes[i].velocity =
            static_cast<int>(std::lround(written[i].velocity + arcOf(written[i].start) + accent));
    }
    for (const Chord& chord : shape.chords)
    {
        const std::size_t top = chord.notes.back();
        if (!shape.melody[top])
            continue;
        const std::size_t segment = segmentOf(chord.start);
        double writtenLevel = 0, level = 0;
        if (chord.notes.size() >= 2)
        {
            for (std::size_t k = 0; k + 1 < chord.notes.size(); ++k)
            {
                writtenLevel += written[chord.notes[k]].velocity;
                level += notes[chord.notes[k]].velocity;
            }
            writtenLevel /= static_cast<double>(chord.notes.size() - 1);
            level /= static_cast<double>(chord.notes.size() - 1);
        }
        else if (underCount[segment] > 0)
        {
            writtenLevel = writtenUnder[segment] / underCount[segment];
            level = writtenLevel + arcOf(chord.start);
        }
        else
        {
            writtenLevel = written[top].velocity - writtenGap;
            level = writtenLevel + arcOf(chord.start);
        }
        const double gap = textureGap(shape.textures[segment]) + pieceGapShift;
        const double own = written[top].velocity - (writtenLevel + writtenGap);
        notes[top].velocity = static_cast<int>(
            std::lround(level + gap + WRITTEN_SHAPE * own + accentAt(written[top].start, input)));
        gaps[top] = gap;
    }
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        if (!notes[i].performed)
            continue;
        const auto& b = band[segmentOf(written[i].start)];
        notes[i].velocity = std::clamp(notes[i].velocity, std::max(1, b.first - BAND_REACH),
                                       std::min(127, b.second + BAND_REACH));
    }
}

// ---- timing -----------------------------------------------------------------------------

void shapeTiming(std::vector<PerformedNote>& notes, const PerformInput& input, const Shape& shape,
                 const std::vector<PerformedTempo>& map, const std::vector<double>& gaps)
{
    const auto ticks = [&](std::int64_t tick, double ms)
    { return ticksFor(map, input.quarterTicks, tick, ms); };

    // Articulation of the top line: joined notes overlap a little, detached ones shorten.
    std::vector<std::size_t> line;
    for (const std::size_t i : byStart(notes))
        if (shape.melody[i])
            line.push_back(i);
    for (std::size_t k = 0; k + 1 < line.size(); ++k)
    {
        PerformedNote& a = notes[line[k]];
        const PerformedNote& b = notes[line[k + 1]];
        const std::int64_t gap = b.start - a.end;
        if (a.pitch != b.pitch && gap >= -CHORD_SPREAD_TICKS && gap <= input.quarterTicks / 16)
            a.end = std::max(a.end, b.start + std::min(LONGEST_OVERLAP_TICKS,
                                                       ticks(b.start, LEGATO_OVERLAP_MS)));
        else if (gap >= input.quarterTicks / 4)
            a.end -= std::llround(DETACHED_SHORTENING * static_cast<double>(a.end - a.start));
    }

    // The melody leads its chord by what its loudness above the chord gives. A key of the
    // chord before that would sound a harsh interval against the early melody note lets go
    // as it comes, as the hand moving on to the new chord does.
    struct Lead
    {
        std::int64_t at;    // the melody's new start
        std::int64_t chord; // the chord's own start
        int pitch;
    };
    std::vector<Lead> leads;
    for (const Chord& chord : shape.chords)
    {
        const std::size_t top = chord.notes.back();
        if (chord.notes.size() < 2 || !shape.melody[top] || gaps[top] <= 0)
            continue;
        const double ms = std::min(MOST_LEAD_MS, LEAD_MS_PER_VELOCITY * gaps[top]);
        const std::int64_t lead = ticks(chord.start, ms);
        PerformedNote& n = notes[top];
        n.start = std::max<std::int64_t>(0, std::min(n.start, chord.start) - lead);
        leads.push_back({n.start, chord.start, n.pitch});
    }
    std::sort(leads.begin(), leads.end(), [](const Lead& a, const Lead& b) { return a.at < b.at; });
    for (PerformedNote& n : notes)
    {
        auto it = std::upper_bound(leads.begin(), leads.end(), n.start,
                                   [](std::int64_t t, const Lead& l) { return t < l.at; });
        for (; it != leads.end() && it->at < n.end; ++it)
            if (n.performed && n.end <= it->chord + CHORD_SPREAD_TICKS &&
                harshInterval(n.pitch, it->pitch))
                n.end = std::max(it->at, n.start + std::min(SHORTEST_NOTE_TICKS, n.end - n.start));
    }

    // A breath before each phrase but the first: the keys let go in time.
    for (std::size_t p = 0; p + 1 < shape.phraseEnd.size(); ++p)
    {
        const std::int64_t next = shape.phraseEnd[p] * input.segmentTicks;
        const std::int64_t breath = next - ticks(next, BREATH_MS);
        for (PerformedNote& n : notes)
            if (n.performed && n.start < breath && n.end > breath &&
                n.end <= next + input.quarterTicks)
                n.end = std::max(breath, n.start + std::min(SHORTEST_NOTE_TICKS, n.end - n.start));
    }
}

// No note is cut by a release of its own key: where a key is struck again before its
// last note has ended, that note ends just before (a strike at the same tick is one strike).
void separateRestrikes(std::vector<PerformedNote>& notes)
{
    std::map<std::pair<int, int>, std::vector<std::size_t>> byKey;
    for (const std::size_t i : byStart(notes))
        byKey[{notes[i].channel, notes[i].pitch}].push_back(i);
    std::vector<bool> dropped(notes.size(), false);
    for (auto& [key, list] : byKey)
        for (std::size_t k = 0; k + 1 < list.size(); ++k)
        {
            PerformedNote& a = notes[list[k]];
            PerformedNote& b = notes[list[k + 1]];
            if (a.start >= b.start)
            {
                b.velocity = std::max(a.velocity, b.velocity);
                b.end = std::max(a.end, b.end);
                dropped[list[k]] = true;
                continue;
            }
            if (a.end >= b.start)
                a.end = b.start - 1 > a.start ? b.start - 1 : b.start;
        }
    std::vector<PerformedNote> kept;
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (!dropped[i])
            kept.push_back(notes[i]);
    notes = std::move(kept);
}

// ---- pedal ------------------------------------------------------------------------------

// Whether holding the pedal down over [down, up) makes a harsh interval heard, in some
// segment, that the keys alone do not sound there.
bool blurs(const std::vector<PerformedNote>& notes, std::int64_t down, std::int64_t up,
           std::int64_t segmentTicks)
{
    std::vector<PerformedNote> near;
    for (const PerformedNote& n : notes)
        if (n.performed && n.start < up + segmentTicks && n.end > down - segmentTicks)
            near.push_back(n);
    std::vector<std::int64_t> keys;
    for (const PerformedNote& n : near)
        keys.push_back(n.end);
    const std::vector<bool> without = clashingSegments(near, keys, segmentTicks);
    const std::vector<bool> with =
        clashingSegments(near, pedalledEnds(near, {{down, true}, {up, false}}), segmentTicks);
    for (std::size_t s = 0; s < with.size(); ++s)
        if (with[s] && (s >= without.size() || !without[s]))
            return true;
    return false;
}

std::vector<PedalChange> pedalFor(const std::vector<PerformedNote>& notes,
                                  const PerformInput& input, const Shape& shape,
                                  const std::vector<PerformedTempo>& map)
{
    const auto ticks = [&](std::int64_t tick, double ms)
    { return ticksFor(map, input.quarterTicks, tick, ms); };
    std::set<std::int64_t> changes{0};
    for (const std::int64_t c : harmonyChanges(notes, input.quarterTicks, input.segmentTicks))
        changes.insert(c);
    for (qsizetype s = 1; s < input.labels.size(); ++s)
        if (input.labels[s] != input.labels[s - 1])
            changes.insert(s * input.segmentTicks);
    std::vector<std::int64_t> breaths; // [breath, next phrase) silences
    for (std::size_t p = 0; p + 1 < shape.phraseEnd.size(); ++p)
    {
        const std::int64_t next = shape.phraseEnd[p] * input.segmentTicks;
        breaths.push_back(next);
        changes.insert(next);
    }
    std::int64_t lastEnd = 0;
    for (const PerformedNote& n : notes)
        lastEnd = std::max(lastEnd, n.end);
    changes.insert(lastEnd);

    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // down, up
    const std::vector<std::int64_t> points(changes.begin(), changes.end());
    for (std::size_t k = 0; k + 1 < points.size(); ++k)
    {
        const std::int64_t from = points[k], to = points[k + 1];
        const auto segment = static_cast<std::size_t>(
            std::clamp<std::int64_t>(from / input.segmentTicks, 0, shape.segments - 1));
        std::int64_t down = from + ticks(from, PEDAL_PRESS_MS);
        std::int64_t up = k + 2 == points.size() ? to : to + ticks(to, PEDAL_LIFT_MS);
        if (std::binary_search(breaths.begin(), breaths.end(), to))
            up = to - ticks(to, BREATH_MS);
        const double reach = pedalReach(shape.textures[segment]);
        if (reach < 1)
            up = std::min<std::int64_t>(
                up, from + std::llround(reach * static_cast<double>(to - from)));
        if (up - down < input.quarterTicks / 4)
            continue;
        if (!blurs(notes, down, up, input.segmentTicks))
        {
            spans.push_back({down, up});
            continue;
        }
        // Changed on every beat where it blurs across the harmony, and left up where even
        // that blurs.
        for (std::int64_t beat = from; beat < to; beat += input.quarterTicks)
        {
            const std::int64_t d = beat + ticks(beat, PEDAL_PRESS_MS);
            const std::int64_t u =
                std::min(up, beat + input.quarterTicks + ticks(beat, PEDAL_LIFT_MS));
            if (u - d >= input.quarterTicks / 4 && !blurs(notes, d, u, input.segmentTicks))
                spans.push_back({d, u});
        }
    }
    // A pedal held for more of the piece than players hold it is lifted earlier in each
    // harmony, alike throughout.
    std::int64_t held = 0, first = lastEnd;
    for (const PerformedNote& n : notes)
        first = std::min(first, n.start);
    for (const auto& [down, up] : spans)
        held += up - down;
    const double share =
        static_cast<double>(held) / static_cast<double>(std::max<std::int64_t>(1, lastEnd - first));
    if (share > MOST_PEDAL_SHARE)
        for (auto& [down, up] : spans)
            up = down + std::llround(static_cast<double>(up - down) * MOST_PEDAL_SHARE / share);
    std::vector<PedalChange> pedal;
    for (const auto& [down, up] : spans)
    {
        // A press must come after the lift before it.
        if (!pedal.empty() && down <= pedal.back().tick)
            continue;
        pedal.push_back({down, true});
        pedal.push_back({up, false});
    }
    return pedal;
}
} // namespace

std::vector<std::int64_t> pedalledEnds(const std::vector<PerformedNote>& notes,
                                       const std::vector<PedalChange>& pedal)
{
    std::vector<std::int64_t> ends(notes.size());
    std::map<std::pair<int, int>, std::vector<std::size_t>> byKey;
    for (const std::size_t i : byStart(notes))
        byKey[{notes[i].channel, notes[i].pitch}].push_back(i);
    for (const auto& [key, list] : byKey)
        for (std::size_t k = 0; k < list.size(); ++k)
        {
            const PerformedNote& n = notes[list[k]];
            // The pedal's last change at or before the release says whether it holds it.
            const auto after = std::upper_bound(pedal.begin(), pedal.end(), n.end,
                                                [](std::int64_t tick, const PedalChange& c)
                                                { return tick < c.tick; });
            std::int64_t end = n.end;
            if (after != pedal.begin() && std::prev(after)->down)
            {
                const auto lift =
                    std::find_if(after, pedal.end(), [](const PedalChange& c) { return !c.down; });
                end = lift == pedal.end() ? n.end : lift->tick;
            }
            // A strike of the same key ends what the pedal held.
            if (k + 1 < list.size())
                end = std::min(end, std::max(n.end, notes[list[k + 1]].start));
            ends[list[k]] = end;
        }
    return ends;
}

bool harshInterval(int a, int b)
{
    const int interval = std::abs(a - b) % 12;
    return interval == 1 || interval == 6 || interval == 11;
}

std::vector<bool> clashingSegments(const std::vector<PerformedNote>& notes,
                                   const std::vector<std::int64_t>& ends, std::int64_t segmentTicks)
{
    std::int64_t last = 0;
    for (const std::int64_t end : ends)
        last = std::max(last, end);
    std::vector<bool> clashing(static_cast<std::size_t>((last + segmentTicks - 1) / segmentTicks),
                               false);
    std::vector<std::size_t> order = byStart(notes);
    for (std::size_t x = 0; x < order.size(); ++x)
    {
        const std::size_t a = order[x];
        for (std::size_t y = x + 1; y < order.size(); ++y)
        {
            const std::size_t b = order[y];
            if (notes[b].start >= ends[a] - CLASH_TICKS)
                break;
            if (!harshInterval(notes[a].pitch, notes[b].pitch))
                continue;
            const std::int64_t from = notes[b].start;
            const std::int64_t to = std::min(ends[a], ends[b]);
            if (to - from < CLASH_TICKS)
                continue;
            // Every segment the clash is heard in for that long.
            for (std::int64_t s = from / segmentTicks; s * segmentTicks < to; ++s)
                if (std::min(to, (s + 1) * segmentTicks) - std::max(from, s * segmentTicks) >=
                        CLASH_TICKS &&
                    s < static_cast<std::int64_t>(clashing.size()))
                    clashing[static_cast<std::size_t>(s)] = true;
        }
    }
    return clashing;
}

std::vector<std::int64_t> harmonyChanges(const std::vector<PerformedNote>& notes, int quarterTicks,
                                         std::int64_t segmentTicks)
{
    Piece piece;
    std::int64_t lastStart = 0;
    for (const PerformedNote& n : notes)
        if (n.performed)
        {
            piece.notes.push_back({n.start, n.end, n.end, std::clamp(n.pitch, 0, 127),
                                   std::clamp(n.velocity, 1, 127), 0});
            lastStart = std::max(lastStart, n.start);
        }
    if (piece.notes.isEmpty())
        return {};
    std::stable_sort(piece.notes.begin(), piece.notes.end(),
                     [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    piece.halfBars = lastStart / segmentTicks + 1;
    piece.quarterTicks = quarterTicks;
    const QList<LabelledHalfBar> labelled = labelHalfBars(piece, estimateKey(piece.notes));
    std::vector<std::int64_t> changes;
    const std::int64_t beat = segmentTicks / 2;
    std::optional<BeatChord> previous;
    for (qsizetype s = 0; s < labelled.size(); ++s)
        for (int b = 0; b < 2; ++b)
        {
            const BeatChord chord = labelled[s].beats[static_cast<std::size_t>(b)];
            if (!chord.sounds())
                continue;
            if (previous && *previous != chord)
                changes.push_back(s * segmentTicks + b * beat);
            previous = chord;
        }
    return changes;
}

bool looksPerformed(const std::vector<PerformedTempo>& tempos, std::size_t pedalChanges)
{
    std::set<int> different;
    for (const PerformedTempo& t : tempos)
        different.insert(t.microsecondsPerQuarter);
    return different.size() >= 4 && pedalChanges >= 2;
}

Performance perform(const PerformInput& input)
{
    Performance performance;
    std::vector<PerformedNote> notes = input.notes;
    if (notes.empty())
    {
        performance.tempos.push_back({0, input.fixedTempo.value_or(input.microsecondsPerQuarter)});
        return performance;
    }
    LocalRandom random{0x7A7A'0000'0000'0000ull ^ input.seed};
    const Shape shape = analyse(notes, input);
    performance.tempos = tempoMap(notes, input, shape, random, performance);
    std::vector<double> gaps;
    shapeDynamics(notes, input, shape, random, gaps);
    shapeTiming(notes, input, shape, performance.tempos, gaps);
    // Percussion keeps its times and loudness.
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (!input.notes[i].performed)
            notes[i] = input.notes[i];
    separateRestrikes(notes);
    performance.pedal = pedalFor(notes, input, shape, performance.tempos);
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PerformedNote& a, const PerformedNote& b)
                     { return a.start != b.start ? a.start < b.start : a.pitch < b.pitch; });
    performance.notes = std::move(notes);
    std::int64_t start = 0;
    for (const std::int64_t end : shape.phraseEnd)
    {
        const std::int64_t from = start * input.segmentTicks, to = end * input.segmentTicks;
        performance.phrases.push_back(
            {from, from + std::llround(ARC_PEAK * static_cast<double>(to - from)), to});
        start = end;
    }
    return performance;
}
