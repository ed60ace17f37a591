#pragma once

#include <cstdint>

// Default length: 200 segments, 400 quarter notes.
constexpr std::int32_t DEFAULT_NBEATS = 100;

// The whole run: arguments `outfile.mid [Nbeats] [randomSeed]`, messages on standard
// output. Returns the exit status, 0 when the file was written and -1 otherwise.
int runZavizov(int argc, char** argv);
