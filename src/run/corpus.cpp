/*
 * Empties the generator's two tables, takes the corpus's labels, then rebuilds segments before
 * transitions.
 */
#include "corpus.h"

void installCorpus(Generator& generator, const Corpus& corpus)
{
    generator.segments = {};
    generator.transitions = {};
    generator.labels = corpus.labels;
    generator.fallbackLabel = corpus.fallbackLabel;
    // Both builds draw from generator.random, so swapping them would change every draw that
    // follows.
    buildSegmentTable(generator.segments, generator.random, corpus.referenceSequence,
                      generator.labels);
    buildTransitionTable(generator.transitions, generator.random, generator.labels);
}
