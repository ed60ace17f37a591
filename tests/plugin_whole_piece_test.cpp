// The plugin's pieces made whole: with form, the events zavizov-play's form run plays; performed,
// its dynamics, pedal and micro-timing on the piece's own quarter grid; either one played by
// quarter position without allocating; an endless length plain.

#include "../apps/zavizov-plugin/allocation_count.h"
#include "../apps/zavizov-plugin/piece_timeline.h"

#include "form/form_walk.h"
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

// Reduces a plugin stream event to its tick and three MIDI bytes, so plugin output and form-run
// output compare with == as plain values.
Event eventOf(const StreamEvent& e)
{
    return {e.tick, e.bytes[0], e.bytes[1], e.bytes[2]};
}

// Sets only the fields these tests vary; every other PieceSettings field keeps its default, and
// the key stays empty unless a case passes one.
PieceSettings settingsOf(std::uint32_t seed, std::int32_t bars, bool form, bool performed,
                         std::optional<int> key = std::nullopt)
{
    PieceSettings settings;
    settings.seed = seed;
    settings.bars = bars;
    settings.key = key;
    settings.form = form;
    settings.performed = performed;
    return settings;
}

// Reads the piece in slices ending at from + slice, from + 2·slice and so on while below `to`,
// then once more at `to` so the last, shorter slice is kept. For example, from 0, to 250 and slice
// 100 call at 100, 200 and 250. `from` only places the first slice end; the piece is not seeked.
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

// A slice of 1e12 is larger than any end used here, so taken makes no middle call and reads the
// whole span in one call. If startPiece fails, the test is marked failed and an empty list comes
// back.
std::vector<Event> wholePiece(const PieceSettings& settings, std::int64_t endTick)
{
    std::optional<PieceTimeline> piece = startPiece(settings);
    EXPECT_TRUE(piece.has_value());
    return piece ? taken(*piece, 0.0, static_cast<double>(endTick), 1e12) : std::vector<Event>{};
}

// What zavizov-play --form plays for a seed, length and key: its run's stream, read whole.
std::vector<Event> formRun(std::uint32_t seed, std::int32_t bars, std::optional<int> key)
{
    // loadEmbeddedCorpus reports failure through its returned optional, so an empty result means
    // the corpus loaded.
    Corpus corpus;
    EXPECT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    FormedRun formed;
    RunChoices choices;
    choices.transposition = key;
    choices.form = &formed;
    // The run length is given as twice the bar count, which the first test expects to match the
    // plugin's `bars` setting event for event.
    std::optional<EventStream> stream = runToStream(corpus, seed, 2 * std::int64_t{bars}, choices);
    EXPECT_TRUE(stream.has_value());
    std::vector<Event> events;
    // Pulls events until nextStreamEvent returns nothing; if the stream could not be built, the
    // loop never runs and the list stays empty.
    while (stream)
    {
        const std::optional<StreamEvent> next = nextStreamEvent(*stream);
        if (!next)
            break;
        events.push_back(eventOf(*next));
    }
    return events;
}

bool isStrike(const Event& e)
{
    // Note-on on any channel (high nibble 0x90); a note-on with velocity 0 is a release in MIDI,
    // so it is not a strike.
    return (e.status & 0xF0) == 0x90 && e.velocity > 0;
}

// Each key's strikes in order.
std::map<int, std::vector<Event>> strikesByKey(const std::vector<Event>& events)
{
    // Keys by channel * 128 + note, so equal pitches on different channels stay apart (channel 1,
    // note 60 gives 188); each list keeps stream order, so the i-th strikes of two streams pair
    // up.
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
        // Reads four bars past the piece's length, so notes still sounding or released after the
        // last bar are compared too.
        const std::int64_t end = (c.bars + 4) * BAR_TICKS;
        const std::vector<Event> formed =
            wholePiece(settingsOf(c.seed, c.bars, true, false, c.key), end);
        EXPECT_EQ(formed, formRun(c.seed, c.bars, c.key));
        // The plain piece must differ, showing the form setting really changes what plays.
        EXPECT_NE(formed, wholePiece(settingsOf(c.seed, c.bars, false, false, c.key), end));
    }
}

