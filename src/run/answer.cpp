/*
 * Listens to a player and answers each phrase with a remix of it. answerStrike and answerRelease
 * record the player's keys into the current phrase and feed the streaming labeller; answerUpTo
 * moves time forward. When no key is down and a rest of PHRASE_REST_TICKS has passed since the
 * last touch, answer cuts the phrase out, adds it to the learnt piece, and has answerPhrase run a
 * seeded remix of it. The answer's notes are queued in `scheduled` from the next half-bar
 * boundary, and playUntil plays them window by window. Each answer takes up the random state where
 * the one before left it, and `now` only moves forward.
 */
#include "answer.h"

#include "corpus/reference_assets.h"
#include "output/midi_output.h"
#include "own_piece.h"
#include "piece/remix_choices.h"
#include "run.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Marks a key still held: keyDown looks for it, and answerRelease replaces it with a real end.
constexpr std::int64_t OPEN = std::numeric_limits<std::int64_t>::max();
constexpr int OCTAVE = 12;
// Every note takes at least six bytes of the track a remix reads its piece as.
constexpr qsizetype MOST_LEARNT_NOTES = MAX_REFERENCE_PIECE_BYTES / 6;

// At equal ticks a note-off sorts before a note-on, so a pitch struck again ends before it sounds
// again.
bool playedBefore(const FollowNote& a, const FollowNote& b)
{
    return a.tick < b.tick || (a.tick == b.tick && a.velocity == 0 && b.velocity != 0);
}

// The phrase as a piece the remix reads, `repeats` times over: half-bars of two quarter notes
// from tick 0 in 4/4, its notes kept where every transposition of the walk can reach them.
Piece phrasePiece(const QList<PieceNote>& phrase, std::int64_t halfBars, int repeats,
                  int microsecondsPerQuarter)
{
    Piece piece;
    piece.division = PIECE_PPQ;
    piece.quarterTicks = PIECE_PPQ;
    piece.halfBars = halfBars * repeats;
    piece.meterWritten = true;
    piece.tempos.append({0, microsecondsPerQuarter});
    for (int r = 0; r < repeats; ++r)
        for (PieceNote note : phrase)
        {
            // Repeat r starts r phrase lengths later; a two-half-bar phrase's second copy starts 2
            // * SEGMENT_TICKS in.
            const std::int64_t shift = r * halfBars * SEGMENT_TICKS;
            note.start += shift;
            note.keyEnd += shift;
            note.soundEnd += shift;
            // Whole octaves are added or taken away, so the pitch class is kept and only the
            // register moves into the piece's range.
            while (note.pitch < LOWEST_PIECE_NOTE)
                note.pitch += OCTAVE;
            while (note.pitch > HIGHEST_PIECE_NOTE)
                note.pitch -= OCTAVE;
            piece.notes.append(note);
        }
    // A stable sort keeps the phrase's own order among notes that start at the same tick.
    std::stable_sort(piece.notes.begin(), piece.notes.end(),
                     [](const PieceNote& a, const PieceNote& b) { return a.start < b.start; });
    return piece;
}

void playUntil(Answerer& answerer, std::int64_t until, AnswerStep& step)
{
    // Only what this call appends is sorted, so notes an earlier call put into the same step stay
    // ahead of them.
    const qsizetype first = step.notes.size();
    for (const Follower::Scheduled& note : answerer.scheduled)
    {
        // The window is [now, until): anything before now has already been played, and an event at
        // until waits for the next call.
        if (note.on >= answerer.now && note.on < until)
            step.notes.append({note.on, note.pitch, note.velocity});
        if (note.off >= answerer.now && note.off < until)
            step.notes.append({note.off, note.pitch, 0});
    }
    std::stable_sort(step.notes.begin() + first, step.notes.end(), playedBefore);
    // A note stays queued until its note-off has been played, even after its note-on has.
    std::erase_if(answerer.scheduled,
                  [&](const Follower::Scheduled& note) { return note.off < until; });
    // A call with an earlier `until` never moves time back.
    answerer.now = std::max(answerer.now, until);
}

void hear(Answerer& answerer, std::int64_t tick)
{
    // answer reads heardLabels by half-bar index from tick 0, starting at phraseStart.
    for (const HeardBeat& beat : hearUpTo(answerer.labeller, tick))
        if (beat.halfBar)
            answerer.heardLabels.append(beat.halfBar->label);
}

bool keyDown(const Answerer& answerer)
{
    return std::any_of(answerer.phrase.cbegin(), answerer.phrase.cend(),
                       [](const PieceNote& note) { return note.keyEnd == OPEN; });
}

