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
    runProgressionWalk(generator, Nbeats, sequence, choices.walk);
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
    return stream;
}
