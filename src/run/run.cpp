#include "run.h"

#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"

void openRun(Generator& generator, const Corpus& corpus, std::uint32_t seed,
             const RunChoices& choices)
{
    generator.random.state = seed;
    drawTransposition(generator);
    if (choices.transposition)
        generator.transposition = *choices.transposition;
    installCorpus(generator, corpus);
    if (choices.form != nullptr)
        choices.form->source = {
            corpus.labels, {corpus.tonic, corpus.minor}, &corpus.referenceSequence};
}

Generator makeGenerator(const Corpus& corpus, std::uint32_t seed, const RunChoices& choices)
{
    Generator generator;
    generator.random.observer = choices.drawObserver;
    openRun(generator, corpus, seed, choices);
    return generator;
}

juce::MidiMessageSequence runToSequence(Generator& generator, std::int32_t Nbeats,
                                        const RunChoices& choices)
{
    juce::MidiMessageSequence sequence = createOutputSequence(drawTempo(generator));
    if (choices.tempo)
        sequence.getEventPointer(0)->message = juce::MidiMessage::tempoMetaEvent(*choices.tempo);
    if (choices.openingEvents)
        choices.openingEvents(sequence);
    if (choices.form == nullptr)
    {
        runProgressionWalk(generator, Nbeats, sequence, choices.walk);
        return sequence;
    }
    // runProgressionWalk with the walk shaped between its start and its first step.
    std::optional<WalkState> state = startProgressionWalk(generator);
    if (!state)
        return sequence;
    state->choices = choices.walk;
    const std::int32_t stepCount = walkStepCount(Nbeats);
    shapeWalk(*choices.form, stepCount, *state, choices.walk);
    for (std::int32_t step = 0; step < stepCount; ++step)
        if (!takeWalkStep(*state, sequence))
            break;
    return sequence;
}

juce::MidiMessageSequence runToSequence(const Corpus& corpus, std::uint32_t seed,
                                        std::int32_t Nbeats, const RunChoices& choices)
{
    Generator generator = makeGenerator(corpus, seed, choices);
    return runToSequence(generator, Nbeats, choices);
}

std::optional<EventStream> runToStream(const Corpus& corpus, std::uint32_t seed,
                                       std::int64_t stepCount, const RunChoices& choices)
{
    auto generator = std::make_unique<Generator>(makeGenerator(corpus, seed, choices));
    std::optional<EventStream> stream = startEventStream(*generator, stepCount);
    if (!stream)
        return std::nullopt;
    stream->generator = std::move(generator);
    if (choices.tempo)
        stream->tempo = *choices.tempo;
    stream->walk.choices = choices.walk;
    if (choices.form != nullptr && stepCount != ENDLESS_STEPS)
        shapeWalk(*choices.form, stepCount, stream->walk, choices.walk);
    return stream;
}
