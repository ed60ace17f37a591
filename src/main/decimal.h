#pragma once

#include <cstdint>

// Converts a command-line number: skips leading space, tab, LF, VT, FF and CR, takes at
// most one sign, then decimal digits up to the first other character. No digit gives 0;
// values beyond the signed 32-bit range saturate. No text is ever rejected.
std::int32_t parseDecimal(const char* text);
