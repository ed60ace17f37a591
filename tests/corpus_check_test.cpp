/*
 * Tests findCorpusProblem by way of problemOf, which reads raw piece bytes and label text the same
 * way both are read elsewhere and hands the results to the check. The first test runs a table of
 * pieces and label texts, each with the exact message expected, or std::nullopt when the corpus is
 * usable. The messages show that each label covers 1920 ticks, so n labels cover ticks 0 to 1920n
 * - 1. The second test checks longestRunFor against notes that reach further and further past the
 * start of their segment.
 */
#include "corpus_fixtures.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"

#include <gtest/gtest.h>

#include <optional>

using namespace fixture;

namespace
{
std::optional<QString> problemOf(const QByteArray& piece, const QByteArray& labelText)
{
    juce::MidiMessageSequence sequence;
    // The count is passed on even when it is -1, so an unreadable piece reaches the check as it is
    // and gets the no-track message.
    const int eventCount = parseReferencePiece(piece, sequence);
    // Empty label text reads as one empty label, which is why the missing-label case reports
    // segments 0 to 0 (ticks 0 to 1919).
    return findCorpusProblem(eventCount, sequence, parseLabelText(labelText));
}
} // namespace

TEST(CorpusCheck, NamesTheFirstProblemAndWhereItLies)
{
    // Notes start at the first tick of segments 0 to 3. With the fixture's default length of 100
    // ticks, the last note ends at 5860.
    const QByteArray fourSegments = pieceWithNotesAt({0, 1920, 3840, 5760});
    // Each row names what findCorpusProblem must return. The last row would also break the
    // fallback rule, because "C" is the third of four labels, yet the empty segment is reported:
    // note problems come first.
    const struct
    {
        // Passed to SCOPED_TRACE, so a failure names the row.
        const char* name;
        QByteArray piece;
        QByteArray labelText;
        // std::nullopt means the check finds nothing wrong.
        std::optional<QString> problem;
    } cases[] = {
        {"usable", fourSegments, "C D C E", std::nullopt},
        {"unlabelled segments after the last note-on are fine", pieceWithNotesAt({0, 1900, 1920}),
         "C D C E F", std::nullopt},
        {"note-ons on the last labelled tick", pieceWithNotesAt({0, 1920, 3840, 5759}), "C C C",
         std::nullopt},
        {"no track", midiFile({}, 0, 0), "C D C E",
         "Error: the reference piece holds no readable track."},
        {"no note-on",
         midiFile({track({{0, bytes({0xB0, 0x40, 0x7F})}, {10, bytes({0x90, 0x3C, 0x00})}})}),
         "C D C E", "Error: the reference piece holds no note-on."},
        {"note-on past the labels", fourSegments, "C D C",
         "Error: the reference piece has a note-on at tick 5760, outside the labelled segments "
         "0 to 2 (ticks 0 to 5759)."},
        {"missing label text", fourSegments, "",
         "Error: the reference piece has a note-on at tick 1920, outside the labelled segments "
         "0 to 0 (ticks 0 to 1919)."},
        {"empty segment in the middle", pieceWithNotesAt({0, 1920, 5760}), "C D C E",
         "Error: the reference piece has no note-on in segment 2 (label \"C\", ticks 3840 to "
         "5759), though a later segment has one at tick 5760."},
        {"empty first segment", pieceWithNotesAt({1920}), "C D C E",
         "Error: the reference piece has no note-on in segment 0 (label \"C\", ticks 0 to "
         "1919), though a later segment has one at tick 1920."},
        {"fallback only among the last two labels", fourSegments, "D E C F",
         "Error: the fallback label \"C\" has no followers: it must stand among the first 2 "
         "of the 4 labels."},
        {"no fallback label", fourSegments, "c D E F",
         "Error: the fallback label \"C\" has no followers: it must stand among the first 2 "
         "of the 4 labels."},
        {"too few labels", pieceWithNotesAt({0, 1920}), "C C",
         "Error: the label text names 2 segments; at least 3 are needed so that the fallback "
         "label \"C\" has followers."},
        {"note number below 4",
         midiFile({track({{0, bytes({0x90, 3, 0x50})}, {100, bytes({0x90, 3, 0x00})}})}), "C D E",
         "Error: the reference piece has note number 3 at tick 0; note numbers must "
         "lie between 4 and 120 so that every transposition stays within 0 to 127."},
        {"note number above 120",
         midiFile({track({{0, bytes({0x90, 40, 0x50})},
                          {50, bytes({0x90, 121, 0x50})},
                          {100, bytes({0x80, 40, 0x00})},
                          {100, bytes({0x80, 121, 0x00})}})}),
         "C D E",
         "Error: the reference piece has note number 121 at tick 50; note numbers must "
         "lie between 4 and 120 so that every transposition stays within 0 to 127."},
        {"note never released",
         midiFile({track({{0, bytes({0x90, 40, 0x50})},
                          {10, bytes({0x90, 41, 0x50})},
                          {100, bytes({0x90, 40, 0x00})}})}),
         "C D E",
         "Error: the reference piece has a note-on of note 41 at tick 10 that is never "
         "released (no note-off and no new strike of that note follows it)."},
        {"note problems come before label problems", pieceWithNotesAt({0, 3840}), "D E C F",
         "Error: the reference piece has no note-on in segment 1 (label \"E\", ticks 1920 to "
         "3839), though a later segment has one at tick 3840."},
    };
    // A single loop covers every row, and SCOPED_TRACE tags each failure with the row's name.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both sides are std::optional<QString>, so an unexpected problem and a wrongly worded
        // message both fail here.
        EXPECT_EQ(problemOf(c.piece, c.labelText), c.problem);
    }
}

// Reach is the latest note end minus the start of that note's segment. Notes at 0 and 3518 lasting
// 2174 ticks end at 5692, which is 3772 past 1920. Up to a reach of 3918 the run stays 559240, and
// one tick more lowers it to 559239.
TEST(CorpusCheck, LongestRunKeepsEveryTickWithin32Bits)
{
    // The last walk step starts its segment at 1920 (2 Nbeats - 1); its latest note ends the
    // reach plus 49 ticks of jitter later, and that must stay below 2^31.
    const struct
    {
        const char* name;
        QByteArray piece;
        // The value longestRunFor must return for this piece.
        std::int32_t longestRun;
    } cases[] = {
        {"reach 3772, as far as a note of the shipped piece reaches",
         pieceWithNotesAt({0, 1920 + 1598}, 2174), 559240},
        {"short notes", pieceWithNotesAt({0, 1920}, 100), 559240},
        {"reach 3918, the most that still allows 559240", pieceWithNotesAt({0, 1920 + 1000}, 2918),
         559240},
        {"reach 3919, one tick too far for it", pieceWithNotesAt({0, 1920 + 1000}, 2919), 559239},
        {"a note far longer than a segment", pieceWithNotesAt({0}, 100000), 559214},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MidiMessageSequence sequence;
        // ASSERT_GT ends the row if the piece does not read, so longestRunFor only sees a parsed
        // sequence.
        ASSERT_GT(parseReferencePiece(c.piece, sequence), 0);
        const std::int32_t n = longestRunFor(sequence);
        EXPECT_EQ(n, c.longestRun);
    }
}
