// The plugin's pieces made whole: with form, the events zavizov-play's form run plays; performed,
// its dynamics, pedal and micro-timing on the piece's own quarter grid, and with rubato its
// tempo map bending them on the host's quarters; any of them played by quarter position
// without allocating; an endless length plain.

#include "../apps/zavizov-plugin/allocation_count.h"
#include "../apps/zavizov-plugin/piece_timeline.h"
#include "../apps/zavizov-plugin/rubato.h"

#include "form/form_walk.h"
#include "perform/performed_sequence.h"
#include "run/corpus.h"
#include "run/run.h"

#include "tick_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace
{
using Event = fixture::TickEvent;

Event eventOf(const StreamEvent& e)
{
    return {e.tick, e.bytes[0], e.bytes[1], e.bytes[2]};
}

PieceSettings settingsOf(std::uint32_t seed, std::int32_t bars, bool form, bool performed,
                         std::optional<int> key = std::nullopt, bool rubato = false)
{
    PieceSettings settings;
    settings.seed = seed;
    settings.bars = bars;
    settings.key = key;
    settings.form = form;
    settings.performed = performed;
    settings.rubato = rubato;
    return settings;
}

PieceSettings rubatoOf(std::uint32_t seed, std::int32_t bars, bool form)
{
    return settingsOf(seed, bars, form, true, std::nullopt, true);
}

std::vector<Event> taken(PieceTimeline& piece, double from, double to, double slice)
{
    std::vector<StreamEvent> raw;
    for (double end = from + slice; end < to; end += slice)
        takeEventsBefore(piece, end, raw);
    takeEventsBefore(piece, to, raw);
    std::vector<Event> events;
    for (const StreamEvent& e : raw)
        events.push_back(eventOf(e));
    return events;
}

std::vector<Event> wholePiece(const PieceSettings& settings, std::int64_t endTick)
{
    std::optional<PieceTimeline> piece = startPiece(settings);
    EXPECT_TRUE(piece.has_value());
    return piece ? taken(*piece, 0.0, static_cast<double>(endTick), 1e12) : std::vector<Event>{};
}

// A run's stream read whole, as zavizov-play plays it (with form where `formed` is given),
// and the run's tempo.
std::vector<StreamEvent> runEvents(std::uint32_t seed, std::int32_t bars, std::optional<int> key,
                                   FormedRun* formed, int* tempo = nullptr)
{
    Corpus corpus;
    EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    RunChoices choices;
    choices.transposition = key;
    choices.form = formed;
    std::optional<EventStream> stream = runToStream(corpus, seed, 2 * std::int64_t{bars}, choices);
    EXPECT_TRUE(stream.has_value());
    std::vector<StreamEvent> events;
    while (stream)
    {
        const std::optional<StreamEvent> next = nextStreamEvent(*stream);
        if (!next)
            break;
        events.push_back(*next);
    }
    if (tempo != nullptr && stream)
        *tempo = stream->tempo;
    return events;
}

// What zavizov-play --form plays for a seed, length and key.
std::vector<Event> formRun(std::uint32_t seed, std::int32_t bars, std::optional<int> key)
{
    FormedRun formed;
    std::vector<Event> events;
    for (const StreamEvent& e : runEvents(seed, bars, key, &formed))
        events.push_back(eventOf(e));
    return events;
}

// The channel events of the run's performance, as the performer (zavizov-play --perform's)
// makes them, on the run's own quarter grid: its tempo map left out.
std::vector<Event> performedRun(std::uint32_t seed, std::int32_t bars)
{
    int tempo = 0;
    const std::vector<StreamEvent> plain = runEvents(seed, bars, std::nullopt, nullptr, &tempo);
    juce::MidiMessageSequence sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent(tempo), 0.0);
    for (const StreamEvent& e : plain)
        sequence.addEvent(
            juce::MidiMessage(e.bytes[0], e.bytes[1], e.bytes[2], static_cast<double>(e.tick)));
    PerformSettings perform;
    perform.seed = seed;
    std::vector<Event> events;
    for (const auto* holder : performRun(sequence, perform))
        if (!holder->message.isMetaEvent())
        {
            const juce::uint8* b = holder->message.getRawData();
            events.push_back({std::llround(holder->message.getTimeStamp()), b[0], b[1], b[2]});
        }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return events;
}

bool isStrike(const Event& e)
{
    return (e.status & 0xF0) == 0x90 && e.velocity > 0;
}

// Each key's strikes in order.
std::map<int, std::vector<Event>> strikesByKey(const std::vector<Event>& events)
{
    std::map<int, std::vector<Event>> strikes;
    for (const Event& e : events)
        if (isStrike(e))
            strikes[(e.status & 0x0F) * 128 + e.note].push_back(e);
    return strikes;
}
} // namespace

