#include "follow.h"

#include "form/label_meaning.h"
#include "own_piece.h"
#include "piece/remix_choices.h"

#include <algorithm>

namespace
{
constexpr int PITCH_CLASSES = 12;

BeatChord triadOfMeaning(const LabelChord& chord)
{
    const Quality quality = chord.suspended    ? Quality::Sus4
                            : chord.diminished ? Quality::Diminished
                            : chord.minor      ? Quality::Minor
                                               : Quality::Major;
    return {chord.root, quality};
}

// The semitones, -5..+6, that move `from` to `to`.
int interval(int from, int to)
{
    const int up = ((to - from) % PITCH_CLASSES + PITCH_CLASSES) % PITCH_CLASSES;
    return up > 6 ? up - PITCH_CLASSES : up;
}

Variant transposed(const Variant& variant, int semitones)
{
    Variant moved = variant;
    for (NoteRecord& note : moved)
        note.pitch = std::clamp(note.pitch + semitones, 0, 127);
    return moved;
}

// Whether `variant` strikes a note on its first beat's start, so that the chord it plays
// sounds as soon as the player's does.
bool strikesAtOnce(const Variant& variant)
{
    return std::any_of(variant.cbegin(), variant.cend(),
                       [](const NoteRecord& note) { return note.offset < ON_BEAT_TICKS; });
}

// Ends what the old segment still holds at `at` and drops what it would strike from then on.
void cutAt(Follower& follower, std::int64_t at)
{
    std::erase_if(follower.scheduled,
                  [&](const Follower::Scheduled& note) { return note.on >= at; });
    for (Follower::Scheduled& note : follower.scheduled)
        note.off = std::min(note.off, at);
}

// The segment for `chord` from the beat at `beat`: a label of the corpus that holds the chord
// in its own key where there is one, else one that holds it in another key, moved to it; of
// their variants, one of the JOIN_DRAW_POOL that join best to the segment before, drawn by
// the run's generator. Notes due before `from` sound at `from`.
void startSegment(Follower& follower, BeatChord chord, std::int64_t beat, std::int64_t from,
                  FollowStep& step)
{
    cutAt(follower, from);
    follower.playing.reset();
    const BeatChord wanted = triadOf(chord);
    struct Candidate
    {
        qsizetype label;
        int variant;
        int transposition;
        double cost;
    };
    std::vector<Candidate> candidates;
    // In turn: the chord in its own key, then in another, struck at the segment's start;
    // then any segment of the chord.
    struct Pass
    {
        bool sameRoot;
        bool otherRoot;
        bool atOnce;
    };
    for (const Pass pass :
         {Pass{true, false, true}, Pass{false, true, true}, Pass{true, true, false}})
    {
        for (qsizetype l = 0; l < follower.labels.size(); ++l)
        {
            const BeatChord has = follower.labels[l].chord;
            const bool sameRoot = has.root == wanted.root;
            if (has.quality != wanted.quality || !(sameRoot ? pass.sameRoot : pass.otherRoot))
                continue;
            const auto found =
                follower.generator->segments.entries.constFind(follower.labels[l].label);
            if (found == follower.generator->segments.entries.cend())
                continue;
            const int semitones = interval(has.root, wanted.root);
            for (qsizetype v = 0; v < found->size(); ++v)
                if (!found->at(v).isEmpty() && (!pass.atOnce || strikesAtOnce(found->at(v))))
                    candidates.push_back(
                        {l, static_cast<int>(v), semitones,
                         joinCost(follower.playingNotes, transposed(found->at(v), semitones))});
        }
        if (!candidates.empty())
            break;
    }
    if (candidates.empty())
    {
        follower.playingNotes.clear();
        return;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    const int pool = std::min<int>(JOIN_DRAW_POOL, static_cast<int>(candidates.size()));
    const Candidate chosen =
        candidates[static_cast<std::size_t>(drawIndex(*follower.generator, pool))];
    const FollowLabel& label = follower.labels[chosen.label];
    follower.playingNotes =
        transposed(follower.generator->segments.entries.value(label.label).at(chosen.variant),
                   chosen.transposition);
    for (const NoteRecord& note : follower.playingNotes)
    {
        const std::int64_t on = std::max(from, beat + static_cast<std::int64_t>(note.offset));
        const std::int64_t off =
            std::max(on + 1, beat + static_cast<std::int64_t>(note.offset + note.duration));
        follower.scheduled.push_back({on, off, note.pitch, note.velocity});
    }
    std::stable_sort(follower.scheduled.begin(), follower.scheduled.end(),
                     [](const Follower::Scheduled& a, const Follower::Scheduled& b)
                     { return a.on < b.on; });
    follower.playing =
        FollowSegment{wanted, label.label, chosen.transposition, chosen.variant, beat};
    step.segments.append(*follower.playing);
}

// Plays what is scheduled before `until`.
void playUntil(Follower& follower, std::int64_t until, FollowStep& step)
{
    const qsizetype first = step.notes.size();
    for (const Follower::Scheduled& note : follower.scheduled)
    {
        if (note.on >= follower.now && note.on < until)
            step.notes.append({note.on, note.pitch, note.velocity});
        if (note.off >= follower.now && note.off < until)
            step.notes.append({note.off, note.pitch, 0});
    }
    std::stable_sort(step.notes.begin() + first, step.notes.end(),
                     [](const FollowNote& a, const FollowNote& b) {
                         return a.tick < b.tick ||
                                (a.tick == b.tick && a.velocity == 0 && b.velocity != 0);
                     });
    std::erase_if(follower.scheduled,
                  [&](const Follower::Scheduled& note) { return note.off < until; });
    follower.now = until;
}

bool playerSounds(const Follower& follower)
{
    return std::any_of(follower.labeller.notes.cbegin(), follower.labeller.notes.cend(),
                       [&](const PieceNote& note) { return note.soundEnd > follower.now; });
}

// A beat begins at `beat`: the chord taken mid-beat, or else the chord heard over the beat
// just over, starts its segment where it differs from the one playing; a segment played
// through is followed by another of its chord while the player sounds.
void onBeat(Follower& follower, std::int64_t beat, FollowStep& step)
{
    std::optional<BeatChord> heard;
    for (const HeardBeat& h : hearUpTo(follower.labeller, beat))
        heard = h.chord;
    // A chord taken mid-beat was heard mixed with the one before it: the keys held as the
    // beat starts say it better.
    std::optional<BeatChord> target;
    if (follower.wanted)
    {
        const BeatChord held = chordSoFar(follower.labeller);
        target = held.sounds() ? triadOf(held) : *follower.wanted;
        follower.wanted.reset();
    }
    else if (heard && heard->sounds())
        target = triadOf(*heard);
    if (target && (!follower.playing || !(follower.playing->chord == *target)))
    {
        startSegment(follower, *target, beat, beat, step);
        return;
    }
    if (follower.playing && beat >= follower.playing->start + SEGMENT_TICKS)
    {
        if (playerSounds(follower))
            startSegment(follower, follower.playing->chord, beat, beat, step);
        else
            follower.playing.reset();
    }
}

// The chord of the strikes just gathered.
void onChord(Follower& follower, std::int64_t at, FollowStep& step)
{
    const BeatChord heard = chordSoFar(follower.labeller);
    if (!heard.sounds())
        return;
    const BeatChord chord = triadOf(heard);
    if (follower.playing && follower.playing->chord == chord)
    {
        follower.wanted.reset();
        return;
    }
    const std::int64_t beat = at / BEAT_TICKS * BEAT_TICKS;
    if (at - beat <= ON_BEAT_TICKS)
        startSegment(follower, chord, beat, at, step);
    else
        follower.wanted = chord;
}
} // namespace

std::int64_t chordGatherTicks(int microsecondsPerQuarter)
{
    return std::max<std::int64_t>(1, std::int64_t{CHORD_GATHER_MICROSECONDS} * TICKS_PER_QUARTER /
                                         std::max(1, microsecondsPerQuarter));
}

std::optional<int> tempoOfCountIn(std::int64_t microsecondsApart)
{
    constexpr std::int64_t SLOWEST = 60'000'000 / 20;
    constexpr std::int64_t FASTEST = 60'000'000 / 400;
    if (microsecondsApart < FASTEST || microsecondsApart > SLOWEST)
        return std::nullopt;
    return static_cast<int>(microsecondsApart);
}

BeatChord triadOf(BeatChord chord)
{
    switch (chord.quality)
    {
    case Quality::Dominant7:
    case Quality::Major7:
    case Quality::Augmented:
        return {chord.root, Quality::Major};
    case Quality::Minor7:
        return {chord.root, Quality::Minor};
    case Quality::HalfDiminished:
    case Quality::Diminished7:
        return {chord.root, Quality::Diminished};
    default:
        return chord;
    }
}

std::optional<BeatChord> followedChordOf(const QString& label)
{
    const auto meaning = labelMeaning(harmonyOfLabel(label));
    if (!meaning)
        return std::nullopt;
    const BeatChord first = triadOfMeaning(meaning->first);
    if (!(first == triadOfMeaning(meaning->last)))
        return std::nullopt;
    return first;
}

Follower startFollowing(Generator& generator, const QStringList& corpusLabels, PieceKey key)
{
    Follower follower;
    follower.generator = &generator;
    follower.corpusLabels = corpusLabels;
    follower.labeller = startLabelling(key);
    for (qsizetype h = 0; h < corpusLabels.size(); ++h)
    {
        const QString& label = corpusLabels[h];
        if (std::any_of(follower.labels.cbegin(), follower.labels.cend(),
                        [&](const FollowLabel& known) { return known.label == label; }))
            continue;
        if (const auto chord = followedChordOf(label))
            follower.labels.append({label, *chord, static_cast<int>(h)});
    }
    return follower;
}

void followStrike(Follower& follower, std::int64_t tick, int pitch, int velocity)
{
    strike(follower.labeller, tick, pitch, velocity);
    const std::int64_t from = std::max(tick, follower.now);
    follower.decideAt = from + follower.gatherTicks;
    // What the segment playing would strike while the chord is gathered waits for it: it
    // plays then if the chord stays, and never if it changes.
    for (Follower::Scheduled& note : follower.scheduled)
        if (note.on >= from && note.on < follower.decideAt)
        {
            note.on = follower.decideAt;
            note.off = std::max(note.off, note.on + 1);
        }
    std::stable_sort(follower.scheduled.begin(), follower.scheduled.end(),
                     [](const Follower::Scheduled& a, const Follower::Scheduled& b)
                     { return a.on < b.on; });
}

void followRelease(Follower& follower, std::int64_t tick, int pitch)
{
    release(follower.labeller, tick, pitch);
}

FollowStep followUpTo(Follower& follower, std::int64_t tick)
{
    FollowStep step;
    if (tick <= follower.now)
        return step;
    while (true)
    {
        const std::int64_t beat = (follower.now / BEAT_TICKS + 1) * BEAT_TICKS;
        const bool chordFirst = follower.decideAt >= 0 && follower.decideAt < beat;
        const std::int64_t at = chordFirst ? follower.decideAt : beat;
        if (at > tick)
            break;
        playUntil(follower, at, step);
        if (chordFirst)
        {
            follower.decideAt = -1;
            onChord(follower, at, step);
        }
        else
            onBeat(follower, at, step);
    }
    playUntil(follower, tick, step);
    return step;
}

QStringList chordsInMind(const Follower& follower)
{
    QStringList names;
    for (const BeatChord chord : chordsInMindUnnamed(follower))
        names.append(chordName(chord, follower.labeller.key));
    return names;
}

QList<BeatChord> chordsInMindUnnamed(const Follower& follower)
{
    QList<BeatChord> chords;
    if (!follower.playing)
        return chords;
    const FollowSegment& playing = *follower.playing;
    chords.append(playing.chord);
    // The half-bar the variant was cut from: a label's variants are its half-bars in order
    // (a silent one files none, and then this is a half-bar off).
    qsizetype at = -1;
    for (qsizetype h = 0, seen = 0; h < follower.corpusLabels.size(); ++h)
        if (follower.corpusLabels[h] == playing.label && seen++ == playing.variant)
        {
            at = h;
            break;
        }
    for (qsizetype h = at + 1; at >= 0 && h < follower.corpusLabels.size() && chords.size() < 3;
         ++h)
    {
        const auto meaning = labelMeaning(harmonyOfLabel(follower.corpusLabels[h]));
        if (!meaning)
            continue;
        const BeatChord chord = triadOfMeaning(meaning->last);
        const BeatChord moved{(chord.root + playing.transposition + PITCH_CLASSES) % PITCH_CLASSES,
                              chord.quality};
        if (!(chords.last() == moved))
            chords.append(moved);
    }
    return chords;
}
