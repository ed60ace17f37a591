#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Length of a default run of the program, in beats.
constexpr int32_t DEFAULT_RUN_BEATS = 100;

// The file the program writes for `nbeats` and `seed` when it carries `referenceBytes` and
// `labelBytes`: the program's own stages run in its order. Nothing when the pair fails the
// program's start-up check.
std::optional<std::vector<uint8_t>> generatePiece(const std::vector<uint8_t>& referenceBytes,
                                                  const std::vector<uint8_t>& labelBytes,
                                                  int32_t nbeats, uint32_t seed);
