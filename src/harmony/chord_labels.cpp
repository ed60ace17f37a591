#include "chord_labels.h"

#include "midi/pitch_names.h"

#include "corpus/segment_table.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

struct QualityShape
{
    Quality quality;
    std::uint16_t intervals; // bit n: the tone n semitones above the root
    const char* suffix;
};

constexpr std::uint16_t tones(std::initializer_list<int> intervals)
{
    std::uint16_t mask = 0;
    for (const int interval : intervals)
        mask = static_cast<std::uint16_t>(mask | (1u << interval));
    return mask;
}

constexpr std::array<QualityShape, 10> QUALITIES{{
    {Quality::Major, tones({0, 4, 7}), ""},
    {Quality::Minor, tones({0, 3, 7}), "m"},
    {Quality::Dominant7, tones({0, 4, 7, 10}), "7"},
    {Quality::Major7, tones({0, 4, 7, 11}), "maj7"},
    {Quality::Minor7, tones({0, 3, 7, 10}), "m7"},
    {Quality::Diminished, tones({0, 3, 6}), "dim"},
    {Quality::HalfDiminished, tones({0, 3, 6, 10}), "m7b5"},
    {Quality::Diminished7, tones({0, 3, 6, 9}), "dim7"},
    {Quality::Augmented, tones({0, 4, 8}), "aug"},
    {Quality::Sus4, tones({0, 5, 7}), "sus4"},
}};

// Template scoring, in shares of the beat's total weight. Every tone of a chord costs
// TONE_COST, so a fourth tone must sound for more than half of that share to win a
// seventh chord over its triad; a tone sounding below TONE_PRESENCE costs
// MISSING_TONE_COST per share it lacks.
constexpr double TONE_COST = 0.2;
constexpr double TONE_PRESENCE = 0.05;
constexpr double MISSING_TONE_COST = 1.0;
constexpr double BASS_EXTRA = 2.0;  // the lowest note counts this much again
constexpr double HELD_OVER = 0.5;   // weight of a note struck before the beat it sounds in
constexpr double OTHER_BEAT = 0.1;  // weight of the half-bar's other beat: harmony moves slowly
constexpr double ROOT_BONUS = 0.15; // a chord standing on the bass note
constexpr double KEEP_BONUS = 0.2;  // the chord of the beat before
// Augmented, suspended and diminished chords are rarer than the others; they win only
// when their tones clearly sound.
constexpr double RARE_COST = 0.2;
// Pitch classes of the key, from its tonic: the major scale, or the minor scale with both
// its sevenths.
constexpr std::uint16_t MAJOR_SCALE = 0b101010110101;
constexpr std::uint16_t MINOR_SCALE = 0b110110101101;
constexpr double EQUAL_SCORE = 1e-9; // scores closer than this are equal
constexpr double SURE_MARGIN = 0.25; // a lead of a quarter of the beat's weight is certain