TEST(PluginWholePiece, FormPlaysTheFormRunOfItsSeedLengthAndKey)
{
    struct Case
    {
        std::uint32_t seed;
        std::int32_t bars;
        std::optional<int> key;
    };
    for (const Case& c : {Case{1, 16, std::nullopt}, Case{7, 24, 2}, Case{30, 40, -3}})
    {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.bars << " bars");
        const std::int64_t end = (c.bars + 4) * BAR_TICKS;
        const std::vector<Event> formed =
            wholePiece(settingsOf(c.seed, c.bars, true, false, c.key), end);
        EXPECT_EQ(formed, formRun(c.seed, c.bars, c.key));
        EXPECT_NE(formed, wholePiece(settingsOf(c.seed, c.bars, false, false, c.key), end));
    }
}

TEST(PluginWholePiece, AnEndlessPieceIgnoresFormAndPerformance)
{
    const std::int64_t end = 10 * BAR_TICKS;
    const std::vector<Event> plain = wholePiece(settingsOf(3, 0, false, false), end);
    ASSERT_GT(plain.size(), 50u);
    EXPECT_EQ(wholePiece(settingsOf(3, 0, true, true), end), plain);
    EXPECT_EQ(wholePiece(settingsOf(3, 0, true, true, std::nullopt, true), end), plain);
}

TEST(PluginWholePiece, PerformancePedalsShapesVelocitiesAndOnlyNudgesTheStrikes)
{
    // The most a strike moves, and only ever earlier: the melody joins its chord's first
    // note (struck less than 60 ticks before it) and leads it by at most 28 ms, which at the
    // slowest the performer goes (40 quarter notes a minute, slowed further at the end) is
    // under 36 ticks.
    constexpr std::int64_t MOST_SHIFT_TICKS = 96;
    for (const bool form : {false, true})
    {
        SCOPED_TRACE(form ? "with form" : "without form");
        const std::int64_t end = 20 * BAR_TICKS;
        const std::vector<Event> plain = wholePiece(settingsOf(11, 16, form, false), end);
        const std::vector<Event> performed = wholePiece(settingsOf(11, 16, form, true), end);

        EXPECT_TRUE(std::is_sorted(performed.begin(), performed.end(),
                                   [](const Event& a, const Event& b) { return a.tick < b.tick; }));
        int pedalDown = 0, pedalUp = 0;
        for (const Event& e : performed)
            if ((e.status & 0xF0) == 0xB0 && e.note == 64)
                ++(e.velocity >= 64 ? pedalDown : pedalUp);
        EXPECT_GT(pedalDown, 4);
        EXPECT_EQ(pedalDown, pedalUp);

        // One for one, by key: the same strikes, their loudness shaped, their times near the grid.
        const auto before = strikesByKey(plain);
        const auto after = strikesByKey(performed);
        ASSERT_EQ(after.size(), before.size());
        int louder = 0, softer = 0;
        std::int64_t mostShift = 0;
        for (const auto& [key, strikes] : before)
        {
            ASSERT_EQ(after.count(key), 1u) << "key " << key;
            const std::vector<Event>& moved = after.at(key);
            ASSERT_EQ(moved.size(), strikes.size()) << "key " << key;
            for (std::size_t i = 0; i < strikes.size(); ++i)
            {
                EXPECT_LE(moved[i].tick, strikes[i].tick) << "key " << key << ", strike " << i;
                mostShift = std::max(mostShift, strikes[i].tick - moved[i].tick);
                louder += moved[i].velocity > strikes[i].velocity;
                softer += moved[i].velocity < strikes[i].velocity;
            }
        }
        EXPECT_LE(mostShift, MOST_SHIFT_TICKS);
        EXPECT_GT(mostShift, 0); // the melody leads somewhere
        EXPECT_GT(louder, 10);
        EXPECT_GT(softer, 10);
    }
}

