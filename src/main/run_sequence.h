#pragma once

#include "corpus/embedded_corpus.h"

#include <cstdint>

// The whole run: arguments `outfile.mid [Nbeats] [randomSeed]`, messages on standard
// output. Returns the exit status, 0 when the file was written and -1 otherwise.
int runZavizov(int argc, char** argv);