// Krumhansl and Kessler's key profiles, from the tonic upward.
constexpr std::array<double, 12> MAJOR_PROFILE{6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                               2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> MINOR_PROFILE{6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                               2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Sharps (positive) or flats (negative) in the signature of the major key on each tonic.
constexpr std::array<int, 12> MAJOR_SIGNATURE{0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};

int signatureOf(PieceKey key)
{
    const int major = key.minor ? (key.tonic + 3) % PITCH_CLASSES : key.tonic;
    return MAJOR_SIGNATURE[static_cast<size_t>(major)];
}

std::uint16_t rotated(std::uint16_t intervals, int root);

bool isDiminished(Quality quality)
{
    return quality == Quality::Diminished || quality == Quality::HalfDiminished ||
           quality == Quality::Diminished7;
}

// A minor key's leading tone is raised; other tones of the key follow its signature. A
// root outside the key is a raised note under a diminished chord (a leading-tone chord)
// and a lowered one under any other (a chord borrowed from the minor mode).
const char* spelt(int pitchClass, PieceKey key, Quality quality)
{
    const auto index = static_cast<size_t>(pitchClass);
    const int signature = signatureOf(key);
    const bool leadingTone =
        key.minor && pitchClass == (key.tonic + PITCH_CLASSES - 1) % PITCH_CLASSES;
    const std::uint16_t scale = rotated(key.minor ? MINOR_SCALE : MAJOR_SCALE, key.tonic);
    if (leadingTone)
        return SHARP_NAMES[index];
    if (((scale >> pitchClass) & 1) != 0)
        return signature < 0 ? FLAT_NAMES[index] : SHARP_NAMES[index];
    return isDiminished(quality) ? SHARP_NAMES[index] : FLAT_NAMES[index];
}

std::uint16_t rotated(std::uint16_t intervals, int root)
{
    const unsigned wide = static_cast<unsigned>(intervals) << root;
    return static_cast<std::uint16_t>((wide | (wide >> PITCH_CLASSES)) & 0xFFF);
}

// How far back from the last strike a note may start and still be heard with the final
// chord, and what its lowest note adds to the fit of the key on it.
constexpr std::int64_t FINAL_BASS_REACH = 4 * SEGMENT_TICKS;
constexpr double FINAL_BASS_BONUS = 0.1;
constexpr int NOTE_NUMBERS = 128;

double correlation(const std::array<double, 12>& a, const std::array<double, 12>& profile,
                   int shift)
{
    double meanA = 0, meanB = 0;
    for (int i = 0; i < PITCH_CLASSES; ++i)
    {
        meanA += a[static_cast<size_t>(i)];
        meanB += profile[static_cast<size_t>(i)];
    }
    meanA /= PITCH_CLASSES;
    meanB /= PITCH_CLASSES;
    double both = 0, onlyA = 0, onlyB = 0;
    for (int i = 0; i < PITCH_CLASSES; ++i)
    {
        const double x = a[static_cast<size_t>((i + shift) % PITCH_CLASSES)] - meanA;
        const double y = profile[static_cast<size_t>(i)] - meanB;
        both += x * y;
        onlyA += x * x;
        onlyB += y * y;
    }
    return onlyA > 0 ? both / std::sqrt(onlyA * onlyB) : 0.0;
}

bool isRare(Quality quality)
{
    return quality == Quality::Augmented || quality == Quality::Sus4 ||
           quality == Quality::Diminished || quality == Quality::HalfDiminished;
}

// What each pitch class adds to a template score, worked out once per beat and indexed by
// toneTerm: the share taken away where the chord lacks the tone; where it has it, the share
// less MISSING_TONE_COST per share it lacks of TONE_PRESENCE.
using ToneTerms = std::array<double, 2 * PITCH_CLASSES>;

constexpr std::uint8_t toneTerm(int pc, bool chordTone)
{
    return static_cast<std::uint8_t>(2 * pc + (chordTone ? 1 : 0));
}

ToneTerms toneTerms(const std::array<double, 12>& shares)
{
    ToneTerms terms{};
    for (int pc = 0; pc < PITCH_CLASSES; ++pc)
    {
        const double share = shares[static_cast<size_t>(pc)];
        terms[toneTerm(pc, false)] = -share;
        terms[toneTerm(pc, true)] =
            share - MISSING_TONE_COST * std::max(0.0, TONE_PRESENCE - share);
    }
    return terms;
}

// The template of a set of chord tones: TONE_COST taken once per tone (`toneCosts`, the same
// subtractions from 0), then the term of each pitch class in turn. Chords of equal tones
// (the four spellings of a diminished seventh, the three of an augmented triad) share one.
struct ToneTemplate
{
    std::array<std::uint8_t, PITCH_CLASSES> terms; // toneTerm of each pitch class, C first
    double toneCosts;
};

// The order of the additions is fixed: the labels depend on the exact sums.
double templateScore(const ToneTerms& terms, const ToneTemplate& shape)
{
    double score = shape.toneCosts;
    for (const std::uint8_t term : shape.terms)
        score += terms[term];
    return score;
}

// How long each pitch class sounds in ticks [from, to) among `notes[i]` for i in
// `candidates`; a note struck before `from` counts HELD_OVER of its time, and the lowest
// note sounding counts BASS_EXTRA more. `bass` receives its pitch class, or -1.
std::array<double, 12> soundingWeights(const QList<PieceNote>& notes,
                                       const std::vector<qsizetype>& candidates, std::int64_t from,
                                       std::int64_t to, int& bass)
{
    std::array<double, 12> weights{};
    int lowest = -1;
    double lowestWeight = 0;
    for (const qsizetype i : candidates)
    {
        const PieceNote& note = notes[i];
        if (note.start >= to || note.soundEnd <= from)
            continue;
        const auto overlap =
            static_cast<double>(std::min(note.soundEnd, to) - std::max(note.start, from));
        const double weight = note.start < from ? overlap * HELD_OVER : overlap;
        weights[static_cast<size_t>(note.pitch % PITCH_CLASSES)] += weight;
        if (lowest < 0 || note.pitch < lowest)
        {
            lowest = note.pitch;
            lowestWeight = weight;
        }
        else if (note.pitch == lowest)
            lowestWeight += weight;
    }
    bass = lowest < 0 ? -1 : lowest % PITCH_CLASSES;
    if (lowest >= 0)
        weights[static_cast<size_t>(bass)] += BASS_EXTRA * lowestWeight;
    return weights;
}

// Every chord the labeller weighs, in table order (quality, then root: chord q * 12 + r
// has quality q and root r), with its tones and template: built once rather than for each
// beat.
struct ChordTones
{
    BeatChord chord;
    std::uint16_t tones;
    std::uint8_t shape; // index into ChordTable::shapes
    bool rare;
};
constexpr std::size_t CHORD_COUNT = QUALITIES.size() * PITCH_CLASSES;

struct ChordTable
{
    std::array<ChordTones, CHORD_COUNT> chords;
    std::array<ToneTemplate, CHORD_COUNT> shapes; // the first shapeCount are in use
    std::size_t shapeCount;
};

constexpr bool qualitiesInEnumOrder()
{
    for (std::size_t q = 0; q < QUALITIES.size(); ++q)
        if (static_cast<std::size_t>(QUALITIES[q].quality) != q)
            return false;
    return true;
}
static_assert(qualitiesInEnumOrder(), "chord q * 12 + r is looked up by quality and root");

std::size_t chordIndex(BeatChord chord)
{
    return static_cast<std::size_t>(chord.quality) * PITCH_CLASSES +
           static_cast<std::size_t>(chord.root);
}

const ChordTable& chordTable()
{
    static const ChordTable table = []
    {
        ChordTable built{};
        std::array<std::uint16_t, CHORD_COUNT> shapeTones{};
        std::size_t i = 0;
        for (const QualityShape& quality : QUALITIES)
            for (int root = 0; root < PITCH_CLASSES; ++root)
            {
                ChordTones& entry = built.chords[i++];
                entry.chord = {root, quality.quality};
                entry.tones = rotated(quality.intervals, root);
                entry.rare = isRare(quality.quality);
                const auto known = std::find(shapeTones.begin(),
                                             shapeTones.begin() + built.shapeCount, entry.tones);
                entry.shape = static_cast<std::uint8_t>(known - shapeTones.begin());
                if (entry.shape < built.shapeCount)
                    continue;
                shapeTones[built.shapeCount] = entry.tones;
                ToneTemplate& shape = built.shapes[built.shapeCount++];
                shape.toneCosts = 0;
                for (int pc = 0; pc < PITCH_CLASSES; ++pc)
                {
                    const bool chordTone = ((entry.tones >> pc) & 1) != 0;
                    shape.terms[static_cast<size_t>(pc)] = toneTerm(pc, chordTone);
                    if (chordTone)
                        shape.toneCosts -= TONE_COST;
                }
            }
        return built;
    }();
    return table;
}

// A tone reached by a leap belongs to the chord, as in a broken chord or an Alberti figure;
// one reached by a step from the note struck nearest to it in pitch within a beat before it
// may be a passing or neighbour tone, and names no chord.
constexpr int LARGEST_STEP = 2;                 // semitones
constexpr std::int64_t STEP_REACH = BEAT_TICKS; // how far back in time a step may reach
// How many notes struck before one are looked at: enough for any texture a hand plays, and
// a bound on the work in a piece that strikes thousands of notes a beat.
constexpr qsizetype NOTES_LOOKED_BACK = LABEL_NOTES_LOOKED_BACK;

bool reachedByStep(const QList<PieceNote>& notes, qsizetype i)
{
    const PieceNote& note = notes[i];
    int nearest = -1;
    const qsizetype earliest = std::max<qsizetype>(0, i - NOTES_LOOKED_BACK);
    for (qsizetype j = i - 1; j >= earliest && notes[j].start >= note.start - STEP_REACH; --j)
    {
        const int distance = std::abs(notes[j].pitch - note.pitch);
        if (notes[j].start != note.start && distance != 0 && (nearest < 0 || distance < nearest))
            nearest = distance;
    }
    return nearest > 0 && nearest <= LARGEST_STEP;
}

// Whether pitch class `pc` is struck among `notes[first, last)` as a chord tone.
bool struckAsChordTone(const QList<PieceNote>& notes, qsizetype first, qsizetype last, int pc)
{
    for (qsizetype i = first; i < last; ++i)
        if (notes[i].pitch % PITCH_CLASSES == pc && !reachedByStep(notes, i))
            return true;
    return false;
}

// The seventh chords a triad grows into, by the interval of the seventh above its root.
struct Seventh
{
    Quality triad;
    int interval;
    Quality seventh;
};
constexpr std::array<Seventh, 5> SEVENTHS{{
    {Quality::Major, 10, Quality::Dominant7},
    {Quality::Major, 11, Quality::Major7},
    {Quality::Minor, 10, Quality::Minor7},
    {Quality::Diminished, 9, Quality::Diminished7},
    {Quality::Diminished, 10, Quality::HalfDiminished},
}};

// A seventh spread over the beat in a broken figure sounds as briefly as a passing tone,
// so template scores weigh it too lightly: the triad `chord` takes its seventh when the
// seventh is struck in the beat (notes [first, last)) as a chord tone with at least
// TONE_PRESENCE of `weights`. Of two such sevenths the heavier wins; equal ones, neither.
BeatChord withStruckSeventh(BeatChord chord, const std::array<double, 12>& weights,
                            const QList<PieceNote>& notes, qsizetype first, qsizetype last)
{
    double total = 0;
    for (const double weight : weights)
        total += weight;
    BeatChord best = chord;
    double bestWeight = 0;
    bool tied = false;
    for (const Seventh& seventh : SEVENTHS)
    {
        if (seventh.triad != chord.quality)
            continue;
        const int pc = (chord.root + seventh.interval) % PITCH_CLASSES;
        const double weight = weights[static_cast<size_t>(pc)];
        if (weight < TONE_PRESENCE * total || weight < bestWeight ||
            !struckAsChordTone(notes, first, last, pc))
            continue;
        tied = weight == bestWeight;
        best = {chord.root, seventh.seventh};
        bestWeight = weight;
    }
    return tied ? chord : best;
}

QString halfBarLabel(const std::array<BeatChord, 2>& beats, PieceKey key)
{
    if (!beats[0].sounds())
        return REST_LABEL;
    if (beats[0] == beats[1])
        return chordName(beats[0], key);
    return chordName(beats[0], key) + QStringLiteral("to") + chordName(beats[1], key);
}
} // namespace

std::uint16_t pitchClassesOf(BeatChord chord)
{
    if (!chord.sounds())
        return 0;
    return rotated(QUALITIES[static_cast<size_t>(chord.quality)].intervals, chord.root);
}

PieceKey estimateKey(const QList<PieceNote>& notes)
{
    std::array<double, 12> weights{};
    for (const PieceNote& note : notes)
        weights[static_cast<size_t>(note.pitch % PITCH_CLASSES)] +=
            static_cast<double>(note.soundEnd - note.start);
    // A piece ends on its tonic in the bass far more often than on any other note: the
    // profiles alone take a minor piece whose leading tone sounds much for its dominant's key.
    int finalBass = -1;
    if (!notes.isEmpty())
    {
        const std::int64_t lastStart = notes.last().start;
        int lowest = NOTE_NUMBERS;
        for (auto note = notes.rbegin(); note != notes.rend(); ++note)
        {
            if (note->start < lastStart - FINAL_BASS_REACH)
                break;
            if (note->soundEnd > lastStart || note->start == lastStart)
                lowest = std::min(lowest, note->pitch);
        }
        finalBass = lowest < NOTE_NUMBERS ? lowest % PITCH_CLASSES : -1;
    }
    PieceKey best;
    double bestFit = -2.0;
    for (const bool minor : {false, true})
        for (int tonic = 0; tonic < PITCH_CLASSES; ++tonic)
        {
            const double fit = correlation(weights, minor ? MINOR_PROFILE : MAJOR_PROFILE, tonic) +
                               (tonic == finalBass ? FINAL_BASS_BONUS : 0.0);
            if (fit > bestFit + EQUAL_SCORE)
            {
                bestFit = fit;
                best = {tonic, minor};
            }
        }
    return best;
}

BeatChord bestChord(const std::array<double, 12>& weights, int bass, BeatChord previous,
                    double& sureness)
{
    sureness = 0;
    double total = 0;
    for (const double weight : weights)
        total += weight;
    if (!(total > 0))
        return {};
    std::array<double, 12> shares{};
    for (int pc = 0; pc < PITCH_CLASSES; ++pc)
        shares[static_cast<size_t>(pc)] = weights[static_cast<size_t>(pc)] / total;

    // Each set of tones scored once, and each chord once from it: the runner-up search below
    // meets every chord again. The bonuses are added in a fixed order, as the labels depend
    // on the exact sums; adding none leaves a score as it is, so only the few chords on the
    // bass or equal to the one before take the long way.
    const ChordTable& table = chordTable();
    const std::array<ChordTones, CHORD_COUNT>& chords = table.chords;
    const ToneTerms terms = toneTerms(shares);
    std::array<double, CHORD_COUNT> shapeScores;
    for (std::size_t i = 0; i < table.shapeCount; ++i)
        shapeScores[i] = templateScore(terms, table.shapes[i]);
    std::array<double, CHORD_COUNT> scores;
    for (std::size_t i = 0; i < CHORD_COUNT; ++i)
    {
        const double score = shapeScores[chords[i].shape];
        scores[i] = chords[i].rare ? score - RARE_COST : score;
    }
    auto withBonuses = [&](std::size_t i)
    {
        double score = shapeScores[chords[i].shape];
        if (chords[i].chord.root == bass)
            score += ROOT_BONUS;
        if (chords[i].chord == previous)
            score += KEEP_BONUS;
        if (chords[i].rare)
            score -= RARE_COST;
        scores[i] = score;
    };
    if (bass >= 0 && bass < PITCH_CLASSES)
        for (std::size_t q = 0; q < QUALITIES.size(); ++q)
            withBonuses(q * PITCH_CLASSES + static_cast<std::size_t>(bass));
    if (previous.sounds() && previous.root < PITCH_CLASSES)
        withBonuses(chordIndex(previous));
    // Ranks of equal scores: a chord on the bass, then the chord before, then table order.
    auto preference = [&](BeatChord chord)
    { return 2 * (chord.root == bass) + (chord == previous); };
    // Most chords lie clearly behind the best so far, and one test passes them by.
    BeatChord best = chords[0].chord;
    std::uint16_t bestTones = chords[0].tones;
    double bestScore = scores[0];
    double behind = bestScore - EQUAL_SCORE;
    for (std::size_t i = 1; i < CHORD_COUNT; ++i)
    {
        const double score = scores[i];
        if (!(score > behind))
            continue;
        const BeatChord chord = chords[i].chord;
        if (score > bestScore + EQUAL_SCORE || preference(chord) > preference(best))
        {
            best = chord;
            bestTones = chords[i].tones;
            bestScore = score;
            behind = bestScore - EQUAL_SCORE;
        }
    }

    // Sureness compares with the best chord of other tones: a diminished seventh's four
    // spellings share their tones, and choosing among them is the bass's work.
    double runnerUp = bestScore - SURE_MARGIN;
    for (std::size_t i = 0; i < CHORD_COUNT; ++i)
        if (chords[i].tones != bestTones)
            runnerUp = std::max(runnerUp, scores[i]);
    sureness = std::clamp((bestScore - runnerUp) / SURE_MARGIN, 0.0, 1.0);
    return best;
}

QString chordName(BeatChord chord, PieceKey key)
{
    if (!chord.sounds())
        return REST_LABEL;
    return QString::fromLatin1(spelt(chord.root, key, chord.quality)) +
           QString::fromLatin1(QUALITIES[static_cast<size_t>(chord.quality)].suffix);
}

QString keyName(PieceKey key)
{
    return QString::fromLatin1(spelt(key.tonic, key, Quality::Major)) +
           (key.minor ? QStringLiteral(" minor") : QStringLiteral(" major"));
}

LabelledHalfBar labelHalfBar(const QList<PieceNote>& notes, std::int64_t h, PieceKey key,
                             HalfBarCursor& cursor, int beats)
{
    LabelledHalfBar halfBar{{}, {}, 1.0};
    std::array<std::array<double, 12>, 2> beatWeights{};
    std::array<int, 2> basses{-1, -1};
    std::array<qsizetype, 3> struck; // beat b strikes notes [struck[b], struck[b + 1])
    struck[0] = cursor.next;
    struck[1] = struck[2] = cursor.next;
    for (int beat = 0; beat < beats; ++beat)
    {
        const std::int64_t from = h * SEGMENT_TICKS + beat * BEAT_TICKS;
        const std::int64_t to = from + BEAT_TICKS;
        while (cursor.next < notes.size() && notes[cursor.next].start < to)
            cursor.sounding.push_back(cursor.next++);
        struck[static_cast<size_t>(beat) + 1] = cursor.next;
        std::erase_if(cursor.sounding, [&](qsizetype i) { return notes[i].soundEnd <= from; });
        beatWeights[static_cast<size_t>(beat)] =
            soundingWeights(notes, cursor.sounding, from, to, basses[static_cast<size_t>(beat)]);
    }
    for (int beat = 0; beat < beats; ++beat)
    {
        std::array<double, 12> weights = beatWeights[static_cast<size_t>(beat)];
        for (int pc = 0; pc < PITCH_CLASSES; ++pc)
            weights[static_cast<size_t>(pc)] +=
                OTHER_BEAT * beatWeights[static_cast<size_t>(1 - beat)][static_cast<size_t>(pc)];
        double sureness = 0;
        const BeatChord chord =
            bestChord(weights, basses[static_cast<size_t>(beat)], cursor.previous, sureness);
        // The next beat keeps to the triad, so that a seventh found here changes no other
        // beat's chord.
        halfBar.beats[static_cast<size_t>(beat)] =
            withStruckSeventh(chord, weights, notes, struck[static_cast<size_t>(beat)],
                              struck[static_cast<size_t>(beat) + 1]);
        if (chord.sounds())
        {
            cursor.previous = chord;
            halfBar.sureness = std::min(halfBar.sureness, sureness);
        }
    }
    if (beats < 2)
        return halfBar;
    if (!halfBar.beats[0].sounds())
        halfBar.beats[0] = halfBar.beats[1];
    if (!halfBar.beats[1].sounds())
        halfBar.beats[1] = halfBar.beats[0];
    if (!halfBar.beats[0].sounds())
        halfBar.sureness = 1.0;
    halfBar.label = halfBarLabel(halfBar.beats, key);
    return halfBar;
}

QList<LabelledHalfBar> labelHalfBars(const Piece& piece, PieceKey key)
{
    QList<LabelledHalfBar> halfBars;
    halfBars.reserve(static_cast<qsizetype>(piece.halfBars));
    HalfBarCursor cursor;
    for (std::int64_t h = 0; h < piece.halfBars; ++h)
        halfBars.append(labelHalfBar(piece.notes, h, key, cursor));
    return halfBars;
}

QString chooseFallbackLabel(const QStringList& labels, PieceKey key)
{
    const qsizetype followed = labels.size() - 2; // labels at index <= n-3 have followers
    const QStringList candidates = labels.mid(0, std::max<qsizetype>(followed, 0));
    const QString tonic = chordName({key.tonic, key.minor ? Quality::Minor : Quality::Major}, key);
    if (candidates.contains(tonic))
        return tonic;
    QHash<QString, int> counts;
    for (const QString& label : candidates)
        ++counts[label];
    QString best;
    int bestCount = -1;
    for (const QString& label : candidates)
    {
        const int count = label == REST_LABEL ? 0 : counts.value(label);
        if (count > bestCount)
        {
            best = label;
            bestCount = count;
        }
    }
    return best;
}
