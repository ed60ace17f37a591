// Answering a player: phrases played into the answerer as keys struck and released, and the
// answers it plays checked against the phrase's own half-bars.

#include "run/answer.h"
#include "run/own_piece.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
struct Key
{
    std::int64_t on;
    std::int64_t off;
    int pitch;
};

// Four half-bars in D major (D, G, A7, D): a bass held through each, a melody of quarter
// notes above it, each key let go a little early as a player does.
std::vector<Key> phraseInD(std::int64_t from)
{
    const int bass[] = {38, 43, 45, 50};
    const int tune[][2] = {{66, 69}, {71, 67}, {73, 67}, {74, 69}};
    std::vector<Key> keys;
    for (int h = 0; h < 4; ++h)
    {
        const std::int64_t at = from + h * SEGMENT_TICKS;
        keys.push_back({at, at + SEGMENT_TICKS - 40, bass[h]});
        keys.push_back({at, at + BEAT_TICKS - 30, tune[h][0]});
        keys.push_back({at + BEAT_TICKS, at + SEGMENT_TICKS - 30, tune[h][1]});
    }
    return keys;
}

// Plays `keys` into `answerer` in time order, then asks for everything up to `until`.
AnswerStep play(Answerer& answerer, const std::vector<Key>& keys, std::int64_t until)
{
    struct Event
    {
        std::int64_t tick;
        int pitch;
        bool strike;
    };
    std::vector<Event> events;
    for (const Key& key : keys)
    {
        events.push_back({key.on, key.pitch, true});
        events.push_back({key.off, key.pitch, false});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b)
                     { return a.tick < b.tick || (a.tick == b.tick && !a.strike && b.strike); });
    AnswerStep played;
    const auto take = [&](std::int64_t tick)
    {
        AnswerStep step = answerUpTo(answerer, tick);
        played.notes += step.notes;
        played.answers += step.answers;
    };
    for (const Event& event : events)
    {
        take(event.tick);
        if (event.strike)
            answerStrike(answerer, event.tick, event.pitch, 90);
        else
            answerRelease(answerer, event.tick, event.pitch);
    }
    take(until);
    return played;
}

// Whether the note-on at `tick` (counted from the answer's start) is one of the phrase's
// (counted from its first half-bar's start): the same pitch at the same place in a half-bar,
// give or take the remix's jitter.
bool fromPhrase(const FollowNote& note, std::int64_t tick, const std::vector<Key>& keys,
                std::int64_t phraseStart)
{
    const std::int64_t place = tick % SEGMENT_TICKS;
    return std::any_of(keys.begin(), keys.end(),
                       [&](const Key& key)
                       {
                           const std::int64_t own = (key.on - phraseStart) % SEGMENT_TICKS;
                           return key.pitch == note.pitch && place >= own && place < own + 50;
                       });
}

TEST(Answer, AnswersAPhraseAfterAHalfBarsRestWithItsOwnHalfBarsAtItsKeyAndTempo)
{
    Answerer answerer = startAnswering(7, 600000);
    const std::vector<Key> keys = phraseInD(2 * SEGMENT_TICKS);
    // The phrase ends at half-bar 6; its keys are all up 40 ticks before, and a half-bar later
    // the rest is heard: the answer starts at the next half-bar, 7.
    const AnswerStep step = play(answerer, keys, 14 * SEGMENT_TICKS);
    ASSERT_EQ(step.answers.size(), 1);
    const StartedAnswer& answer = step.answers.first();
    EXPECT_EQ(answer.start, 7 * SEGMENT_TICKS);
    EXPECT_EQ(answer.phraseStart, 2 * SEGMENT_TICKS);
    EXPECT_EQ(answer.halfBars, 4);
    EXPECT_EQ(answer.labels, (QStringList{"D", "G", "AtoA7", "D"}));

    int ons = 0;
    int own = 0;
    int sounding = 0;
    for (const FollowNote& note : step.notes)
    {
        ASSERT_GE(note.tick, answer.start);
        if (note.velocity == 0)
        {
            --sounding;
            continue;
        }
        ++sounding;
        ++ons;
        EXPECT_LT(note.tick, answer.start + 4 * SEGMENT_TICKS) << "longer than the phrase";
        own += fromPhrase(note, note.tick - answer.start, keys, answer.phraseStart) ? 1 : 0;
    }
    EXPECT_GE(ons, 8);
    EXPECT_EQ(own, ons) << "notes not from the phrase's half-bars";
    EXPECT_EQ(sounding, 0) << "notes left sounding";
    EXPECT_EQ(answerer.learntLabels, answer.labels);
}

