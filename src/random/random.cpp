#include "random.h"

#include <cassert>

namespace
{
int step(std::uint32_t& state)
{
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's definition.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}
} // namespace

int RandomSource::next()
{
    const int result = step(state);
    if (observer)
        observer(0, result);
    return result;
}

int RandomSource::drawModulo(int m)
{
    assert(m >= 1);
    const int value = step(state) % m;
    if (observer)
        observer(m, value);
    return value;
}