// The phrase is over at `restAt`: it is learnt, and its answer starts at the first half-bar
// boundary from there, so that the answer keeps the player's bar.
void answer(Answerer& answerer, std::int64_t restAt, AnswerStep& step)
{
    // Hearing up to the rest first lets the labeller give the labels of the phrase's last
    // half-bars.
    hear(answerer, restAt);
    const std::int64_t from = *answerer.phraseStart * SEGMENT_TICKS;
    std::int64_t lastStrike = from;
    for (const PieceNote& note : answerer.phrase)
        lastStrike = std::max(lastStrike, note.start);
    // Through the half-bar of its last strike: a piece is read so, and what rings on past it
    // belongs to that half-bar.
    const std::int64_t halfBars = lastStrike / SEGMENT_TICKS + 1 - *answerer.phraseStart;
    QList<PieceNote> phrase = answerer.phrase;
    for (PieceNote& note : phrase)
    {
        // Ticks become relative to the phrase's first half-bar. No keyEnd is OPEN here, because
        // answer runs only when no key is down.
        note.start -= from;
        note.keyEnd -= from;
        note.soundEnd -= from;
    }
    // If the labeller has not yet given every half-bar, mid returns fewer labels and the phrase is
    // dropped below.
    const QStringList labels = answerer.heardLabels.mid(*answerer.phraseStart, halfBars);
    // The phrase is cleared before any check, so a dropped phrase is not carried into the next
    // one.
    answerer.phrase.clear();
    answerer.phraseStart.reset();
    if (labels.size() != halfBars)
        return;

    // Past MOST_LEARNT_NOTES a phrase is still answered but no longer learnt.
    if (answerer.learnt.notes.size() + phrase.size() <= MOST_LEARNT_NOTES)
    {
        const Piece heard = phrasePiece(phrase, halfBars, 1, answerer.microsecondsPerQuarter);
        // Learnt phrases are laid back to back, each starting where the learnt piece's half-bars
        // end.
        const std::int64_t shift = answerer.learnt.halfBars * SEGMENT_TICKS;
        for (PieceNote note : heard.notes)
        {
            note.start += shift;
            note.keyEnd += shift;
            note.soundEnd += shift;
            answerer.learnt.notes.append(note);
        }
        answerer.learnt.halfBars += halfBars;
        answerer.learntLabels.append(labels);
    }

    const auto made = answerPhrase(phrase, labels, answerer.microsecondsPerQuarter, answerer.seed);
    if (!made)
        return;
    // The next answer's draws go on from where this one's stopped.
    answerer.seed = made->nextSeed;
    // Rounds up to a half-bar boundary: with S = SEGMENT_TICKS, a rest at 2S + 1 starts the answer
    // at 3S, and a rest at 2S starts it at 2S.
    const std::int64_t start = (restAt + SEGMENT_TICKS - 1) / SEGMENT_TICKS * SEGMENT_TICKS;
    std::vector<Follower::Scheduled> notes;
    // Each note-on with the first note-off of its pitch after it.
    for (qsizetype i = 0; i < made->notes.size(); ++i)
    {
        const FollowNote& on = made->notes[i];
        if (on.velocity == 0)
            continue;
        // Each note lasts at least one tick, and a note-on with no later note-off for its pitch
        // still gets that one tick.
        std::int64_t off = on.tick + 1;
        for (qsizetype j = i + 1; j < made->notes.size(); ++j)
            if (made->notes[j].pitch == on.pitch && made->notes[j].velocity == 0)
            {
                off = std::max(off, made->notes[j].tick);
                break;
            }
        notes.push_back({start + on.tick, start + off, on.pitch, on.velocity});
    }
    answerer.scheduled.insert(answerer.scheduled.end(), notes.begin(), notes.end());
    // Stable by start, so the new answer's notes keep their order among ones already queued.
    std::stable_sort(answerer.scheduled.begin(), answerer.scheduled.end(),
                     [](const Follower::Scheduled& a, const Follower::Scheduled& b)
                     { return a.on < b.on; });
    step.answers.append({start, from, halfBars, labels});
}
} // namespace

std::optional<PhraseAnswer> answerPhrase(const QList<PieceNote>& phrase, const QStringList& labels,
                                         int microsecondsPerQuarter, std::uint32_t seed)
{
    const auto halfBars = static_cast<std::int64_t>(labels.size());
    // An empty phrase, no labels or more notes than the learnt cap gives no answer.
    if (phrase.isEmpty() || halfBars == 0 || phrase.size() > MOST_LEARNT_NOTES)
        return std::nullopt;
    // Ceiling division: a 3-half-bar phrase against a minimum of 8 is repeated 3 times, making 9
    // half-bars.
    const int repeats = static_cast<int>((MIN_HALF_BARS + halfBars - 1) / halfBars);
    QStringList repeated;
    for (int r = 0; r < repeats; ++r)
        repeated.append(labels);
    OwnPiece own;
    // A result from prepareHeardPiece means the heard piece was refused, and there is no answer.
    if (prepareHeardPiece(phrasePiece(phrase, halfBars, repeats, microsecondsPerQuarter), repeated,
                          own))
        return std::nullopt;
    RunChoices choices;
    choices.transposition = 0; // the player's own key
    choices.tempo = microsecondsPerQuarter;
    // The walk is a raw pointer in `choices`, so `walk` must stay in scope until the run below has
    // finished.
    const std::unique_ptr<WalkChoices> walk = makeRemixChoices(own.choiceSource);
    choices.walk = walk.get();
    Generator generator = makeGenerator(own, seed, choices);
    juce::MidiMessageSequence sequence =
        runStepsToSequence(generator, static_cast<std::int32_t>(halfBars), choices);
    updateMatchedPairs(sequence);
    PhraseAnswer made;
    for (const auto* holder : sequence)
    {
        const juce::MidiMessage& message = holder->message;
        if (!message.isNoteOnOrOff())
            continue;
        // Timestamps are rounded to whole ticks before being turned into FollowNotes.
        const auto tick = static_cast<std::int64_t>(std::llround(message.getTimeStamp()));
        made.notes.append({tick, message.getNoteNumber(),
                           message.isNoteOn() ? static_cast<int>(message.getVelocity()) : 0});
    }
    std::stable_sort(made.notes.begin(), made.notes.end(), playedBefore);
    // The generator's random state after the run is the seed the next answer starts from.
    made.nextSeed = generator.random.state;
    return made;
}

