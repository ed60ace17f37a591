/*
 * Drives one generator run in the draw order that run.h sets out. openRun seeds the source, draws
 * the transposition and installs the corpus. runStepsToSequence then draws the tempo, starts the
 * walk and collects it into a MIDI sequence. runToStream instead hands out the started walk as a
 * stream that owns its generator. Both paths apply chooseWalk only after the walk has started, so
 * the form's planning draws follow the walk's two starting draws.
 */
#include "run.h"

#include "generate/segment_renderer.h"
#include "output/midi_output.h"

namespace
{
// The program's own choices and form put on a walk that has made its two starting draws
// and no step yet.
void chooseWalk(EventStream& stream, std::int64_t stepCount, const RunChoices& choices)
{
    stream.walk.choices = choices.walk;
    // A form is planned only for a known length, so an endless stream keeps the plain walk with
    // the program's choices.
    if (choices.form != nullptr && stepCount != ENDLESS_STEPS)
        shapeWalk(*choices.form, stepCount, stream.walk, choices.walk);
}
} // namespace

void openRun(Generator& generator, const Corpus& corpus, std::uint32_t seed,
             const RunChoices& choices)
{
    generator.random.state = seed;
    // Drawn even when a transposition is chosen, so that every later draw keeps its place in the
    // seed's sequence.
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
    return runStepsToSequence(generator, walkStepCount(Nbeats), choices);
}

juce::MidiMessageSequence runStepsToSequence(Generator& generator, std::int32_t stepCount,
                                             const RunChoices& choices)
{
    // The tempo is drawn even when choices.tempo replaces it, so that the walk's draws stay the
    // seed's.
    const int tempo = drawTempo(generator);
    juce::MidiMessageSequence sequence = createOutputSequence(choices.tempo.value_or(tempo));
    if (choices.openingEvents)
        choices.openingEvents(sequence);
    std::optional<EventStream> stream = startWalkStream(generator, stepCount);
    // When no walk starts, the sequence still holds its tempo and any opening events.
    if (!stream)
        return sequence;
    chooseWalk(*stream, stepCount, choices);
    collectStream(*stream, sequence);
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
    // Kept on the heap so that the generator's address, on which the stream was started, stays the
    // same once the stream takes ownership below.
    auto generator = std::make_unique<Generator>(makeGenerator(corpus, seed, choices));
    std::optional<EventStream> stream = startEventStream(*generator, stepCount);
    if (!stream)
        return std::nullopt;
    stream->generator = std::move(generator);
    if (choices.tempo)
        stream->tempo = *choices.tempo;
    chooseWalk(*stream, stepCount, choices);
    return stream;
}
