#pragma once

#include "score/seam_report.h"

#include <cstdint>
#include <vector>

// The half-bars of the piece in `bytes` as zavizov-remix reads it: the parts it takes by
// default, cut by its meter (1920 ticks a segment), each note sounding for its key
// duration as written. Empty when the remix cannot read the piece.
std::vector<HalfBar> remixHalfBarsOfFile(const std::vector<uint8_t>& bytes);