Answerer startAnswering(std::uint32_t seed, int microsecondsPerQuarter)
{
    Answerer answerer;
    answerer.seed = seed;
    answerer.microsecondsPerQuarter = microsecondsPerQuarter;
    // The labels' names are spelt in C major: they name chords, and the key a player is in
    // is known only once a phrase is heard.
    answerer.labeller = startLabelling(PieceKey{});
    answerer.learnt.division = PIECE_PPQ;
    answerer.learnt.quarterTicks = PIECE_PPQ;
    return answerer;
}

void answerStrike(Answerer& answerer, std::int64_t tick, int pitch, int velocity)
{
    // A time before `now` is moved up to it, since that stretch has already been played.
    tick = std::max(tick, answerer.now);
    // The player takes over: the answer stops striking and lets go of what it holds.
    std::erase_if(answerer.scheduled,
                  [&](const Follower::Scheduled& note) { return note.on >= tick; });
    for (Follower::Scheduled& note : answerer.scheduled)
        note.off = std::min(note.off, tick);
    // The phrase starts at the half-bar that holds its first strike.
    if (!answerer.phraseStart)
        answerer.phraseStart = tick / SEGMENT_TICKS;
    // Velocity is kept between 1 and 127, so a strike is never read as a note-off of velocity 0.
    answerer.phrase.append({tick, OPEN, OPEN, pitch, std::clamp(velocity, 1, 127)});
    answerer.lastTouch = tick;
    strike(answerer.labeller, tick, pitch, velocity);
}

void answerRelease(Answerer& answerer, std::int64_t tick, int pitch)
{
    tick = std::max(tick, answerer.now);
    // Only the first open note of that pitch is ended; a release with no open note reaches only
    // the labeller.
    for (PieceNote& note : answerer.phrase)
        if (note.pitch == pitch && note.keyEnd == OPEN)
        {
            // A release at or before the strike still leaves the note one tick long.
            note.keyEnd = note.soundEnd = std::max(tick, note.start + 1);
            answerer.lastTouch = std::max(answerer.lastTouch, tick);
            break;
        }
    release(answerer.labeller, tick, pitch);
}

AnswerStep answerUpTo(Answerer& answerer, std::int64_t tick)
{
    AnswerStep step;
    // A time that does not move forward plays nothing.
    if (tick <= answerer.now)
        return step;
    if (answerer.phraseStart && !keyDown(answerer))
    {
        const std::int64_t restAt = answerer.lastTouch + PHRASE_REST_TICKS;
        if (restAt <= tick)
        {
            // Playing up to the rest first empties the queue up to that tick, so the new answer's
            // notes come after what was already due.
            playUntil(answerer, restAt, step);
            answer(answerer, restAt, step);
        }
    }
    // If the new answer starts before `tick`, its first notes are played in this same step.
    playUntil(answerer, tick, step);
    hear(answerer, tick);
    return step;
}

QByteArray learntMidiFile(const Answerer& answerer)
{
    if (answerer.learnt.notes.isEmpty())
        return {};
    juce::MidiMessageSequence sequence = createOutputSequence(answerer.microsecondsPerQuarter);
    juce::MidiMessage meter = juce::MidiMessage::timeSignatureMetaEvent(4, 4);
    meter.setTimeStamp(0);
    sequence.addEvent(meter);
    for (const PieceNote& note : answerer.learnt.notes)
    {
        sequence.addEvent(
            juce::MidiMessage::noteOn(1, note.pitch, static_cast<juce::uint8>(note.velocity)),
            static_cast<double>(note.start));
        // The note-off goes at soundEnd, where the note stops sounding in the learnt piece.
        sequence.addEvent(juce::MidiMessage::noteOff(1, note.pitch),
                          static_cast<double>(note.soundEnd));
    }
    // Sorting and pairing put each note-off after its own note-on before the file is written.
    sequence.sort();
    sequence.updateMatchedPairs();
    return serialiseMidiFile(sequence, PIECE_PPQ);
}

QByteArray learntLabelText(const Answerer& answerer)
{
    QByteArray text;
    // Each label is written as Latin-1, one per line; with no labels the text is empty.
    for (const QString& label : answerer.learntLabels)
        text += label.toLatin1() + '\n';
    return text;
}
