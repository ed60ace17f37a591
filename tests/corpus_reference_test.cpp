/*
 * Tests parseReferencePiece and parseLabelText on hand-built bytes. The reader checks compare
 * event times, raw bytes and note-off pairings. They cover delta sums and running status, how
 * note-offs are ordered against strikes on the same tick, which track is taken, refusals that
 * return -1, every truncation of a file, and the size limit. The label checks fix which bytes
 * separate labels and how text is decoded. The last test feeds malformed pieces through
 * findCorpusProblem and, where the check lets a piece pass, builds the segment and transition
 * tables from it.
 */
#include "corpus_fixtures.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fixture;

namespace
{
// One wanted event: its timestamp in ticks and the message's raw bytes, including status.
struct ExpectedEvent
{
    double tick;
    QByteArray message;
};

// Compares the sequence event by event. The hex form with spaces makes a byte mismatch readable in
// the failure output.
void expectEvents(const juce::MidiMessageSequence& sequence,
                  const std::vector<ExpectedEvent>& expected)
{
    // ASSERT rather than EXPECT, so the loop never indexes past the end of `expected`.
    ASSERT_EQ(sequence.getNumEvents(), static_cast<int>(expected.size()));
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        SCOPED_TRACE(i);
        const juce::MidiMessage& message = sequence.getEventPointer(i)->message;
        EXPECT_EQ(message.getTimeStamp(), expected[static_cast<size_t>(i)].tick);
        EXPECT_EQ(rawBytes(message).toHex(' '),
                  expected[static_cast<size_t>(i)].message.toHex(' '));
    }
}

// The note-off that JUCE paired with the note-on at `index`, or nullptr when it has none.
const juce::MidiMessageSequence::MidiEventHolder*
pairedNoteOff(const juce::MidiMessageSequence& sequence, int index)
{
    return sequence.getEventPointer(index)->noteOffObject;
}

// The end-of-track meta event. The reader keeps it as an event, so it counts toward every total
// below.
QByteArray endOfTrack()
{
    return bytes({0xFF, 0x2F, 0x00});
}
} // namespace

// ---------------------------------------------------------------------------------------
// Reading the reference piece

TEST(ReferencePieceReader, SumsDeltasAndRepeatsTheLastChannelStatus)
{
    // The deltas add up to ticks 0, 96, 96, 224 (0x81 0x00 is 128), 240 and 245. The velocity-0
    // note-on keeps its 0x90 status rather than becoming 0x80.
    const QByteArray file = midiFile({trackChunk(
        bytes({0x00, 0x90, 0x3C, 0x50,       // tick 0: note-on
               0x60, 0x3C, 0x00,             // tick 96: running status, velocity 0
               0x00, 0xFF, 0x01, 0x01, 0x41, // tick 96: text; leaves the running status alone
               0x81, 0x00, 0x40, 0x50,       // tick 224: two-byte delta, still note-on status
               0x10, 0xB0, 0x40, 0x7F,       // tick 240: sustain pedal down
               0x05, 0x40, 0x00,             // tick 245: running controller status
               0x00, 0xFF, 0x2F, 0x00}))});

    juce::MidiMessageSequence sequence;
    // Seven events: five channel messages, the text event and end-of-track.
    EXPECT_EQ(parseReferencePiece(file, sequence), 7);
    expectEvents(sequence, {{0, bytes({0x90, 0x3C, 0x50})},
                            {96, bytes({0x90, 0x3C, 0x00})},
                            {96, bytes({0xFF, 0x01, 0x01, 0x41})},
                            {224, bytes({0x90, 0x40, 0x50})},
                            {240, bytes({0xB0, 0x40, 0x7F})},
                            {245, bytes({0xB0, 0x40, 0x00})},
                            {245, endOfTrack()}});

    // A note-on of velocity 0 ends the note; a note never ended stays unpaired.
    EXPECT_EQ(pairedNoteOff(sequence, 0), sequence.getEventPointer(1));
    // Note 0x40 struck at 224 has no release anywhere in the track.
    EXPECT_EQ(pairedNoteOff(sequence, 3), nullptr);
}

