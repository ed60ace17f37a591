// Walks under constraints, the meaning of label texts, and the plan of a piece with form.

#include "corpus_fixtures.h"

#include "form/constrained_walk.h"
#include "form/form_draw.h"
#include "form/form_plan.h"
#include "form/form_walk.h"
#include "form/label_meaning.h"
#include "generate/generator.h"
#include "perform/performed_sequence.h"
#include "random/random.h"
#include "run/corpus.h"
#include "run/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{
// The form's draws from `random`.
std::function<double()> fractions(RandomSource& random)
{
    return [&random] { return drawFormFraction(random); };
}

// The probability of `walk` under `chain`, from its start and steps.
double walkProbability(const PairChain& chain, const std::vector<int>& walk)
{
    const auto stateOf = [&](int older, int newer)
    {
        for (size_t s = 0; s < chain.states.size(); ++s)
            if (chain.states[s].older == older && chain.states[s].newer == newer)
                return static_cast<int>(s);
        return -1;
    };
    int state = stateOf(walk[0], walk[1]);
    double p = 0;
    for (const PairChain::Step& step : chain.start)
        if (step.state == state)
            p = step.probability;
    for (size_t k = 2; k < walk.size() && p > 0; ++k)
    {
        const int next = stateOf(walk[k - 1], walk[k]);
        double q = 0;
        for (const PairChain::Step& step : chain.states[static_cast<size_t>(state)].next)
            if (step.state == next)
                q = step.probability;
        p *= q;
        state = next;
    }
    return p;
}

// Every walk of `length` labels out of `labelCount`.
std::vector<std::vector<int>> everyWalk(int labelCount, int length)
{
    std::vector<std::vector<int>> walks{{}};
    for (int k = 0; k < length; ++k)
    {
        std::vector<std::vector<int>> longer;
        for (const auto& walk : walks)
            for (int label = 0; label < labelCount; ++label)
            {
                longer.push_back(walk);
                longer.back().push_back(label);
            }
        walks = std::move(longer);
    }
    return walks;
}

// A three-label piece in which the pair of the last two labels and the last label alone
// disagree, so that a draw that ignored either key would show.
const std::vector<int> SMALL_PIECE = {0, 1, 2, 0, 1, 0, 2, 2, 1, 0, 0, 1, 2, 1, 1, 0, 2, 0};
} // namespace

