/*
 * Defines the longest accepted run from the build-time EMBEDDED_MAX_NBEATS.
 */
#include "embedded_corpus.h"

#include "corpus_limits.h"

const std::int32_t MAX_NBEATS = EMBEDDED_MAX_NBEATS;