// 0x83 0x60 is 3 × 128 + 96 = 480 ticks. The file gives note-on then note-off at 480, but the
// sequence holds them in the opposite order. Otherwise the release would end the new strike and
// leave the first note unpaired.
TEST(ReferencePieceReader, NoteOffMovesAheadOfANoteOnOfItsOwnTick)
{
    // At tick 480 the file strikes note 60 again and only then releases it: the release
    // ends the sounding note, and the new one lasts until tick 960.
    const QByteArray file = midiFile({trackChunk(bytes({0x00, 0x90, 0x3C, 0x50,       //
                                                        0x83, 0x60, 0x90, 0x3C, 0x40, //
                                                        0x00, 0x80, 0x3C, 0x00,       //
                                                        0x83, 0x60, 0x80, 0x3C, 0x00, //
                                                        0x00, 0xFF, 0x2F, 0x00}))});

    juce::MidiMessageSequence sequence;
    // Five events: four note messages and end-of-track. Reordering adds or drops nothing.
    EXPECT_EQ(parseReferencePiece(file, sequence), 5);
    expectEvents(sequence, {{0, bytes({0x90, 0x3C, 0x50})},
                            {480, bytes({0x80, 0x3C, 0x00})},
                            {480, bytes({0x90, 0x3C, 0x40})},
                            {960, bytes({0x80, 0x3C, 0x00})},
                            {960, endOfTrack()}});
    EXPECT_EQ(pairedNoteOff(sequence, 0), sequence.getEventPointer(1));
    EXPECT_EQ(pairedNoteOff(sequence, 2), sequence.getEventPointer(3));
}

// 0x81 0x70 is 240 ticks. The second strike of note 60 on channel 1 gets a note-off inserted just
// before it at 480. That makes six events from the file's five.
TEST(ReferencePieceReader, SecondStrikeGetsAnInsertedNoteOffAndPairingAgainChangesNothing)
{
    // Note 60 on channel 1 is struck at 0 and again at 480, released once at 960; the same
    // note on channel 2 at 240 is a different note and never ended.
    const QByteArray file = midiFile({trackChunk(bytes({0x00, 0x90, 0x3C, 0x50,       //
                                                        0x81, 0x70, 0x91, 0x3C, 0x30, //
                                                        0x81, 0x70, 0x90, 0x3C, 0x40, //
                                                        0x83, 0x60, 0x80, 0x3C, 0x00, //
                                                        0x00, 0xFF, 0x2F, 0x00}))});

    juce::MidiMessageSequence sequence;
    EXPECT_EQ(parseReferencePiece(file, sequence), 6);
    const std::vector<ExpectedEvent> expected = {
        {0, bytes({0x90, 0x3C, 0x50})},   {240, bytes({0x91, 0x3C, 0x30})},
        {480, bytes({0x80, 0x3C, 0x00})}, {480, bytes({0x90, 0x3C, 0x40})},
        {960, bytes({0x80, 0x3C, 0x00})}, {960, endOfTrack()}};
    expectEvents(sequence, expected);
    EXPECT_EQ(pairedNoteOff(sequence, 0), sequence.getEventPointer(2));
    // Channel 2 has no release, and the channel-1 note-offs are not paired with it.
    EXPECT_EQ(pairedNoteOff(sequence, 1), nullptr);
    EXPECT_EQ(pairedNoteOff(sequence, 3), sequence.getEventPointer(4));

    // Running JUCE's own pairing again must neither add events nor move pairings, so the reader's
    // output already matches what updateMatchedPairs would make.
    sequence.updateMatchedPairs();
    expectEvents(sequence, expected);
    EXPECT_EQ(pairedNoteOff(sequence, 0), sequence.getEventPointer(2));
    EXPECT_EQ(pairedNoteOff(sequence, 3), sequence.getEventPointer(4));
}

TEST(ReferencePieceReader, OnlyTheFirstTrackIsTaken)
{
    // A format 1 file with two tracks. The second track holds more note-ons, which must not appear
    // in the sequence.
    const QByteArray file =
        midiFile({trackChunk(bytes({0x00, 0x90, 0x3C, 0x50, 0x00, 0xFF, 0x2F, 0x00})),
                  trackChunk(bytes({0x00, 0x90, 0x40, 0x50, 0x00, 0x90, 0x41, 0x50, //
                                    0x00, 0xFF, 0x2F, 0x00}))},
                 1);
    juce::MidiMessageSequence sequence;
    // Two events, the note-on and end-of-track, both from the first track.
    EXPECT_EQ(parseReferencePiece(file, sequence), 2);
    EXPECT_EQ(sequence.getEventPointer(0)->message.getNoteNumber(), 0x3C);
}