TEST(PluginWholePiece, SeeksAndSlicesOfAWholePieceAllocateNothing)
{
    for (const PieceSettings& settings :
         {settingsOf(5, 12, true, true), rubatoOf(5, 12, false), rubatoOf(9, 8, true)})
    {
        SCOPED_TRACE(testing::Message()
                     << "seed " << settings.seed << (settings.form ? ", form" : "")
                     << (settings.rubato ? ", rubato" : ""));
        // Past the fermata's end, which the rubato moves beyond the written bars.
        const std::int64_t end = (settings.bars + 4) * BAR_TICKS;
        const std::vector<Event> whole = wholePiece(settings, end);
        ASSERT_GT(whole.size(), 50u);

        std::optional<PieceTimeline> piece = startPiece(settings);
        ASSERT_TRUE(piece.has_value());
        attachIndex(*piece, indexPiece(settings));
        std::vector<StreamEvent> raw;
        raw.reserve(whole.size());
        for (const std::int64_t to : {std::int64_t{8} * BAR_TICKS, std::int64_t{2} * BAR_TICKS + 17,
                                      std::int64_t{0}, (settings.bars - 1) * BAR_TICKS + 5})
        {
            SCOPED_TRACE(testing::Message() << "seek to " << to);
            raw.clear();
            startCountingAllocations();
            seekPiece(*piece, to);
            for (double at = static_cast<double>(to) + 123.4; at < static_cast<double>(end);
                 at += 123.4)
                takeEventsBefore(*piece, at, raw);
            takeEventsBefore(*piece, static_cast<double>(end), raw);
            const long allocations = stopCountingAllocations();
            if (allocationsCountable())
            {
                EXPECT_EQ(allocations, 0);
            }
            std::vector<Event> expected, got;
            for (const Event& e : whole)
                if (e.tick >= to)
                    expected.push_back(e);
            for (const StreamEvent& e : raw)
                got.push_back(eventOf(e));
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(PluginRubato, TheClockPlaysTheMapScaledToTheBodysMeanTempo)
{
    // A quarter at 120, one at 60, one at 120, then the ritardando from the fourth quarter at
    // 30: the body's mean is 90 quarter notes a minute, which the host's tempo stands for.
    Performance performance;
    performance.tempos = {{0, 500000}, {960, 1000000}, {1920, 500000}, {2880, 2000000}};
    performance.ritardandoStart = 2880;
    const struct
    {
        double score;
        double host;
    } cases[] = {{0, 0}, {960, 720}, {1920, 2160}, {2400, 2520}, {2880, 2880}, {3840, 5760}};
    const RubatoClock clock = rubatoClock(performance, 960);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "score tick " << c.score);
        EXPECT_NEAR(hostTickOf(clock, c.score), c.host, 1e-6);
        EXPECT_NEAR(scoreTickOf(clock, c.host), c.score, 1e-6);
    }
    // A piece whose ritardando starts at once: the first tempo is the host's.
    performance.ritardandoStart = 0;
    EXPECT_NEAR(hostTickOf(rubatoClock(performance, 960), 1920), 2880, 1e-6);
    // Each host half-bar (960 ticks here) takes the label of the score's half-bar playing at
    // its start, the last one's on past the score's end.
    EXPECT_EQ(rubatoLabels({10, 11, 12, 13}, clock, 960, 5760),
              (std::vector<std::int16_t>{10, 11, 11, 13, 13, 13, 13}));
}

TEST(PluginRubato, OffThePerformanceIsThePerformersOnTheQuarterGrid)
{
    for (const std::uint32_t seed : {2u, 17u})
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        EXPECT_EQ(wholePiece(settingsOf(seed, 12, false, true), 16 * BAR_TICKS),
                  performedRun(seed, 12));
    }
}

