#include "corpus.h"

#include "corpus/corpus_check.h"
#include "corpus/embedded_corpus.h"
#include "corpus/reference_assets.h"

// Apart from installCorpus: only a program that carries the built-in pair (and so links
// its assets) pulls this in.
std::optional<QString> loadEmbeddedCorpus(Corpus& corpus)
{
    corpus.referenceSequence.clear();
    const int eventCount = loadReferencePiece(corpus.referenceSequence);
    corpus.labels = loadLabelList();
    if (auto problem = findCorpusProblem(eventCount, corpus.referenceSequence, corpus.labels))
        return problem;
    corpus.longestRun = MAX_NBEATS;
    return std::nullopt;
}
