#include "random.h"

#include <cassert>

namespace
{
// Before any seeding the state is 1; the run always seeds before its first draw.
std::uint32_t state = 1;
DrawObserver drawObserver = nullptr;

int step()
{
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's definition.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}
} // namespace

void seedRandom(std::uint32_t seed)
{
    state = seed;
}

std::uint32_t randomState()
{
    return state;
}

int nextRandom()
{
    const int result = step();
    if (drawObserver != nullptr)
        drawObserver(0, result);
    return result;
}

int drawModulo(int m)
{
    assert(m >= 1);
    const int value = step() % m;
    if (drawObserver != nullptr)
        drawObserver(m, value);
    return value;
}

void setDrawObserver(DrawObserver observer)
{
    drawObserver = observer;
}
