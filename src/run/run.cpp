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
    return stream;
}
