// The shipped reference piece: rebuilt from its score byte for byte, holding every figure
// it is known by, and written to the harmony of its labels.

#include "score/harmony.h"
#include "score/piece_figures.h"
#include "score/piece_reader.h"
#include "score/piece_writer.h"
#include "score/score_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Reads a whole file as bytes; a path that cannot be opened gives an empty vector.
Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string sourcePath(const char* relative)
{
    return std::string(ZAVIZOV_SOURCE_DIR) + "/" + relative;
}

// Read once on first use and kept for the rest of the test run, so every test sees the same bytes.
const Bytes& shippedBytes()
{
    static const Bytes bytes = readBytes(sourcePath("resources/zavizov.mid"));
    return bytes;
}

// A piece that does not read becomes an empty RawPiece, which HasItsFileLayout reports through its
// events.empty() assertion.
const RawPiece& shippedPiece()
{
    static const RawPiece piece = readPiece(shippedBytes()).value_or(RawPiece{});
    return piece;
}

// Splits the label file once, on first use, into one label per segment.
const std::vector<std::string>& shippedLabels()
{
    static const std::vector<std::string> labels = []
    {
        const Bytes text = readBytes(sourcePath("resources/vozuvovizir"));
        return splitLabels(std::string(text.begin(), text.end()));
    }();
    return labels;
}

// Pairs each note's start with its end, then measures the notes segment by segment against the
// shipped labels.
std::vector<SegmentFigures> shippedSegments()
{
    return measureSegments(pairNotes(shippedPiece().events), shippedLabels());
}

// True when needle appears as one contiguous run inside haystack.
bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// The 4-byte big-endian length, then the bytes: how the resource compiler stores a file.
Bytes lengthThen(const Bytes& data)
{
    const auto size = static_cast<uint32_t>(data.size());
    Bytes out(data.size() + 4);
    // i = 0 takes the top byte by shifting 24, so a length of 542 is written 00 00 02 1E.
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}
} // namespace

// The score must have one segment per shipped label, in the same order with the same names, and
// serialising it must give the shipped MIDI file exactly.
TEST(ShippedPiece, IsWhatItsScoreBuilds)
{
    const Bytes text = readBytes(sourcePath("resources/zavizov.score"));
    int errorLine = -1;
    const auto score = parseScore(std::string(text.begin(), text.end()), errorLine);
    ASSERT_TRUE(score.has_value()) << "score line " << errorLine;
    EXPECT_EQ(score->segments.size(), shippedLabels().size());
    for (size_t k = 0; k < score->segments.size() && k < shippedLabels().size(); ++k)
        EXPECT_EQ(score->segments[k].label, shippedLabels()[k]) << "segment " << k;
    EXPECT_TRUE(serialisePiece(*score) == shippedBytes());
}

// The program must hold the length-prefixed piece immediately followed by the length-prefixed
// label file, so their order is checked as well as their presence.
TEST(ShippedPiece, ProgramCarriesBothAssetsPieceFirst)
{
    const Bytes program = readBytes(ZAVIZOV_PROGRAM);
    const Bytes labels = readBytes(sourcePath("resources/vozuvovizir"));
    ASSERT_EQ(labels.size(), 542u);
    Bytes both = lengthThen(shippedBytes());
    const Bytes second = lengthThen(labels);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(contains(program, both));
}

