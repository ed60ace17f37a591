#include "sheet_run.h"

#include "generate/generator.h"
#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "harmony/chord_labels.h"
#include "output/midi_output.h"
#include "piece/remix_choices.h"
#include "run/own_piece.h"
#include "run/remix_run.h"
#include "run/run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace
{
// How far a rendered note-on may lie after its note's place: the renderer's jitter.
constexpr double MOST_JITTER = JITTER_CHOICES - 1 + 1e-6;

// The variant of `variants` that `rendered` (each note's note-on, then its note-off, in the
// variant's order) plays at `start`, or -1 when none does.
int variantPlayed(const QList<Variant>& variants, const std::vector<RenderedMessage>& rendered,
                  double start, int transposition)
{
    for (qsizetype index = 0; index < variants.size(); ++index)
    {
        const Variant& variant = variants[index];
        if (2 * static_cast<std::size_t>(variant.size()) != rendered.size())
            continue;
        bool plays = true;
        for (qsizetype i = 0; i < variant.size() && plays; ++i)
        {
            const RenderedMessage& on = rendered[2 * static_cast<std::size_t>(i)];
            const RenderedMessage& off = rendered[2 * static_cast<std::size_t>(i) + 1];
            const double jitter = on.time - (start + variant[i].offset);
            plays = on.bytes[1] == ((variant[i].pitch + transposition) & 0x7F) && jitter > -1e-6 &&
                    jitter < MOST_JITTER &&
                    std::abs(off.time - on.time - variant[i].duration) < 1e-6;
        }
        if (plays)
            return static_cast<int>(index);
    }
    return -1;
}

// The walk's choices, the plain draws or a remix's own, made as they would be and written
// down in `grid` on the way: each step's label, variant and notes on the grid.
std::unique_ptr<WalkChoices> recordingChoices(const WalkChoices* inner, RunGrid& grid)
{
    auto label = std::make_shared<QString>();
    auto choices = std::make_unique<WalkChoices>();
    choices->nextLabel = [inner, label](const WalkState& state, const std::vector<int>& followers)
    {
        // The step that asks for the next label renders the older one.
        *label = state.keys.texts[state.older];
        return inner != nullptr && inner->nextLabel
                   ? inner->nextLabel(state, followers)
                   : followers[static_cast<size_t>(
                         drawIndex(state.generator(), static_cast<int>(followers.size())))];
    };
    choices->render = [inner, label, &grid](Generator& generator, std::int32_t segmentStart,
                                            const QList<Variant>& variants,
                                            std::vector<RenderedMessage>& rendered)
    {
        const std::size_t first = rendered.size();
        if (inner != nullptr && inner->render)
            inner->render(generator, segmentStart, variants, rendered);
        else
            renderVariantsTo(generator, segmentStart, variants,
                             [&rendered](const RenderedMessage& message)
                             { rendered.push_back(message); });
        const std::vector<RenderedMessage> played(rendered.begin() + static_cast<long>(first),
                                                  rendered.end());
        const auto start = static_cast<double>(segmentStart);
        const int index = variantPlayed(variants, played, start, generator.transposition);
        const int segment = static_cast<int>(grid.segments.size());
        grid.segments.push_back({segmentStart, harmonyOfLabel(*label), index});
        if (index < 0)
            return;
        const Variant& variant = variants[index];
        for (qsizetype i = 0; i < variant.size(); ++i)
            grid.notes.push_back(
                {start + variant[i].offset, played[2 * static_cast<std::size_t>(i)].bytes[1],
                 variant[i].duration, played[2 * static_cast<std::size_t>(i)].bytes[2], segment});
    };
    return choices;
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
                               const RunChoices& choices, const RemixWalk& remix)
{
    Corpus builtIn;
    if (own == nullptr && loadEmbeddedCorpus(builtIn))
        return std::nullopt;
    RunGrid grid;
    RunChoices run = choices;
    // What zavizov-remix makes of its options: its own choices unless plain, and the tempo
    // and meta events it writes. The seed's tempo draw is made all the same.
    const std::unique_ptr<WalkChoices> remixChoices =
        own != nullptr && !remix.plain ? makeRemixChoices(own->choiceSource) : nullptr;
    const std::unique_ptr<WalkChoices> recording = recordingChoices(remixChoices.get(), grid);
    run.walk = recording.get();
    const Corpus& corpus = own != nullptr ? static_cast<const Corpus&>(*own) : builtIn;
    Generator generator = makeGenerator(corpus, seed, run);
    grid.transposition = generator.transposition;
    // The walk's own steps come through the recording choices; a form's held last chord,
    // played in place of a variant, is told to the observer alone.
    generator.segmentObserver = [&grid, &generator](std::int32_t segmentStart, const QString& label,
                                                    int index, const Variant& variant)
    {
        if (index >= 0)
            return;
        const int segment = static_cast<int>(grid.segments.size());
        grid.segments.push_back({segmentStart, label, -1});
        for (const NoteRecord& note : variant)
            grid.notes.push_back({static_cast<double>(segmentStart) + note.offset,
                                  (note.pitch + generator.transposition) & 0x7F, note.duration,
                                  std::clamp(note.velocity & 0xFF, 1, 127), segment});
    };
    if (own != nullptr && (!remix.plain || remix.microsPerQuarter))
        run.openingEvents = [own, &remix, &generator](juce::MidiMessageSequence& sequence)
        {
            writePieceMeta(*own, remix.plain,
                           remix.microsPerQuarter.value_or(own->microsecondsPerQuarter),
                           generator.transposition, sequence);
        };
    // A remix counts its length in bars of its piece's meter, as zavizov-remix does.
    grid.performed =
        own != nullptr
            ? runStepsToSequence(generator, static_cast<std::int32_t>(remixStepCount(*own, Nbeats)),
                                 run)
            : runToSequence(generator, Nbeats, run);
    // Under a form the walk follows its plan without asking the recording for a label, so the
    // plan names each half-bar: half-bar i plays the plan's label i.
    if (run.form != nullptr)
        for (std::size_t i = 0;
             i < grid.segments.size() && i < static_cast<std::size_t>(run.form->plan.labels.size());
             ++i)
            grid.segments[i].label =
                harmonyOfLabel(run.form->plan.labels[static_cast<qsizetype>(i)]);
    if (own != nullptr)
    {
        grid.remix = true;
        grid.quarterTicks = own->quarterTicks;
        grid.sourceKey = own->keySignature;
        if (!remix.plain)
        {
            grid.meterNumerator = own->meter.numerator;
            grid.meterDenominator = own->meter.denominator;
        }
    }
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
