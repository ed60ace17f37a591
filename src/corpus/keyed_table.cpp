/*
 * Advances the new-key counter, at times replacing it with a draw.
 */
#include "keyed_table.h"

void countNewKey(std::uint32_t& newKeyCounter, RandomSource& random)
{
    constexpr int MAX_GROUPS = 11;
    int groups = 0;
    // Counter 63 gives two groups; 511 gives three.
    while (groups < MAX_GROUPS && ((newKeyCounter >> (3 * groups)) & 7u) == 7u)
        ++groups;
    ++newKeyCounter;
    if (groups == 3)
        newKeyCounter = static_cast<std::uint32_t>(random.next());
}