// The counts fit together: 14 header bytes plus the 8-byte track chunk header plus 12255 track
// bytes make 12277; 7 meta events plus 3485 channel events make 3492; 2498 running plus 987
// own-status events make 3485. The end of track lies 1358 ticks into the last segment, which
// starts at 147 × 1920 = 282240.
TEST(ShippedPiece, HasItsFileLayout)
{
    ASSERT_FALSE(shippedPiece().events.empty());
    const PieceFigures f = measurePiece(shippedPiece());
    EXPECT_EQ(f.fileBytes, 12277u);
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.trackCount, 1);
    EXPECT_EQ(f.trackChunks, 1);
    EXPECT_EQ(f.division, 960);
    EXPECT_EQ(f.trackChunkBytes, 12255u);
    EXPECT_EQ(f.events, 3492);
    EXPECT_EQ(f.metaEvents, 7);
    EXPECT_EQ(f.metaEventsAfterTickZero, 0);
    EXPECT_EQ(f.trackName, "untitled");
    EXPECT_NE(f.copyright.find("zavizov"), std::string::npos) << f.copyright;
    EXPECT_TRUE(f.hasText);
    EXPECT_EQ(f.text.size(), 4u);
    EXPECT_EQ(f.timeSignature, (Bytes{4, 2, 24, 8}));
    EXPECT_EQ(f.keySignature, (Bytes{0, 0}));
    EXPECT_EQ(f.tempoMicroseconds, 500000);
    EXPECT_EQ(f.endOfTrackTick, 283598);
    EXPECT_EQ(f.endOfTrackIntoLastSegment, 1358);
    EXPECT_EQ(f.channelEvents, 3485);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(f.sysexEvents, 0);
    EXPECT_EQ(f.runningStatusEvents, 2498);
    EXPECT_EQ(f.ownStatusEvents, 987);
    EXPECT_LE(f.longestDeltaBytes, 2);
}

// Every channel event is a note start, a note end by velocity 0, or a pedal move: 1481 + 1481 +
// 262 + 261 = 3485, the channel event count.
TEST(ShippedPiece, HasItsNotesAndPedal)
{
    const PieceFigures f = measurePiece(shippedPiece());
    EXPECT_EQ(f.noteOns, 1481);
    EXPECT_EQ(f.noteEndsByVelocityZero, 1481);
    EXPECT_EQ(f.noteOffStatusEvents, 0);
    EXPECT_EQ(f.sustainReleased, 261);
    EXPECT_EQ(f.sustainPressed, 262);
    EXPECT_EQ(f.otherChannelEvents, 0);
    EXPECT_EQ(f.lowestPitch, 31);
    EXPECT_EQ(f.highestPitch, 91);
    EXPECT_EQ(f.lowestVelocity, 8);
    EXPECT_EQ(f.highestVelocity, 109);
    EXPECT_EQ(f.firstNoteTick, 0);
    EXPECT_EQ(f.lastNoteTick, 282240);
    EXPECT_EQ(f.secondStrikes, 8);
    EXPECT_EQ(f.eventsAfterPairing, 3500);
    EXPECT_EQ(f.unpairedNotes, 0);
    EXPECT_EQ(f.shortestDuration, 39);
    EXPECT_EQ(f.longestDuration, 2174);
    EXPECT_EQ(f.durationsOfOneQuarterNote, 3);
    EXPECT_EQ(f.noteEndsAfterNoteOnSameTick, 0);
}

// Each of the 148 segments holds from 2 to 18 notes, and the latest note end, 3772 ticks after its
// segment's start, runs into the following half-bar.
TEST(ShippedPiece, FillsItsSegments)
{
    const PieceFigures f = measurePiece(shippedPiece());
    EXPECT_EQ(f.segments, 148);
    EXPECT_EQ(f.emptySegments, 0);
    EXPECT_EQ(f.fewestNotesInSegment, 2);
    EXPECT_EQ(f.mostNotesInSegment, 18);
    EXPECT_EQ(f.notesOnSegmentStart, 655);
    EXPECT_EQ(f.latestOffset, 1680);
    EXPECT_EQ(f.latestEndInSegment, 3772);

    // Variant 14 of "C" and variant 3 of "Cph", counted among the segments bearing them.
    std::map<std::string, std::vector<int>> notesByLabel;
    for (const SegmentFigures& s : shippedSegments())
        notesByLabel[s.label].push_back(s.notes);
    // Index 14 is the fifteenth of the 16 segments labelled C, in piece order.
    ASSERT_EQ(notesByLabel["C"].size(), 16u);
    EXPECT_EQ(notesByLabel["C"][14], 12);
    ASSERT_EQ(notesByLabel["Cph"].size(), 6u);
    EXPECT_EQ(notesByLabel["Cph"][3], 11);
}