TEST(Answer, SameSeedSameAnswerAndTheDrawsGoOnFromAnswerToAnswer)
{
    const auto answersOf = [](std::uint32_t seed)
    {
        Answerer answerer = startAnswering(seed, 500000);
        std::vector<Key> keys = phraseInD(0);
        for (const Key& key : phraseInD(12 * SEGMENT_TICKS))
            keys.push_back(key);
        return play(answerer, keys, 24 * SEGMENT_TICKS);
    };
    const AnswerStep first = answersOf(11);
    ASSERT_EQ(first.answers.size(), 2);
    const AnswerStep again = answersOf(11);
    ASSERT_EQ(first.notes.size(), again.notes.size());
    for (qsizetype i = 0; i < first.notes.size(); ++i)
        EXPECT_TRUE(first.notes[i].tick == again.notes[i].tick &&
                    first.notes[i].pitch == again.notes[i].pitch &&
                    first.notes[i].velocity == again.notes[i].velocity)
            << "note " << i;
    // The same phrase twice in one session: the second answer draws on from the first.
    QList<FollowNote> one;
    QList<FollowNote> two;
    for (const FollowNote& note : first.notes)
    {
        if (note.tick < first.answers[1].start)
            one.append({note.tick - first.answers[0].start, note.pitch, note.velocity});
        else
            two.append({note.tick - first.answers[1].start, note.pitch, note.velocity});
    }
    const auto same = [](const QList<FollowNote>& a, const QList<FollowNote>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const FollowNote& x, const FollowNote& y)
                          { return x.tick == y.tick && x.pitch == y.pitch; });
    };
    EXPECT_FALSE(same(one, two)) << "the second answer repeats the first";
}

TEST(Answer, ShortRestsKeepThePhraseAndAStrikeTakesTheWordBack)
{
    Answerer answerer = startAnswering(3, 500000);
    // Two half-bars with a beat's silence between them, and a long key held over a
    // half-bar's silence: neither is a rest, for a key is down.
    std::vector<Key> keys = {{0, BEAT_TICKS, 60},
                             {2 * BEAT_TICKS, 3 * BEAT_TICKS, 64},
                             {SEGMENT_TICKS, 3 * SEGMENT_TICKS, 48},
                             {2 * SEGMENT_TICKS + BEAT_TICKS, 3 * SEGMENT_TICKS, 67}};
    // The rest starts at half-bar 3: the answer at half-bar 4, three half-bars long. The
    // player comes back in at its second half-bar.
    const std::int64_t back = 5 * SEGMENT_TICKS + 100;
    keys.push_back({back, back + 200, 72});
    const AnswerStep step = play(answerer, keys, back + 300);
    ASSERT_EQ(step.answers.size(), 1);
    EXPECT_EQ(step.answers[0].start, 4 * SEGMENT_TICKS);
    EXPECT_EQ(step.answers[0].halfBars, 3);
    int sounding = 0;
    for (const FollowNote& note : step.notes)
    {
        sounding += note.velocity > 0 ? 1 : -1;
        if (note.velocity > 0)
        {
            EXPECT_LT(note.tick, back) << "the answer plays on over the player";
        }
    }
    EXPECT_EQ(sounding, 0) << "the answer holds notes over the player";
    // A phrase shorter than the walk needs is answered all the same, as long as it is.
    const AnswerStep later =
        play(answerer, {{8 * SEGMENT_TICKS, 8 * SEGMENT_TICKS + 500, 62}}, 12 * SEGMENT_TICKS);
    ASSERT_EQ(later.answers.size(), 2);
    EXPECT_EQ(later.answers[0].halfBars, 1);
    EXPECT_EQ(later.answers[1].halfBars, 1);
    for (const FollowNote& note : later.notes)
        EXPECT_TRUE(note.pitch == 72 || note.pitch == 62) << note.pitch;
}

TEST(Answer, WhatIsLearntIsAPieceAndLabelTextTheRemixTakes)
{
    Answerer answerer = startAnswering(5, 750000);
    EXPECT_TRUE(learntMidiFile(answerer).isEmpty());
    std::vector<Key> keys = phraseInD(SEGMENT_TICKS);
    for (const Key& key : phraseInD(10 * SEGMENT_TICKS + BEAT_TICKS))
        keys.push_back(key);
    play(answerer, keys, 22 * SEGMENT_TICKS);
    ASSERT_EQ(answerer.learntLabels.size(), 9); // the second phrase starts mid half-bar

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stem = dir.filePath(QStringLiteral("learnt"));
    QFile midi(stem + ".mid");
    QFile text(stem + ".txt");
    ASSERT_TRUE(midi.open(QIODevice::WriteOnly) && text.open(QIODevice::WriteOnly));
    midi.write(learntMidiFile(answerer));
    text.write(learntLabelText(answerer));
    midi.close();
    text.close();
    OwnPiece own;
    const auto problem =
        prepareOwnPiece(qPrintable(midi.fileName()), qPrintable(text.fileName()), true, own);
    ASSERT_FALSE(problem) << problem->what.toStdString();
    EXPECT_EQ(own.labels, answerer.learntLabels);
    EXPECT_EQ(own.microsecondsPerQuarter, 750000);
    EXPECT_EQ(own.tonic, 2);
    EXPECT_FALSE(own.minor);
}
} // namespace
