#pragma once

#include <cstdint>

// Longest run the program accepts: with the embedded piece, every segment start and event
// time of a longer run would no longer fit the output's signed 32-bit ticks.
constexpr std::int32_t MAX_NBEATS = 559240;

// Default length: 200 segments, 400 quarter notes.
constexpr std::int32_t DEFAULT_NBEATS = 100;

// The whole run: arguments `outfile.mid [Nbeats] [randomSeed]`, messages on standard
// output. Returns the exit status, 0 when the file was written and -1 otherwise.
int runZavizov(int argc, char** argv);
