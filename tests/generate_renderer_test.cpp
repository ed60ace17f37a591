#include "corpus_fixtures.h"

#include "corpus/segment_table.h"
#include "generate/segment_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace fixture;

namespace
{
class SegmentRendering : public CorpusTest
{
};

struct Event
{
    double tick;
    QByteArray message;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event)
{
    return out << event.tick << ": " << event.message.toHex(' ').constData();
}

// Plays `label` at `segmentStart` as the walk does (the label's variants looked up in the
// generator's segment table, one drawn), the messages in time order, those of one time in
// the order they were made.
std::vector<Event> renderLabel(Generator& generator, std::int32_t segmentStart,
                               const QString& label)
{
    std::vector<Event> events;
    renderVariantsTo(
        generator, segmentStart, keyedLookup(generator.segments, label, generator.random),
        [&events](const RenderedMessage& message)
        {
            events.push_back(
                {message.time, QByteArray(reinterpret_cast<const char*>(message.bytes.data()),
                                          static_cast<qsizetype>(message.bytes.size()))});
        });
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return events;
}
} // namespace

TEST_F(SegmentRendering, PlaysANoteTransposedAndDelayedByItsJitter)
{
    generator.segments.entries["Cp"] = {{{480, 60, 80, 240}}};
    generator.transposition = -2;
    seedRandom(1); // the variant draw takes 41, the jitter 18467 % 50 = 17

    const std::vector<Event> output = renderLabel(generator, 3840, "Cp");

    EXPECT_EQ(drawLog, (std::vector<Draw>{{1, 0}, {50, 17}}));
    EXPECT_EQ(output, (std::vector<Event>{{4337, bytes({0x90, 0x3A, 0x50})},
                                          {4577, bytes({0x80, 0x3A, 0x00})}}));
}

TEST_F(SegmentRendering, NoteNumberWrapsToSevenBitsAndVelocityIsLimited)
{
    const struct
    {
        int pitch;
        int transposition;
        int velocity;
        int noteByte;
        int velocityByte;
    } cases[] = {
        {91, 7, 109, 0x62, 109},  // highest shipped pitch, highest transposition
        {31, -4, 8, 0x1B, 8},     // lowest shipped pitch, lowest transposition
        {125, 7, 100, 0x04, 100}, // 132 wraps, it is not clamped
        {2, -4, 1, 0x7E, 1},      // -2 wraps as well
        {60, 0, 200, 60, 127},    // above 127 the velocity is limited
        {60, 0, 0x150, 60, 0x50}, // only the low eight bits are kept
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pitch);
        generator.segments.entries["L"] = {{{0, c.pitch, c.velocity, 100}}};
        generator.transposition = c.transposition;
        const std::vector<Event> output = renderLabel(generator, 0, "L");
        ASSERT_EQ(output.size(), 2u);
        EXPECT_EQ(output[0].message, bytes({0x90, c.noteByte, c.velocityByte}));
        EXPECT_EQ(output[1].message, bytes({0x80, c.noteByte, 0x00}));
    }
}

TEST_F(SegmentRendering, DrawsTheVariantThenOneJitterPerNoteInOrder)
{
    const QList<Variant> variants = {
        {{0, 60, 90, 960}},
        {{0, 48, 70, 1920}, {0, 64, 71, 480}, {960, 67, 72, 2200}},
        {{100, 50, 60, 60}},
    };
    generator.segments.entries["C"] = variants;
    seedGiving({{3, 1}}); // the three-note variant

    const std::vector<Event> output = renderLabel(generator, 1920, "C");

    ASSERT_EQ(drawLog.size(), 4u);
    EXPECT_EQ(drawLog[0], (Draw{3, 1}));
    // This seed's jitters are 23, 19 and 45 ticks, one per note in the variant's order.
    EXPECT_EQ(drawLog[1], (Draw{50, 23}));
    EXPECT_EQ(drawLog[2], (Draw{50, 19}));
    EXPECT_EQ(drawLog[3], (Draw{50, 45}));
    const std::vector<Event> expected = {
        {1939, bytes({0x90, 64, 71})}, // 1920 + 0 + 19
        {1943, bytes({0x90, 48, 70})}, // 1920 + 0 + 23
        {2419, bytes({0x80, 64, 0})},  // 1939 + 480
        {2925, bytes({0x90, 67, 72})}, // 1920 + 960 + 45
        {3863, bytes({0x80, 48, 0})},  // 1943 + 1920
        {5125, bytes({0x80, 67, 0})},  // 2925 + 2200
    };
    EXPECT_EQ(output, expected);
    EXPECT_EQ(generator.segments.entries.value("C").size(), 3);
}

TEST_F(SegmentRendering, LabelWithoutVariantsAddsAndDrawsNothing)
{
    generator.segments.entries["Empty"] = {};
    for (const QString label : {"Empty", "Absent"})
    {
        SCOPED_TRACE(label.toStdString());
        EXPECT_TRUE(renderLabel(generator, 0, label).empty());
        EXPECT_TRUE(drawLog.empty());
    }
    // The absent label is left behind empty and counts as a new key.
    EXPECT_TRUE(generator.segments.entries.contains("Absent"));
    EXPECT_TRUE(generator.segments.entries.value("Absent").isEmpty());
    EXPECT_EQ(generator.segments.newKeyCounter, 1u);
}
