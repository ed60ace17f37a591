#include "score/generated_pieces.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "output/midi_output.h"
#include "run/run.h"

namespace
{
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
    Corpus corpus;
    const int eventCount = parseReferencePiece(byteArray(referenceBytes), corpus.referenceSequence);
    corpus.labels = parseLabelText(byteArray(labelBytes));
    if (findCorpusProblem(eventCount, corpus.referenceSequence, corpus.labels))
        return std::nullopt;
    juce::MidiMessageSequence output = runToSequence(corpus, seed, nbeats);
    updateMatchedPairs(output);
    const QByteArray image = serialiseMidiFile(output);
    return std::vector<uint8_t>(image.begin(), image.end());
}
