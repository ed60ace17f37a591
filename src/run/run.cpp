#include "run.h"

#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "random/random.h"

namespace
{
// The draws before the tempo's: seed, transposition, the tables' own.
void openRun(const Corpus& corpus, std::uint32_t seed, const RunChoices& choices)
{
    seedRandom(seed);
    drawTransposition();
    if (choices.transposition)
        transposition = *choices.transposition;
    installCorpus(corpus);
}

FormSource formSourceOf(const Corpus& corpus)
{
    return {corpus.labels, {corpus.tonic, corpus.minor}, &corpus.referenceSequence};
}

// runProgressionWalk with the walk shaped by `formed` between its start and its first step.
void runFormedWalk(const Corpus& corpus, std::int32_t Nbeats, juce::MidiMessageSequence& sequence,
                   const WalkChoices* walk, FormedRun& formed)
{
    std::optional<WalkState> state = startProgressionWalk();
    if (!state)
        return;
    state->choices = walk;
    const std::int32_t stepCount = walkStepCount(Nbeats);
    shapeWalk(formed, formSourceOf(corpus), stepCount, *state, walk);
    for (std::int32_t step = 0; step < stepCount; ++step)
        if (!takeWalkStep(*state, sequence))
            return;
}
} // namespace

juce::MidiMessageSequence runToSequence(const Corpus& corpus, std::uint32_t seed,
                                        std::int32_t Nbeats, const RunChoices& choices)
{
    openRun(corpus, seed, choices);
    juce::MidiMessageSequence sequence = createOutputSequence();
    if (choices.tempo)
        sequence.getEventPointer(0)->message = juce::MidiMessage::tempoMetaEvent(*choices.tempo);
    if (choices.openingEvents)
        choices.openingEvents(sequence);
    if (choices.form != nullptr)
        runFormedWalk(corpus, Nbeats, sequence, choices.walk, *choices.form);
    else
        runProgressionWalk(Nbeats, sequence, choices.walk);
    return sequence;
}

std::optional<EventStream> runToStream(const Corpus& corpus, std::uint32_t seed,
                                       std::int64_t stepCount, const RunChoices& choices)
{
    openRun(corpus, seed, choices);
    std::optional<EventStream> stream = startEventStream(stepCount);
    if (stream && choices.tempo)
        stream->tempo = *choices.tempo;
    if (stream)
        stream->walk.choices = choices.walk;
    if (stream && choices.form != nullptr && stepCount != ENDLESS_STEPS)
        shapeWalk(*choices.form, formSourceOf(corpus), stepCount, stream->walk, choices.walk);
    return stream;
}
