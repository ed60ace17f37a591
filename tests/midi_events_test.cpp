// Taking a Standard MIDI File's bytes apart: chunks, and a track chunk's events with their
// absolute ticks, running status and the problems that stop a reading.

#include "midi/midi_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// An "MTrk" chunk holding `body` as it is (no end of track added).
Bytes trackChunk(const Bytes& body)
{
    Bytes chunk{'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

TrackEvents eventsOf(const Bytes& chunk)
{
    return readTrackEvents(chunk, *chunkAt(chunk, 0));
}

Bytes dataOf(const MidiEvent& event)
{
    return Bytes(event.data.begin(), event.data.end());
}
} // namespace

TEST(MidiEvents, HandsOutEveryEventWithItsTickAndBytes)
{
    const Bytes chunk = trackChunk({
        0x00, 0xFF, 0x03, 0x02, 'p',  'f',              // track name
        0x81, 0x00, 0x90, 60,   100,                    // 128 ticks, note-on
        0x10, 64,   90,                                 // running status
        0xFF, 0xFF, 0xFF, 0x7F, 0xF0, 0x02, 0x43, 0xF7, // four-byte delta, sysex
        0x00, 62,   0x85,       // running status survives the sysex; byte as written
        0x00, 0xC1, 5,          // program change: one data byte
        0x00, 0xFF, 0x2F, 0x00, // end of track
    });
    const TrackEvents track = eventsOf(chunk);
    ASSERT_FALSE(track.problem);
    ASSERT_EQ(track.events.size(), 7u);
    const auto& e = track.events;

    EXPECT_EQ(e[0].status, META_STATUS);
    EXPECT_EQ(e[0].metaType, META_TRACK_NAME);
    EXPECT_EQ(dataOf(e[0]), (Bytes{'p', 'f'}));

    EXPECT_EQ(e[1].tick, 128);
    EXPECT_EQ(e[1].deltaBytes, 2);
    EXPECT_EQ(e[1].at, 8u + 8u); // the status byte, counted from the file's start
    EXPECT_FALSE(e[1].runningStatus);
    EXPECT_EQ(dataOf(e[1]), (Bytes{60, 100}));

    EXPECT_EQ(e[2].tick, 144);
    EXPECT_TRUE(e[2].runningStatus);
    EXPECT_EQ(e[2].status, 0x90);
    EXPECT_EQ(e[2].at, 20u); // its first data byte

    EXPECT_EQ(e[3].tick, 144 + 0x0FFFFFFF);
    EXPECT_EQ(e[3].deltaBytes, 4);
    EXPECT_EQ(e[3].status, SYSEX_STATUS);
    EXPECT_EQ(dataOf(e[3]), (Bytes{0x43, 0xF7}));

    EXPECT_TRUE(e[4].runningStatus);
    EXPECT_EQ(e[4].status, 0x90);
    EXPECT_EQ(dataOf(e[4]), (Bytes{62, 0x85}));

    EXPECT_EQ(e[5].status, 0xC1);
    EXPECT_EQ(dataOf(e[5]), (Bytes{5}));
    EXPECT_EQ(e[6].metaType, META_END_OF_TRACK);
    EXPECT_TRUE(e[6].data.empty());
}

TEST(MidiEvents, StopsWhereATrackCannotBeReadOn)
{
    const struct
    {
        const char* name;
        Bytes body;
        TrackFault fault;
        std::size_t at; // for NoStatus and SystemMessage, counted from the chunk's body
        std::size_t eventsBefore;
    } cases[] = {
        {"delta time runs past the end", {0x00, 0x90, 60, 1, 0x81}, TrackFault::CutOff, 0, 1},
        {"delta time of five bytes",
         {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1},
         TrackFault::CutOff,
         0,
         0},
        {"delta time with no event after it", {0x00}, TrackFault::CutOff, 0, 0},
        {"channel message cut short", {0x00, 0x90, 60}, TrackFault::CutOff, 0, 0},
        {"meta type missing", {0x00, 0xFF}, TrackFault::CutOff, 0, 0},
        {"meta length past the end", {0x00, 0xFF, 0x01, 5, 'a'}, TrackFault::CutOff, 0, 0},
        {"sysex length past the end", {0x00, 0xF0, 0x03, 0x01}, TrackFault::CutOff, 0, 0},
        {"data byte first", {0x00, 60, 100}, TrackFault::NoStatus, 1, 0},
        {"data byte after a meta event only",
         {0x00, 0xFF, 0x01, 0x00, 0x00, 60, 100},
         TrackFault::NoStatus,
         5,
         1},
        {"system common message",
         {0x00, 0x90, 60, 1, 0x00, 0xF2, 0, 0},
         TrackFault::SystemMessage,
         5,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TrackEvents track = eventsOf(trackChunk(c.body));
        ASSERT_TRUE(track.problem);
        EXPECT_EQ(track.problem->fault, c.fault);
        if (c.fault != TrackFault::CutOff)
        {
            EXPECT_EQ(track.problem->at, MIDI_CHUNK_HEADER_BYTES + c.at);
        }
        if (c.fault == TrackFault::SystemMessage)
        {
            EXPECT_EQ(track.problem->status, 0xF2);
        }
        EXPECT_EQ(track.events.size(), c.eventsBefore);
    }
}

TEST(MidiEvents, FindsChunksAndTellsWhetherTheyFit)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0};
    const Bytes track = trackChunk({0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), track.begin(), track.end());
    file.insert(file.end(), {'X', 'y', 'z', 'w', 0, 0, 0, 9, 1}); // claims 8 bytes more

    const auto header = chunkAt(file, 0);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, "MThd");
    EXPECT_EQ(bigEndianAt(file, 12, 2), 960u);

    const auto trackAt = chunkAt(file, header->end());
    ASSERT_TRUE(trackAt);
    EXPECT_EQ(trackAt->type, "MTrk");
    EXPECT_EQ(trackAt->length, 4u);
    EXPECT_TRUE(trackAt->fitsIn(file));

    const auto other = chunkAt(file, trackAt->end());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, "Xyzw");
    EXPECT_FALSE(other->fitsIn(file));

    EXPECT_FALSE(chunkAt(file, file.size() - 7)); // too few bytes for a chunk's header
    EXPECT_FALSE(chunkAt(file, file.size()));
}
