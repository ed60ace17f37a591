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
    const int eventCount = parseReferencePiece(piece, sequence);
    return findCorpusProblem(eventCount, sequence, parseLabelText(labelText));
}
} // namespace

TEST(CorpusCheck, NamesTheFirstProblemAndWhereItLies)
{
    const QByteArray fourSegments = pieceWithNotesAt({0, 1920, 3840, 5760});
    const struct
    {
        const char* name;
        QByteArray piece;
        QByteArray labelText;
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
         midiFile({timedTrack({{0, bytes({0xB0, 0x40, 0x7F})}, {10, bytes({0x90, 0x3C, 0x00})}})}),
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
        {"note problems come before label problems", pieceWithNotesAt({0, 3840}), "D E C F",
         "Error: the reference piece has no note-on in segment 1 (label \"E\", ticks 1920 to "
         "3839), though a later segment has one at tick 3840."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(problemOf(c.piece, c.labelText), c.problem);
    }
}
