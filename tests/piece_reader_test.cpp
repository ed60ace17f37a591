// Reading Standard MIDI File bytes and pairing notes, as the piece report does.

#include "score/piece_figures.h"
#include "score/piece_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// A format-0 file around one track chunk holding `track`.
Bytes fileWithTrack(const Bytes& track)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

const Bytes endOfTrack{0, 0xFF, 0x2F, 0};

Bytes track(Bytes events)
{
    events.insert(events.end(), endOfTrack.begin(), endOfTrack.end());
    return events;
}
} // namespace

TEST(PieceReader, ReadsRunningStatusDeltasAndMetaEvents)
{
    const auto piece = readPiece(fileWithTrack(track({
        0,    0xFF, 0x03, 1,   'x', // track name
        0,    0x90, 60,   100,      // note-on with its status
        0x81, 0x00, 64,   90,       // 128 ticks later, running status
        0x83, 0x60, 0xB0, 64,  127, // 480 ticks later, controller
        0,    0x90, 60,   0,        // velocity 0 ends the note
    })));
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(piece->format, 0);
    EXPECT_EQ(piece->division, 960);
    EXPECT_EQ(piece->trackChunks, 1);
    ASSERT_EQ(piece->events.size(), 6u);
    EXPECT_EQ(piece->events[0].metaType, 0x03);
    EXPECT_TRUE(piece->events[1].ownStatusByte);
    EXPECT_FALSE(piece->events[2].ownStatusByte);
    EXPECT_EQ(piece->events[2].status, 0x90);
    EXPECT_EQ(piece->events[2].tick, 128);
    EXPECT_EQ(piece->events[2].deltaBytes, 2);
    EXPECT_EQ(piece->events[3].tick, 608);
    EXPECT_EQ(piece->events[5].metaType, 0x2F);

    const PieceFigures f = measurePiece(*piece);
    EXPECT_EQ(f.runningStatusEvents, 1);
    EXPECT_EQ(f.ownStatusEvents, 3);
    EXPECT_EQ(f.twoByteDeltas, 2);
    EXPECT_EQ(f.noteOns, 2);
    EXPECT_EQ(f.unpairedNotes, 1);
    EXPECT_EQ(f.sustainPressed, 1);
    EXPECT_EQ(f.trackName, "x");
}

TEST(PieceReader, RejectsDamagedFiles)
{
    const Bytes good = fileWithTrack(track({0, 0x90, 60, 100}));
    Bytes longerChunk = good;
    longerChunk[21] += 1; // the track chunk claims a byte that is not there
    Bytes badHeader = good;
    badHeader[0] = 'X';
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header cut short", Bytes(good.begin(), good.begin() + 12)},
        {"not MThd", badHeader},
        {"chunk runs past the end", longerChunk},
        {"data byte without status", fileWithTrack(track({0, 60, 100}))},
        {"event cut off", fileWithTrack({0, 0x90, 60})},
        {"meta length past the chunk", fileWithTrack({0, 0xFF, 0x01, 5, 'a'})},
        {"delta of five bytes", fileWithTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})},
    };
    EXPECT_TRUE(readPiece(good).has_value());
    for (const auto& c : cases)
        EXPECT_FALSE(readPiece(c.bytes).has_value()) << c.name;
}

