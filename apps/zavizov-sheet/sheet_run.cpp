#include "sheet_run.h"

#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "harmony/chord_labels.h"
#include "output/midi_output.h"
#include "run/own_piece.h"
#include "run/run.h"

#include <algorithm>
#include <array>

namespace
{
void recordSegment(RunGrid& grid, int transposition, std::int32_t segmentStart,
                   const QString& label, int index, const Variant& variant)
{
    const int segment = static_cast<int>(grid.segments.size());
    grid.segments.push_back({segmentStart, harmonyOfLabel(label), index});
    for (const NoteRecord& note : variant)
        grid.notes.push_back({segmentStart + note.offset,
                              static_cast<int>((static_cast<unsigned>(note.pitch) +
                                                static_cast<unsigned>(transposition)) &
                                               0x7Fu),
                              note.duration, std::min(note.velocity & 0xFF, 127), segment});
}
} // namespace

std::optional<Corpus> builtInCorpus()
{
    Corpus builtIn;
    if (loadEmbeddedCorpus(builtIn))
        return std::nullopt;
    return builtIn;
}

std::optional<RunGrid> walkRun(std::int32_t Nbeats, std::uint32_t seed, const OwnPiece* own,
                               const RunChoices& choices)
{
    Corpus builtIn;
    if (own == nullptr && loadEmbeddedCorpus(builtIn))
        return std::nullopt;
    RunGrid grid;
    const Corpus& corpus = own != nullptr ? static_cast<const Corpus&>(*own) : builtIn;
    Generator generator = makeGenerator(corpus, seed, choices);
    grid.transposition = generator.transposition;
    generator.segmentObserver =
        [&grid](std::int32_t segmentStart, const QString& label, int index, const Variant& variant)
    { recordSegment(grid, grid.transposition, segmentStart, label, index, variant); };
    grid.performed = runToSequence(generator, Nbeats, choices);
    for (const juce::MidiMessageSequence::MidiEventHolder* event : grid.performed)
        if (event->message.isTempoMetaEvent())
            grid.microsPerQuarter =
                static_cast<int>(event->message.getTempoSecondsPerQuarterNote() * 1e6 + 0.5);
    // What both programs do to the sequence before writing it.
    updateMatchedPairs(grid.performed);
    return grid;
}

int pieceKeyFifths(const OwnPiece& own)
{
    QList<PieceNote> notes;
    for (const juce::MidiMessageSequence::MidiEventHolder* event : own.referenceSequence)
        if (event->message.isNoteOn() && event->noteOffObject != nullptr)
        {
            const auto start = static_cast<std::int64_t>(event->message.getTimeStamp());
            const auto end = std::max(
                start + 1, static_cast<std::int64_t>(event->noteOffObject->message.getTimeStamp()));
            notes.append(
                {start, end, end, event->message.getNoteNumber(), event->message.getVelocity()});
        }
    const PieceKey key = estimateKey(notes);
    const int major = (key.tonic + (key.minor ? 3 : 0)) % 12;
    // Fifths of each major tonic by pitch class: flats for Db, Eb, F, Ab and Bb.
    constexpr std::array<int, 12> FIFTHS = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
    return FIFTHS[static_cast<size_t>(major)];
}
