#pragma once

#include <cstdint>

// The longest run the program accepts: with the embedded piece, every segment start and
// note time of a longer run would no longer fit the output's signed 32-bit ticks. Worked
// out at build time from how far the piece's notes reach past their segment's start.
extern const std::int32_t MAX_NBEATS;

// The length of a run given none, for zavizov and every companion: 200 segments, 400
// quarter notes.
constexpr std::int32_t DEFAULT_NBEATS = 100;
