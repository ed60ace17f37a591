// The live stream against the whole sequence that `zavizov` writes: same events, same
// order, same ticks, second-strike note-offs included, also for a walk that has to move its
// times down to stay in range.

#include "corpus_fixtures.h"

#include "output/midi_output.h"
#include "run/run.h"

#include "tick_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace fixture;

namespace
{
using Event = fixture::TickEvent;

class PlayStream : public CorpusTest
{
  protected:
    static Corpus builtIn()
    {
        Corpus corpus;
        EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
        return corpus;
    }

    // The channel events of the file of `Nbeats` and `seed`, as written.
    static std::vector<Event> fileEvents(std::int32_t Nbeats, std::uint32_t seed)
    {
        juce::MidiMessageSequence output = runToSequence(builtIn(), seed, Nbeats);
        updateMatchedPairs(output);
        std::vector<Event> events;
        for (const auto* holder : output)
        {
            const juce::MidiMessage& m = holder->message;
            if (m.isMetaEvent())
                continue;
            const juce::uint8* data = m.getRawData();
            events.push_back({static_cast<std::int64_t>(std::nearbyint(m.getTimeStamp())), data[0],
                              data[1], data[2]});
        }
        return events;
    }

    // The first `limit` events of the stream of `stepCount` walk steps and `seed`, the walk
    // making `choices` when given.
    static std::vector<Event> streamEvents(std::int64_t stepCount, std::uint32_t seed,
                                           std::size_t limit, std::int32_t rebaseAbove,
                                           int* tempo = nullptr,
                                           const WalkChoices* choices = nullptr)
    {
        std::optional<EventStream> stream = runToStream(builtIn(), seed, stepCount);
        if (!stream)
            return {};
        stream->rebaseAbove = rebaseAbove;
        stream->walk.choices = choices;
        if (tempo != nullptr)
            *tempo = stream->tempo;
        std::vector<Event> events;
        while (events.size() < limit)
        {
            const std::optional<StreamEvent> e = nextStreamEvent(*stream);
            if (!e)
                break;
            events.push_back({e->tick, e->bytes[0], e->bytes[1], e->bytes[2]});
        }
        return events;
    }
};
} // namespace

TEST_F(PlayStream, EqualsTheFileEventForEvent)
{
    struct Case
    {
        std::int32_t Nbeats;
        std::uint32_t seed;
    };
    // Seed 5 of 400 Nbeats holds second strikes, so inserted note-offs are compared too.
    for (const Case c : {Case{1, 7}, Case{16, 42}, Case{100, 3}, Case{400, 5}})
    {
        SCOPED_TRACE(testing::Message() << "Nbeats " << c.Nbeats << " seed " << c.seed);
        const std::vector<Event> file = fileEvents(c.Nbeats, c.seed);
        const std::vector<Event> stream = streamEvents(2 * static_cast<std::int64_t>(c.Nbeats),
                                                       c.seed, SIZE_MAX, LAST_SEGMENT_START);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(stream, file);
    }
}

TEST_F(PlayStream, SecondStrikesAreEndedBeforeTheyStrikeAgain)
{
    // Every note-on of a sounding note follows a note-off of the same tick: the stream
    // never has a note struck twice, and it releases everything it strikes.
    const std::vector<Event> stream = streamEvents(800, 5, SIZE_MAX, LAST_SEGMENT_START);
    std::vector<int> sounding(128, 0);
    int strikesEnded = 0;
    for (std::size_t i = 0; i < stream.size(); ++i)
    {
        const Event& e = stream[i];
        const bool on = (e.status & 0xF0) == 0x90 && e.velocity > 0;
        if (on)
        {
            ASSERT_EQ(sounding[e.note], 0) << "at " << e;
            ++sounding[e.note];
            if (i > 0 && stream[i - 1].tick == e.tick && stream[i - 1].note == e.note &&
                (stream[i - 1].status & 0xF0) == 0x80)
                ++strikesEnded;
        }
        else
            sounding[e.note] = 0;
    }
    EXPECT_GT(strikesEnded, 0) << "the case no longer holds a second strike";
    EXPECT_EQ(std::count(sounding.begin(), sounding.end(), 0), 128);
}

TEST_F(PlayStream, EndlessStreamBeginsAsTheFileAndSurvivesMovingItsTimesDown)
{
    int tempo = 0;
    const std::vector<Event> file = fileEvents(200, 11);
    // Moving the times down after every few segments must change nothing.
    for (const std::int32_t rebaseAbove : {LAST_SEGMENT_START, 0, 3 * SEGMENT_TICKS})
    {
        SCOPED_TRACE(rebaseAbove);
        const std::vector<Event> endless =
            streamEvents(ENDLESS_STEPS, 11, file.size() / 2, rebaseAbove, &tempo);
        ASSERT_EQ(endless.size(), file.size() / 2);
        EXPECT_TRUE(std::equal(endless.begin(), endless.end(), file.begin()));
    }
    EXPECT_GE(tempo, 300000);
    EXPECT_LE(tempo, 400000);
}

TEST_F(PlayStream, OwnRenderingJoinsAsThePlainRenderersDoes)
{
    // A program's render appends to the held messages, which then move into place: played
    // as the plain renderer plays, the stream must be the plain one, equal ticks (and so
    // the second strikes of seed 5) in the same order, also across moved-down times.
    WalkChoices choices;
    choices.render = [](Generator& generator, std::int32_t segmentStart,
                        const QList<Variant>& variants, std::vector<RenderedMessage>& rendered)
    {
        renderVariantsTo(generator, segmentStart, variants,
                         [&rendered](const RenderedMessage& message)
                         { rendered.push_back(message); });
    };
    for (const std::int32_t rebaseAbove : {LAST_SEGMENT_START, 3 * SEGMENT_TICKS})
    {
        SCOPED_TRACE(rebaseAbove);
        const std::vector<Event> plain = streamEvents(800, 5, SIZE_MAX, rebaseAbove);
        const std::vector<Event> own =
            streamEvents(800, 5, SIZE_MAX, rebaseAbove, nullptr, &choices);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(own, plain);
    }
}

TEST_F(PlayStream, EmptyLabelListGivesNoStream)
{
    generator.labels.clear();
    EXPECT_FALSE(startEventStream(generator, 4).has_value());
}
