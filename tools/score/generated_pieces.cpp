#include "score/generated_pieces.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "random/random.h"

namespace
{
// The run's transposition: a draw over 12 values giving -4..+7 semitones.
constexpr int transpositionChoices = 12;
constexpr int lowestTransposition = -4;

QByteArray byteArray(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}
} // namespace

std::optional<std::vector<uint8_t>> generatePiece(const std::vector<uint8_t>& referenceBytes,
                                                  const std::vector<uint8_t>& labelBytes,
                                                  int32_t nbeats, uint32_t seed)
{
    seedRandom(seed);
    transposition = drawModulo(transpositionChoices) + lowestTransposition;
    juce::MidiMessageSequence referenceSequence;
    const int eventCount = parseReferencePiece(byteArray(referenceBytes), referenceSequence);
    labelList = parseLabelText(byteArray(labelBytes));
    if (findCorpusProblem(eventCount, referenceSequence, labelList))
        return std::nullopt;
    segmentTable = {};
    transitionTable = {};
    buildSegmentTable(referenceSequence, labelList);
    buildTransitionTable(labelList);
    juce::MidiMessageSequence output = createOutputSequence();
    runProgressionWalk(nbeats, output);
    updateMatchedPairs(output);
    const QByteArray image = serialiseMidiFile(output);
    return std::vector<uint8_t>(image.begin(), image.end());
}