TEST(ConstrainedWalk, TheChainWeighsThePairAndTheLastLabelAsTheWalkDoes)
{
    // As the run's tables: the last pair of the piece and its last label are never followed.
    // The pair 0 2 stands only at the end: the chain reaches it from the pair 1 0 and goes
    // on from it by the label 2 alone.
    const PairChain chain = walkChain({0, 1, 2, 0, 1, 0, 0, 1, 2, 1, 0, 2}, 3);
    const auto probability = [&](int a, int b, int c)
    {
        for (const PairChain::State& s : chain.states)
            if (s.older == a && s.newer == b)
                for (const PairChain::Step& step : s.next)
                    if (chain.states[static_cast<size_t>(step.state)].newer == c)
                        return step.probability;
        return 0.0;
    };
    const struct
    {
        int a, b, c;
        double expected;
    } cases[] = {
        // The pair 0 1 was followed by 2 0 2, the label 1 by 2 0 2 0.
        {0, 1, 2, 0.7 * 2 / 3 + 0.3 * 2 / 4},
        {0, 1, 0, 0.7 * 1 / 3 + 0.3 * 2 / 4},
        // The pair 1 0 by 0 2, the label 0 by 1 1 0 1.
        {1, 0, 0, 0.7 * 1 / 2 + 0.3 * 1 / 4},
        // The pair 2 1 by 0 alone, the label 1 as above.
        {2, 1, 0, 0.7 + 0.3 * 2 / 4},
        // The pair 0 0 is followed by 1 alone and so is the label 0 but for 0 0 itself.
        {0, 0, 0, 0.3 * 1 / 4},
        {0, 1, 1, 0.0}, // 1 1 never stands in the piece
        // The pair 1 0 was followed by 0 and 2, the label 0 alone by 1 1 0 1.
        {1, 0, 2, 0.7 * 1 / 2},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(probability(c.a, c.b, c.c), c.expected, 1e-12) << c.a << c.b << c.c;
    for (const PairChain::State& s : chain.states)
    {
        double sum = 0;
        for (const PairChain::Step& step : s.next)
            sum += step.probability;
        if (!s.next.empty())
        {
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
    EXPECT_NEAR(probability(0, 2, 0), 0.5, 1e-12); // 2 alone was followed by 0 and 1
}

TEST(ConstrainedWalk, DrawsEachWalkWithItsChanceUnderTheConstraint)
{
    const PairChain chain = walkChain(SMALL_PIECE, 3);
    constexpr int LENGTH = 5;
    PositionConstraints constraints;
    constraints.require(LENGTH - 1, {false, false, true}); // ends on label 2
    constraints.require(1, {true, true, false});           // not 2 at the second

    std::map<std::vector<int>, double> expected;
    double total = 0;
    for (const auto& walk : everyWalk(3, LENGTH))
        if (walk[LENGTH - 1] == 2 && walk[1] != 2)
            if (const double p = walkProbability(chain, walk); p > 0)
                expected[walk] = p, total += p;
    ASSERT_GT(expected.size(), 10u);

    RandomSource random = seededRandom(2718);
    constexpr int DRAWS = 100000;
    std::map<std::vector<int>, int> seen;
    for (int i = 0; i < DRAWS; ++i)
    {
        const auto walk = drawConstrainedWalk(chain, LENGTH, constraints, fractions(random), false);
        ASSERT_TRUE(walk.has_value());
        ASSERT_TRUE(expected.contains(*walk)) << "a walk the chain or the constraint excludes";
        ++seen[*walk];
    }
    double chiSquare = 0;
    for (const auto& [walk, p] : expected)
    {
        const double e = DRAWS * p / total;
        const double d = seen[walk] - e;
        chiSquare += d * d / e;
    }
    // Below the 0.1 % point of chi-square for the degrees of freedom: a draw that were off
    // by a few per cent on any common walk would exceed it.
    const double freedom = static_cast<double>(expected.size()) - 1;
    const double limit = freedom + 3.09 * std::sqrt(2 * freedom) + 5;
    EXPECT_LT(chiSquare, limit) << expected.size() << " walks";
}

TEST(ConstrainedWalk, AConstraintTheChainCannotMeetIsReportedWithoutADraw)
{
    // Label 2 only ever comes last: no walk holds it before its end.
    const PairChain chain = walkChain({0, 1, 0, 0, 1, 1, 0, 2}, 3);
    PositionConstraints constraints;
    constraints.pin(2, 2, 3);
    int draws = 0;
    const auto counted = [&] { return ++draws, 0.5; };
    EXPECT_FALSE(constraintsMeetable(chain, 6, constraints));
    EXPECT_FALSE(drawConstrainedWalk(chain, 6, constraints, counted, true).has_value());
    EXPECT_EQ(draws, 0);
    // Without it the same chain walks any length.
    EXPECT_TRUE(drawConstrainedWalk(chain, 40, {}, counted, true).has_value());
    EXPECT_TRUE(drawConstrainedWalk(chain, 1, {}, counted, true).has_value());
}

TEST(ConstrainedWalk, BreaksLoopsWhereTheChainLeavesAWayOut)
{
    // A piece that loops 0 1 and only now and then leaves the loop through 2.
    std::vector<int> piece;
    for (int i = 0; i < 12; ++i)
        piece.insert(piece.end(), {0, 1, 0, 1, 0, 1, 0, 1, 2});
    const PairChain chain = walkChain(piece, 3);
    const auto alternatesThrice = [](const std::vector<int>& w)
    {
        for (size_t s = 0; s + 6 <= w.size(); ++s)
            if (w[s] != w[s + 1] && w[s] == w[s + 2] && w[s] == w[s + 4] && w[s + 1] == w[s + 3] &&
                w[s + 1] == w[s + 5])
                return true;
        return false;
    };
    RandomSource random = seededRandom(7);
    int loopedWithout = 0;
    for (int i = 0; i < 50; ++i)
    {
        const auto broken = drawConstrainedWalk(chain, 40, {}, fractions(random), true);
        ASSERT_TRUE(broken.has_value());
        EXPECT_FALSE(alternatesThrice(*broken));
        loopedWithout +=
            alternatesThrice(*drawConstrainedWalk(chain, 40, {}, fractions(random), false)) ? 1 : 0;
    }
    EXPECT_GT(loopedWithout, 40);
}

TEST(LabelMeaning, ReadsTheLabellersNamesAndTheBuiltInLabels)
{
    const struct
    {
        const char* label;
        int firstRoot;
        bool firstMinor;
        int lastRoot;
        bool lastMinor;
        char texture;
    } cases[] = {
        {"C", 0, false, 0, false, 0},       {"Dmph", 2, true, 2, true, 'h'},
        {"Gp7h", 7, false, 7, false, 'h'},  {"CG", 0, false, 7, false, 0},
        {"CtoDm", 0, false, 2, true, 0},    {"Fhm", 5, false, 5, true, 'h'},
        {"GtoAmv", 7, false, 9, true, 'v'}, {"G#xh", 8, false, 8, false, 'h'},
        {"Bm7b5", 11, true, 11, true, 0},   {"Ebaug", 3, false, 3, false, 0},
        {"F#dim7", 6, true, 6, true, 0},    {"Emxv", 4, true, 4, true, 'v'},
    };
    for (const auto& c : cases)
    {
        const auto meaning = labelMeaning(QString::fromLatin1(c.label));
        ASSERT_TRUE(meaning.has_value()) << c.label;
        EXPECT_EQ(meaning->first.root, c.firstRoot) << c.label;
        EXPECT_EQ(meaning->first.minor, c.firstMinor) << c.label;
        EXPECT_EQ(meaning->last.root, c.lastRoot) << c.label;
        EXPECT_EQ(meaning->last.minor, c.lastMinor) << c.label;
        EXPECT_EQ(meaning->texture, c.texture == 0 ? QChar() : QChar(c.texture)) << c.label;
    }
    EXPECT_TRUE(labelMeaning(QStringLiteral("Cs"))->first.suspended);
    EXPECT_FALSE(labelMeaning(QStringLiteral("Cs"))->last.suspended);
    for (const char* unread : {"rest", "", "Hm", "C?", "Cto"})
        EXPECT_FALSE(labelMeaning(QString::fromLatin1(unread)).has_value()) << unread;

    const FormKey cMajor{0, false}, aMinor{9, true};
    EXPECT_TRUE(isTonicChord(labelMeaning("Cx")->first, cMajor));
    EXPECT_FALSE(isTonicChord(labelMeaning("Cm")->first, cMajor));
    EXPECT_TRUE(isTonicChord(labelMeaning("Am")->first, aMinor));
    EXPECT_TRUE(isDominantChord(labelMeaning("G7")->last, cMajor));
    EXPECT_TRUE(isDominantChord(labelMeaning("Bph")->last, cMajor));
    EXPECT_FALSE(isDominantChord(labelMeaning("Gm")->last, cMajor));
    EXPECT_TRUE(isDominantChord(labelMeaning("E7")->last, aMinor));
    EXPECT_TRUE(isDominantChord(labelMeaning("G#dim7")->last, aMinor));
}

namespace
{
class ShippedForm : public fixture::CorpusTest
{
  protected:
    void SetUp() override
    {
        CorpusTest::SetUp();
        ASSERT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    }
    Corpus corpus;
};

std::set<std::pair<QString, QString>> neighbours(const QStringList& labels)
{
    std::set<std::pair<QString, QString>> pairs;
    for (qsizetype i = 0; i + 2 < labels.size(); ++i)
        pairs.insert({labels[i], labels[i + 1]});
    return pairs;
}
} // namespace

TEST_F(ShippedForm, APlanKeepsToThePiecesPairsAndToItsForm)
{
    const FormSource source{corpus.labels, {0, false}, &corpus.referenceSequence};
    EXPECT_EQ(phraseLengthOf(corpus.labels, source.key), 8);
    const auto pairs = neighbours(corpus.labels);
    const FormKey key{0, false};
    for (const int length : {200, 64, 17, 2, 1})
    {
        RandomSource byLength = seededRandom(static_cast<std::uint32_t>(length));
        const FormPlan plan = planForm(source, length, fractions(byLength));
        ASSERT_EQ(plan.labels.size(), length) << length;
        EXPECT_TRUE(plan.notices.isEmpty()) << plan.notices.join("; ").toStdString();
        EXPECT_TRUE(isTonicChord(labelMeaning(plan.labels.front())->first, key)) << length;
        EXPECT_TRUE(isTonicChord(labelMeaning(plan.labels.back())->last, key)) << length;
        if (length >= 3)
        {
            EXPECT_TRUE(isDominantChord(labelMeaning(plan.labels[length - 2])->last, key));
        }
        for (int end : plan.phraseEnds)
        {
            const LabelChord last = labelMeaning(plan.labels[end])->last;
            EXPECT_TRUE(isTonicChord(last, key) || isDominantChord(last, key)) << end;
        }
        for (qsizetype i = 0; i + 1 < plan.labels.size(); ++i)
            EXPECT_TRUE(pairs.contains({plan.labels[i], plan.labels[i + 1]}))
                << plan.labels[i].toStdString() << " " << plan.labels[i + 1].toStdString();
        for (int p = 0; p < plan.returnLength; ++p)
            EXPECT_EQ(plan.labels[plan.returnStart + p], plan.labels[p]);
        for (int p = plan.climaxStart; p < plan.climaxStart + plan.climaxLength; ++p)
            EXPECT_EQ(labelMeaning(plan.labels[p])->texture, QChar('v')) << p;
    }
    RandomSource random = seededRandom(5);
    const FormPlan again = planForm(source, 200, fractions(random));
    EXPECT_GT(again.returnLength, 0);
    EXPECT_GT(again.climaxLength, 0);
    random = seededRandom(5);
    EXPECT_EQ(planForm(source, 200, fractions(random)).labels, again.labels);
}

TEST_F(ShippedForm, APieceWithoutACadenceSaysSoAndIsStillWalked)
{
    // No tonic and no dominant chord of C anywhere: the phrases and the ends go unshaped.
    Corpus modal;
    for (int i = 0; i < 6; ++i)
        modal.labels << QStringList{"Dm", "Em", "F", "Em", "Dm", "F", "Am", "Dm"};
    modal.referenceSequence = corpus.referenceSequence;
    const FormSource source{modal.labels, {0, false}, nullptr};
    RandomSource random = seededRandom(1);
    const FormPlan plan = planForm(source, 60, fractions(random));
    EXPECT_EQ(plan.labels.size(), 60);
    const QString notices = plan.notices.join(QLatin1Char('\n'));
    EXPECT_TRUE(notices.contains(QStringLiteral("opens on its tonic"))) << notices.toStdString();
    EXPECT_TRUE(notices.contains(QStringLiteral("ends on its tonic")));
    EXPECT_TRUE(notices.contains(QStringLiteral("cannot end on a cadence")));
}

TEST_F(ShippedForm, ARunWithFormEndsOnTheTonicChordHeldAndTellsTheObserver)
{
    FormedRun formed;
    RunChoices choices;
    choices.form = &formed;
    Generator generator = makeGenerator(corpus, 11, choices);
    std::vector<std::pair<std::int32_t, int>> observed; // segment start, variant index
    generator.segmentObserver = [&](std::int32_t start, const QString&, int index, const Variant&) {
        observed.push_back({start, index});
    };
    const juce::MidiMessageSequence shaped = runToSequence(generator, 100, choices);
    ASSERT_EQ(formed.plan.labels.size(), 200);
    ASSERT_EQ(observed.size(), 200u);
    EXPECT_EQ(observed.back(), (std::pair<std::int32_t, int>{199 * SEGMENT_TICKS, -1}));
    EXPECT_EQ(formed.finalStart, 199 * SEGMENT_TICKS);
    ASSERT_GE(formed.finalChord.size(), 4);
    for (const NoteRecord& note : formed.finalChord)
        EXPECT_EQ(note.duration, SEGMENT_TICKS);
    // The held chord is the last thing struck, transposed as the rest of the run, after
    // waiting for the keys the half-bars before may still hold (a sixteenth note at most).
    double lastOn = 0;
    for (const auto* event : shaped)
        if (event->message.isNoteOn())
            lastOn = std::max(lastOn, event->message.getTimeStamp());
    const double wait = formed.finalChord.front().offset;
    EXPECT_LT(wait, 240);
    EXPECT_EQ(lastOn, 199.0 * SEGMENT_TICKS + wait);
    std::set<int> pitchClasses;
    qsizetype held = 0;
    for (const auto* event : shaped)
        if (event->message.isNoteOn() && event->message.getTimeStamp() == lastOn)
        {
            ++held;
            pitchClasses.insert(
                ((event->message.getNoteNumber() - generator.transposition) % 12 + 12) % 12);
        }
    EXPECT_EQ(held, formed.finalChord.size());
    EXPECT_EQ(pitchClasses, (std::set<int>{0, 4, 7}));
}

// A run with form performed as --form --perform plays it: the performer phrases by the
// plan, slowing into each phrase's end and breathing before the next, and holds the form's
// final chord under the fermata.
TEST_F(ShippedForm, APerformanceOfARunWithFormPhrasesByThePlan)
{
    for (const std::uint32_t seed : {3u, 11u})
    {
        FormedRun formed;
        RunChoices choices;
        choices.form = &formed;
        juce::MidiMessageSequence shaped = runToSequence(corpus, seed, 100, choices);
        shaped.updateMatchedPairs();
        PerformSettings settings;
        settings.seed = seed;
        settings.phraseEnds = formed.plan.phraseEnds;
        const Performance performance = performanceOfRun(shaped, settings);

        // The built-in piece's loudest texture stands out: its climax needs no swell.
        EXPECT_EQ(formed.plan.swell, 0);
        ASSERT_EQ(performance.phrases.size(), formed.plan.phraseEnds.size());
        for (size_t p = 0; p + 1 < performance.phrases.size(); ++p)
            EXPECT_EQ(performance.phrases[p].end, (formed.plan.phraseEnds[p] + 1) * SEGMENT_TICKS);
        EXPECT_EQ(performance.fermataTick, formed.finalStart + formed.finalChord.front().offset);

        const auto tempoAt = [&](std::int64_t tick)
        {
            int microseconds = performance.tempos.front().microsecondsPerQuarter;
            for (const PerformedTempo& tempo : performance.tempos)
                if (tempo.tick <= tick)
                    microseconds = tempo.microsecondsPerQuarter;
            return microseconds;
        };
        for (size_t p = 0; p + 1 < performance.phrases.size(); ++p)
        {
            const PerformedPhrase& phrase = performance.phrases[p];
            if (phrase.end > performance.ritardandoStart)
                break;
            // Slower into the phrase's end than through its middle.
            EXPECT_GT(tempoAt(phrase.end - 1), tempoAt((phrase.start + phrase.end) / 2))
                << "seed " << seed << " phrase ending at " << phrase.end;
            // A breath of 190 ms before the next phrase: the keys struck before it let go
            // there (a note struck just before sounds 30 ticks), save a tie held on into the
            // next phrase, and the pedal is up.
            const std::int64_t breath =
                phrase.end - std::llround(190e3 * 960 / tempoAt(phrase.end));
            for (const PerformedNote& n : performance.notes)
            {
                if (n.start < breath && n.end > std::max(breath, n.start + 30) + 1)
                {
                    EXPECT_GT(n.end, phrase.end + 960)
                        << "seed " << seed << " pitch " << n.pitch << " at " << n.start;
                }
            }
            bool pedalDown = false;
            for (const PedalChange& change : performance.pedal)
                if (change.tick <= breath + 1)
                    pedalDown = change.down;
            EXPECT_FALSE(pedalDown) << "seed " << seed << " before " << phrase.end;
        }
        // The fermata: the held chord is played at the slowest tempo of the piece.
        int slowest = 0;
        for (const PerformedTempo& tempo : performance.tempos)
            slowest = std::max(slowest, tempo.microsecondsPerQuarter);
        EXPECT_EQ(tempoAt(performance.fermataTick), slowest);
    }
}

TEST(FormEnding, TheHeldChordStandsOnTheTonicBelowWhatWasPlayed)
{
    const struct
    {
        Variant played;
        FormKey key;
        std::vector<int> chord;
    } cases[] = {
        {{{0, 55, 80, 100}, {10, 67, 60, 100}, {20, 72, 70, 100}}, {0, false}, {48, 72, 67, 64}},
        {{{0, 57, 50, 100}, {10, 76, 50, 100}}, {9, true}, {57, 76, 72, 69}},
        {{}, {2, false}, {50, 66, 62, 57}},
    };
    for (const auto& c : cases)
    {
        const Variant chord = heldTonicChord(c.played, c.key);
        std::vector<int> pitches;
        for (const NoteRecord& note : chord)
        {
            pitches.push_back(note.pitch);
            EXPECT_EQ(note.offset, 0);
            EXPECT_EQ(note.duration, SEGMENT_TICKS);
        }
        EXPECT_EQ(pitches, c.chord);
    }
    EXPECT_EQ(heldTonicChord({{0, 60, 90, 10}, {0, 64, 70, 10}}, {0, false}).front().velocity, 80);
}