TEST(PluginWholePiece, AnEndlessPieceIgnoresFormAndPerformance)
{
    const std::int64_t end = 10 * BAR_TICKS;
    // Zero bars is the endless piece; ten bars of it are read.
    const std::vector<Event> plain = wholePiece(settingsOf(3, 0, false, false), end);
    // Asserted first so an empty stream cannot make the equality below pass trivially.
    ASSERT_GT(plain.size(), 50u);
    EXPECT_EQ(wholePiece(settingsOf(3, 0, true, true), end), plain);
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

        // Strikes move earlier, yet the stream must still come out in tick order.
        EXPECT_TRUE(std::is_sorted(performed.begin(), performed.end(),
                                   [](const Event& a, const Event& b) { return a.tick < b.tick; }));
        // Controller 64 with a value of 64 or more counts as pedal down and below 64 as up; equal
        // counts mean every press is lifted within the twenty bars read.
        int pedalDown = 0, pedalUp = 0;
        for (const Event& e : performed)
            if ((e.status & 0xF0) == 0xB0 && e.note == 64)
                ++(e.velocity >= 64 ? pedalDown : pedalUp);
        EXPECT_GT(pedalDown, 4);
        EXPECT_EQ(pedalDown, pedalUp);

        // One for one, by key: the same strikes, their loudness shaped, their times near the grid.
        const auto before = strikesByKey(plain);
        const auto after = strikesByKey(performed);
        // The same keys must strike, and each the same number of times, so the i-th strikes can be
        // paired below.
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
                // A performed strike may only come earlier than its plain one, or stay put.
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
    const PieceSettings settings = settingsOf(5, 12, true, true);
    const std::int64_t end = 14 * BAR_TICKS;
    const std::vector<Event> whole = wholePiece(settings, end);
    ASSERT_GT(whole.size(), 50u);

    std::optional<PieceTimeline> piece = startPiece(settings);
    ASSERT_TRUE(piece.has_value());
    // The index is built and attached before counting starts, so its own cost falls outside the
    // counted span.
    attachIndex(*piece, indexPiece(settings));
    std::vector<StreamEvent> raw;
    // Reserving room for the whole piece keeps appends inside the counted span from growing the
    // vector, since a read from any seek point yields no more events than the whole piece.
    raw.reserve(whole.size());
    // Seeks go forward to bar 8, back to a tick between bars, then back to the start.
    for (const std::int64_t to :
         {std::int64_t{8} * BAR_TICKS, std::int64_t{2} * BAR_TICKS + 17, std::int64_t{0}})
    {
        SCOPED_TRACE(testing::Message() << "seek to " << to);
        raw.clear();
        startCountingAllocations();
        seekPiece(*piece, to);
        // A step of 123.4 puts slice ends between whole ticks and varies where each slice stops.
        for (double at = static_cast<double>(to) + 123.4; at < static_cast<double>(end);
             at += 123.4)
            takeEventsBefore(*piece, at, raw);
        takeEventsBefore(*piece, static_cast<double>(end), raw);
        const long allocations = stopCountingAllocations();
        // Where allocations cannot be counted, the count is ignored, but the events are still
        // compared.
        if (allocationsCountable())
        {
            EXPECT_EQ(allocations, 0);
        }
        std::vector<Event> expected, got;
        // After a seek to `to`, exactly the whole piece's events at or after that tick must come
        // out, in order.
        for (const Event& e : whole)
            if (e.tick >= to)
                expected.push_back(e);
        for (const StreamEvent& e : raw)
            got.push_back(eventOf(e));
        EXPECT_EQ(got, expected);
    }
}
