#include "corpus.h"

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"

void installCorpus(const Corpus& corpus)
{
    // Whatever an earlier run of the same process installed goes: a run's tables are its
    // corpus's alone, as in a program that makes one run.
    segmentTable = {};
    transitionTable = {};
    labelList = corpus.labels;
    fallbackLabel = corpus.fallbackLabel;
    buildSegmentTable(corpus.referenceSequence, labelList);
    buildTransitionTable(labelList);
}