TEST(PluginRubato, StrikesAreThePerformancesBentByItsTempoMap)
{
    struct Case
    {
        std::uint32_t seed;
        std::int32_t bars;
        bool form;
    };
    for (const Case& c : {Case{1, 16, true}, Case{6, 24, false}, Case{42, 32, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << "seed " << c.seed << ", " << c.bars << " bars" << (c.form ? ", form" : ""));
        const std::int64_t end = (c.bars + 8) * BAR_TICKS;
        const std::vector<Event> straight =
            wholePiece(settingsOf(c.seed, c.bars, c.form, true), end);
        const std::vector<Event> bent = wholePiece(rubatoOf(c.seed, c.bars, c.form), end);
        ASSERT_FALSE(bent.empty());
        EXPECT_TRUE(std::is_sorted(bent.begin(), bent.end(),
                                   [](const Event& a, const Event& b) { return a.tick < b.tick; }));
        EXPECT_EQ(bent.size(), straight.size());

        // Key by key the same strikes at the same loudness; only their times move.
        const auto before = strikesByKey(straight);
        const auto after = strikesByKey(bent);
        ASSERT_EQ(after.size(), before.size());
        std::vector<std::pair<std::int64_t, std::int64_t>> moved; // score tick, host tick
        for (const auto& [key, strikes] : before)
        {
            ASSERT_EQ(after.count(key), 1u) << "key " << key;
            const std::vector<Event>& played = after.at(key);
            ASSERT_EQ(played.size(), strikes.size()) << "key " << key;
            for (std::size_t i = 0; i < strikes.size(); ++i)
            {
                EXPECT_EQ(played[i].velocity, strikes[i].velocity) << "key " << key;
                moved.push_back({strikes[i].tick, played[i].tick});
            }
        }
        std::sort(moved.begin(), moved.end());

        // The last chord comes later by the final ritardando: over its two bars the tempo
        // falls to 0.55 to 0.68 of the base, by Friberg and Sundberg's curve (q = 2.5), which
        // takes 1.5 to 2.2 quarters more than the written 8 (the host's beat stands for the
        // body's mean tempo, a few per cent off the base).
        const auto [lastScore, lastHost] = moved.back();
        const double late = static_cast<double>(lastHost - lastScore) / TICKS_PER_QUARTER;
        EXPECT_GT(late, 1.2);
        EXPECT_LT(late, 2.8);
        // Its fermata holds it 1.8 times as long as the ritardando's last tempo: 2.6 to 3.3
        // times as long as on the host's unbent beat.
        const auto lastOff = [&](const std::vector<Event>& events)
        {
            return std::max_element(events.begin(), events.end(),
                                    [](const Event& a, const Event& b) { return a.tick < b.tick; })
                ->tick;
        };
        const double held = static_cast<double>(lastOff(bent) - lastHost) /
                            static_cast<double>(lastOff(straight) - lastScore);
        EXPECT_GT(held, 2.3);
        EXPECT_LT(held, 3.6);
        // Until the ritardando the rubato only lends and pays back time: no strike is a
        // quarter note off its place on the host's beat.
        std::int64_t farthest = 0;
        for (const auto& [score, host] : moved)
            if (score < (c.bars - 2) * BAR_TICKS - 2 * TICKS_PER_QUARTER)
                farthest = std::max(farthest, std::abs(host - score));
        EXPECT_LT(farthest, TICKS_PER_QUARTER);

        // The chord shown follows the host's half-bars over the stretched end: the labels run
        // on past the written half-bars, each one the score's, in the score's order.
        const std::optional<PieceTimeline> straightPiece =
            startPiece(settingsOf(c.seed, c.bars, c.form, true));
        const std::optional<PieceTimeline> bentPiece = startPiece(rubatoOf(c.seed, c.bars, c.form));
        ASSERT_TRUE(straightPiece && bentPiece);
        const std::vector<std::int16_t>& written = *straightPiece->wholeLabels;
        const std::vector<std::int16_t>& shown = *bentPiece->wholeLabels;
        EXPECT_GT(shown.size(), written.size());
        EXPECT_EQ(shown.front(), written.front());
        EXPECT_EQ(shown.back(), written.back());
        std::size_t at = 0; // every label shown is the written one at or after the last shown
        for (const std::int16_t label : shown)
        {
            while (at < written.size() && written[at] != label)
                ++at;
            ASSERT_LT(at, written.size()) << "label " << label;
        }
    }
}

TEST(PluginRubato, PhraseEndsAreSlowerThanTheirMiddles)
{
    for (const std::uint32_t seed : {3u, 12u, 25u})
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::int32_t bars = 32;
        FormedRun formed;
        runEvents(seed, bars, std::nullopt, &formed);
        const std::int64_t end = (bars + 8) * BAR_TICKS;
        const auto straight = strikesByKey(wholePiece(settingsOf(seed, bars, true, true), end));
        const auto bent = strikesByKey(wholePiece(rubatoOf(seed, bars, true), end));
        std::vector<std::pair<std::int64_t, std::int64_t>> moved; // score tick, host tick
        for (const auto& [key, strikes] : straight)
            for (std::size_t i = 0; i < strikes.size() && i < bent.at(key).size(); ++i)
                moved.push_back({strikes[i].tick, bent.at(key)[i].tick});
        std::sort(moved.begin(), moved.end());
        // Host ticks per score tick between the first and the last strike within [from, to).
        const auto stretch = [&](std::int64_t from, std::int64_t to)
        {
            const auto first =
                std::lower_bound(moved.begin(), moved.end(), std::pair{from, INT64_MIN});
            const auto last =
                std::prev(std::lower_bound(moved.begin(), moved.end(), std::pair{to, INT64_MIN}));
            EXPECT_LT(first, last);
            return static_cast<double>(last->second - first->second) /
                   static_cast<double>(last->first - first->first);
        };
        // Every phrase but the last, whose end is the final ritardando: its last two beats
        // against the two about its middle, summed over the phrases.
        double ends = 0, middles = 0;
        const std::vector<int>& phraseEnds = formed.plan.phraseEnds;
        ASSERT_GE(phraseEnds.size(), 3u);
        for (std::size_t p = 0; p + 1 < phraseEnds.size(); ++p)
        {
            const std::int64_t start = p == 0 ? 0 : (phraseEnds[p - 1] + 1) * SEGMENT_TICKS;
            const std::int64_t stop = (phraseEnds[p] + 1) * SEGMENT_TICKS;
            const std::int64_t middle = (start + stop) / 2;
            ends += stretch(stop - 2 * TICKS_PER_QUARTER, stop);
            middles += stretch(middle - TICKS_PER_QUARTER, middle + TICKS_PER_QUARTER);
        }
        EXPECT_GT(ends, middles * 1.03);
    }
}