TEST(ReferencePieceReader, InputWithoutAReadableTrackGivesMinusOne)
{
    // The track body is a note-on at tick 0 and end-of-track.
    const QByteArray oneNote = bytes({0x00, 0x90, 0x3C, 0x50, 0x00, 0xFF, 0x2F, 0x00});
    const QByteArray wholeFile = midiFile({trackChunk(oneNote)});
    const struct
    {
        // Passed to SCOPED_TRACE.
        const char* name;
        // Raw input to the reader.
        QByteArray bytes;
    } cases[] = {
        {"no bytes", {}},
        {"not a MIDI file", "C A Dmp Gp7 Cp Ep Fph Fmph Cph Amh"},
        {"header cut off", wholeFile.left(10)},
        {"header promising no track", midiFile({}, 0, 0)},
        {"header promising a track that never comes", midiFile({}, 0, 1)},
        {"first chunk is not a track", midiFile({QByteArray("XTrk") + bigEndian(8, 4) + oneNote})},
        {"first track cut off", wholeFile.left(wholeFile.size() - 1)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MidiMessageSequence sequence;
        // Every refusal returns -1 and leaves the sequence without events.
        EXPECT_EQ(parseReferencePiece(c.bytes, sequence), -1);
        EXPECT_EQ(sequence.getNumEvents(), 0);
    }
}

TEST(ReferencePieceReader, EveryCutOfAFileReadsCleanly)
{
    // The track body is a note-on, a velocity-0 note-on by running status, and end-of-track: three
    // events.
    const QByteArray firstTrack =
        trackChunk(bytes({0x00, 0x90, 0x3C, 0x50, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
    const QByteArray file =
        midiFile({firstTrack, trackChunk(bytes({0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}))}, 1);
    // 14 header bytes plus the whole first chunk. Any shorter prefix cuts the first track and gets
    // -1.
    const qsizetype firstTrackEnd = 14 + firstTrack.size();
    for (qsizetype length = 0; length <= file.size(); ++length)
    {
        SCOPED_TRACE(length);
        juce::MidiMessageSequence sequence;
        // Once the first track is whole, every longer prefix gives the same three events, however
        // much of the second track is cut off.
        EXPECT_EQ(parseReferencePiece(file.left(length), sequence),
                  length < firstTrackEnd ? -1 : 3);
    }
}

TEST(ReferencePieceReader, TrackEndingInsideAnEventKeepsTheEventsBeforeIt)
{
    // After the note-on the track ends on a delta and a bare 0x90 status byte, with no data bytes.
    const QByteArray file = midiFile({trackChunk(bytes({0x00, 0x90, 0x3C, 0x50, 0x10, 0x90}))});
    juce::MidiMessageSequence sequence;
    // EXPECT_GE fixes only that the complete note-on survives, not how the half event is handled.
    EXPECT_GE(parseReferencePiece(file, sequence), 1);
    EXPECT_EQ(rawBytes(sequence.getEventPointer(0)->message), bytes({0x90, 0x3C, 0x50}));
}

TEST(ReferencePieceReader, ReadsAtMostTheSizeLimit)
{
    // One long text event fills the track so that the whole file is exactly `size` bytes:
    // 14 header bytes, 8 chunk bytes, the event's 6 framing bytes and 4 for the end.
    const auto pieceOfSize = [](qint64 size)
    {
        // 32 = 14 + 8 + 6 + 4, the fixed bytes the comment above counts.
        const auto textBytes = static_cast<std::uint32_t>(size - 32);
        const QByteArray events = bytes({0x00, 0xFF, 0x01}) + varLen(textBytes) +
                                  QByteArray(textBytes, 'x') + bytes({0x00, 0xFF, 0x2F, 0x00});
        return midiFile({trackChunk(events)});
    };
    juce::MidiMessageSequence atLimit;
    const QByteArray largest = pieceOfSize(MAX_REFERENCE_PIECE_BYTES);
    // Checks that pieceOfSize really hit the limit, so the next line tests the boundary and not a
    // smaller file.
    ASSERT_EQ(largest.size(), MAX_REFERENCE_PIECE_BYTES);
    // Two events, the text and end-of-track: a file exactly at the limit is read in full.
    EXPECT_EQ(parseReferencePiece(largest, atLimit), 2);

    juce::MidiMessageSequence overLimit;
    // One byte over the limit refuses the whole input, even though it is a valid file.
    EXPECT_EQ(parseReferencePiece(pieceOfSize(MAX_REFERENCE_PIECE_BYTES + 1), overLimit), -1);
}

// ---------------------------------------------------------------------------------------
// Reading the label text

TEST(LabelText, SplitsOnItsOwnWhitespaceOnly)
{
    // Space, tab, CR, LF, VT, FF and 0xA0 separate labels, and 0x85 does not. Bytes decode as ISO
    // 8859-1. A NUL byte ends the text. Text with no label yields one empty label, not an empty
    // list.
    const struct
    {
        // Passed to SCOPED_TRACE.
        const char* name;
        // Raw label text.
        QByteArray bytes;
        // The labels parseLabelText must return, in order.
        QStringList labels;
    } cases[] = {
        {"single spaces", "C A Dmp", {"C", "A", "Dmp"}},
        {"tabs, line breaks and runs", "\tC\r\nA  \x0b\x0c Dmp\n", {"C", "A", "Dmp"}},
        {"no-break space separates",
         "C\xA0"
         "A",
         {"C", "A"}},
        {"next-line byte is a label character",
         "A\x85"
         "B",
         {QStringLiteral("A\u0085B")}},
        {"high bytes are ISO 8859-1",
         "\xE9t\xE9 \xFF",
         {QStringLiteral("\u00E9t\u00E9"), QStringLiteral("\u00FF")}},
        {"case is kept", "C c", {"C", "c"}},
        {"NUL ends the text", QByteArray("C A\0Dmp Gp7", 11), {"C", "A"}},
        {"NUL first", QByteArray("\0C", 2), {""}},
        {"empty text", "", {""}},
        {"whitespace only", " \t\r\n\xA0", {""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLabelText(c.bytes), c.labels);
    }
}

// Malformed files of the kinds a fuzzer produces: whatever the reader makes of them, the
// start-up check either refuses them or the tables build from them without fault.
TEST(ReferencePieceReader, MalformedFilesAreRefusedOrBuildCleanly)
{
    // A note-on of note 60, channel 1.
    const QByteArray note = bytes({0x90, 0x3C, 0x50});
    // Data bytes only, so they are read by running status as a velocity-0 note-on of the same
    // note.
    const QByteArray release = bytes({0x3C, 0x00});
    const struct
    {
        // Passed to SCOPED_TRACE.
        const char* name;
        // The raw piece bytes.
        QByteArray piece;
        // Whether findCorpusProblem must report a problem.
        bool refused;
    } cases[] = {
        {"data bytes with no status before them",
         midiFile(
             {trackChunk(bytes({0x00, 0x3C, 0x50, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}))}),
         true},
        {"huge deltas push notes past the labels",
         midiFile({trackChunk(bytes({0x00}) + note + bytes({0xFF, 0xFF, 0xFF, 0x7F}) + release +
                              bytes({0xFF, 0xFF, 0xFF, 0x7F}) + note + bytes({0x10}) + release +
                              bytes({0x00, 0xFF, 0x2F, 0x00}))}),
         true},
        {"track length running past the end of the data",
         QByteArray(midiFile({trackChunk(bytes({0x00}) + note + bytes({0x10}) + release)}))
             .replace(18, 4, bigEndian(1000, 4)),
         true},
        {"header promising more tracks than follow",
         midiFile({trackChunk(bytes({0x00}) + note + bytes({0x10}) + release)}, 1, 5), false},
        {"a five-byte delta",
         midiFile({trackChunk(bytes({0x00}) + note + bytes({0x81, 0x81, 0x81, 0x81, 0x01}) +
                              release + bytes({0x00, 0xFF, 0x2F, 0x00}))}),
         true},
    };
    // Four labels. "C" is the first of them, so the fallback rule holds, and only piece problems
    // can cause a refusal.
    const QStringList labels = parseLabelText("C A C D");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MidiMessageSequence sequence;
        // count may be -1. It is passed on as it is, as at start-up.
        const int count = parseReferencePiece(c.piece, sequence);
        const auto problem = findCorpusProblem(count, sequence, labels);
        // On a mismatch, the streamed message shows the problem the check found, if any.
        EXPECT_EQ(problem.has_value(), c.refused) << (problem ? problem->toStdString() : "");
        if (!problem)
        {
            // A fresh Generator for each row, so no table carries entries from an earlier row.
            Generator generator;
            buildSegmentTable(generator.segments, generator.random, sequence, labels);
            buildTransitionTable(generator.transitions, generator.random, labels);
            // Label "C" names segment 0, which holds the note at tick 0, so it must have at least
            // one variant.
            EXPECT_FALSE(generator.segments.entries.value("C").isEmpty());
        }
    }
}
