#include "score/generated_pieces.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "output/midi_output.h"
#include "perform/performed_sequence.h"
#include "run/run.h"

namespace
{
QByteArray byteArray(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

std::optional<juce::MidiMessageSequence> runOf(const std::vector<uint8_t>& referenceBytes,
                                               const std::vector<uint8_t>& labelBytes,
                                               int32_t nbeats, uint32_t seed)
{
    Corpus corpus;
    const int eventCount = parseReferencePiece(byteArray(referenceBytes), corpus.referenceSequence);
    corpus.labels = parseLabelText(byteArray(labelBytes));
    if (findCorpusProblem(eventCount, corpus.referenceSequence, corpus.labels))
        return std::nullopt;
    juce::MidiMessageSequence output = runToSequence(corpus, seed, nbeats);
    updateMatchedPairs(output);
    return output;
}
} // namespace

std::optional<std::vector<uint8_t>> generatePiece(const std::vector<uint8_t>& referenceBytes,
                                                  const std::vector<uint8_t>& labelBytes,
                                                  int32_t nbeats, uint32_t seed)
{
    const auto run = runOf(referenceBytes, labelBytes, nbeats, seed);
    if (!run)
        return std::nullopt;
    const QByteArray image = serialiseMidiFile(*run);
    return std::vector<uint8_t>(image.begin(), image.end());
}

std::optional<std::vector<uint8_t>>
generatePerformedPiece(const std::vector<uint8_t>& referenceBytes,
                       const std::vector<uint8_t>& labelBytes, int32_t nbeats, uint32_t seed)
{
    const auto run = runOf(referenceBytes, labelBytes, nbeats, seed);
    if (!run)
        return std::nullopt;
    PerformSettings settings;
    settings.seed = seed;
    const QByteArray image = serialiseMidiFile(performRun(*run, settings));
    return std::vector<uint8_t>(image.begin(), image.end());
}