TEST(PairNotes, EndsANoteAtItsOffOrAtTheNextStrikeOfItsKey)
{
    const auto piece = readPiece(fileWithTrack(track({
        0,    0x90, 60, 100, // C4 struck
        0,    0x91, 60, 90,  // same key on channel 2: its own note
        0x60, 0x90, 60, 80,  // tick 96: C4 struck again before its release
        0x60, 0x80, 60, 0,   // tick 192: a note-off status ends the second strike
        0,    0x90, 60, 0,   // tick 192: velocity 0, nothing left to end
        0,    0x81, 60, 64,  // tick 192: channel 2 released
        0,    0x90, 62, 70,  // tick 192: never released
    })));
    ASSERT_TRUE(piece.has_value());
    const auto notes = pairNotes(piece->events);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].duration(), 96);
    EXPECT_TRUE(notes[0].endedByStrike);
    EXPECT_EQ(notes[1].channel, 2);
    EXPECT_EQ(notes[1].duration(), 192);
    EXPECT_EQ(notes[2].duration(), 96);
    EXPECT_FALSE(notes[2].endedByStrike);
    EXPECT_FALSE(notes[3].endTick.has_value());

    const PieceFigures f = measurePiece(*piece);
    EXPECT_EQ(f.secondStrikes, 1);
    EXPECT_EQ(f.eventsAfterPairing, f.events + 1);
    EXPECT_EQ(f.noteOffStatusEvents, 2);
    EXPECT_EQ(f.noteEndsAfterNoteOnSameTick, 0);
}

TEST(PieceFiguresOfSegments, CountsNotesOnStartsAndLatestEnds)
{
    const auto piece = readPiece(fileWithTrack(track({
        0,    0x90, 48,   60,     // segment 0, on its start
        0x8E, 0x6F, 0x90, 52, 60, // tick 1903
        0x11, 0x90, 48,   0,      // tick 1920: the first note ends
        0,    0x90, 55,   61,     // tick 1920: segment 1 on its start, struck after an end
        0,    0x90, 52,   0,      // tick 1920: an end after a note-on of the same tick
        0x8F, 0x00, 0x90, 55, 0,  // tick 3840
    })));
    ASSERT_TRUE(piece.has_value());
    const PieceFigures f = measurePiece(*piece);
    EXPECT_EQ(f.segments, 2);
    EXPECT_EQ(f.fewestNotesInSegment, 1);
    EXPECT_EQ(f.mostNotesInSegment, 2);
    EXPECT_EQ(f.notesOnSegmentStart, 2);
    EXPECT_EQ(f.latestOffset, 1903);
    EXPECT_EQ(f.latestEndInSegment, 1920);
    EXPECT_EQ(f.noteEndsAfterNoteOnSameTick, 1);
    EXPECT_EQ(f.endOfTrackIntoLastSegment, 1920);
}

TEST(PieceFiguresOfSegments, MeasuresChordTonesAndTheBassAgainstTheLabels)
{
    const auto piece = readPiece(fileWithTrack(track({
        0,    0x90, 43,   60,     // G2 under "CG": the bass of its 6-4
        0,    0x90, 60,   60,     // C4 chord tone
        0x87, 0x40, 0x90, 65, 60, // tick 960: F4, a tone of G7 on beat two
        0x81, 0x70, 0x90, 66, 60, // tick 1200: F#4, neither chord nor scale tone
        0x85, 0x50, 0x90, 41, 60, // tick 1920: F2 under "Dm", not its root
        0,    0x90, 64,   60,     // E4, in the scale but not in the chord
    })));
    ASSERT_TRUE(piece.has_value());
    const auto segments = measureSegments(pairNotes(piece->events), {"CG", "Dm"});
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].notes, 4);
    EXPECT_EQ(segments[0].chordTones, 3);
    EXPECT_EQ(segments[0].outsideScale, 1);
    EXPECT_EQ(segments[0].lowestAtStart, 43);
    EXPECT_EQ(segments[0].expectedBass, 7);
    EXPECT_EQ(segments[1].chordTones, 1);
    EXPECT_EQ(segments[1].outsideScale, 0);
    EXPECT_EQ(segments[1].lowestAtStart, 41);
    EXPECT_EQ(segments[1].expectedBass, 2);
}

TEST(SplitLabels, SplitsAtTheLabelTextsWhitespaceOnly)
{
    EXPECT_EQ(splitLabels(" C\tA\r\nDmp\xA0Gp7  \x0B\x0C"),
              (std::vector<std::string>{"C", "A", "Dmp", "Gp7"}));
    EXPECT_EQ(splitLabels("A\x85"
                          "B"),
              (std::vector<std::string>{"A\x85"
                                        "B"}));
    EXPECT_TRUE(splitLabels(" \n").empty());
}