// Each segment needs at least three fifths of its notes on its label's chord, none outside the
// scale, and the pitch class of its lowest note at the start equal to the label's bass; the whole
// piece needs four fifths.
TEST(ShippedPiece, EverySegmentSoundsItsLabelsChord)
{
    int chordTones = 0, notes = 0;
    for (const SegmentFigures& s : shippedSegments())
    {
        ASSERT_TRUE(s.knownLabel) << "segment " << s.index << " \"" << s.label << "\"";
        // Kept in integers: 18 notes need at least 11 chord tones, since 5 × 11 = 55 ≥ 54 while 5
        // × 10 = 50 < 54.
        EXPECT_GE(5 * s.chordTones, 3 * s.notes) << "segment " << s.index << " " << s.label;
        EXPECT_EQ(s.outsideScale, 0) << "segment " << s.index << " " << s.label;
        ASSERT_TRUE(s.lowestAtStart.has_value()) << "segment " << s.index;
        EXPECT_EQ(*s.lowestAtStart % 12, s.expectedBass) << "segment " << s.index << " " << s.label;
        chordTones += s.chordTones;
        notes += s.notes;
    }
    EXPECT_GE(5 * chordTones, 4 * notes) << chordTones << " of " << notes;
}

// Groups notes by the half-bar their onset falls in, keyed within it by offset, pitch, velocity
// and duration (-1 for a note without an end), and fails when a half-bar's list, in the same
// order, was already seen.
TEST(ShippedPiece, NoTwoSegmentsAreAlike)
{
    using NoteKey = std::tuple<int64_t, int, int, int64_t>; // offset, pitch, velocity, duration
    std::set<std::vector<NoteKey>> seen;
    std::map<int64_t, std::vector<NoteKey>> bySegment;
    for (const PairedNote& n : pairNotes(shippedPiece().events))
        bySegment[n.onTick / FIGURES_SEGMENT_TICKS].push_back(
            {n.onTick % FIGURES_SEGMENT_TICKS, n.pitch, n.velocity, n.duration().value_or(-1)});
    for (const auto& [segment, notes] : bySegment)
        EXPECT_TRUE(seen.insert(notes).second) << "segment " << segment << " repeats another";
}

// 148 labels with 68 distinct ones, each known to the harmony table at offset 0, while lowercase
// "c" is not.
TEST(HarmonyTable, KnowsEveryShippedLabel)
{
    std::set<std::string> distinct(shippedLabels().begin(), shippedLabels().end());
    EXPECT_EQ(shippedLabels().size(), 148u);
    EXPECT_EQ(distinct.size(), 68u);
    for (const std::string& label : distinct)
        EXPECT_TRUE(chordOfLabel(label, 0).has_value()) << label;
    EXPECT_FALSE(chordOfLabel("c", 0).has_value());
}

// The offset counts ticks into the half-bar: CtoDm keeps root C through 959 and takes root D from
// 960, beat two, and CG moves to G with a seventh at 960.
TEST(HarmonyTable, ChangesChordOnBeatTwo)
{
    const struct
    {
        const char* label;
        int offset;
        int root;
        bool hasSeventh; // a tone a minor or major seventh above the root
    } cases[] = {
        {"CtoDm", 959, 0, false}, {"CtoDm", 960, 2, false}, {"CG", 0, 0, false},
        {"CG", 960, 7, true},     {"Gp7h", 0, 7, true},     {"Fhm", 1919, 5, false},
        {"G#xh", 0, 8, false},    {"Bx", 0, 11, true},      {"Cxv", 0, 0, true},
    };
    for (const auto& c : cases)
    {
        const auto chord = chordOfLabel(c.label, c.offset);
        ASSERT_TRUE(chord.has_value()) << c.label;
        EXPECT_EQ(chord->root, c.root) << c.label << " at " << c.offset;
        const bool seventh = chord->contains(c.root + 10) || chord->contains(c.root + 11);
        EXPECT_EQ(seventh, c.hasSeventh) << c.label << " at " << c.offset;
    }
    EXPECT_TRUE(chordOfLabel("Fhm", 1919)->contains(8)); // A flat on beat two
    EXPECT_FALSE(chordOfLabel("Fhm", 0)->contains(8));
    // The bass pitch class follows the second chord for CG (G, 7) but the first for CtoDm (C, 0).
    EXPECT_EQ(bassPitchClassOfLabel("CG"), 7);
    EXPECT_EQ(bassPitchClassOfLabel("CtoDm"), 0);
}
