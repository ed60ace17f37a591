#pragma once

#include <cassert>
#include <cstdint>
#include <functional>

// A run's pseudo-random source. Its arithmetic and the order in which the stages draw from
// it are what make a seed reproduce a file byte for byte, so nothing else in a run may
// produce chance. It is a plain value: two runs in one process each own theirs, and a copy
// resumes exactly where the original stood.

// Largest value next() returns.
constexpr int RANDOM_MAX = 32767;

// Test hook: when set, called after every draw with the modulus (0 for a bare next() call)
// and the value handed to the caller.
using DrawObserver = std::function<void(int modulus, int value)>;

struct RandomSource
{
    // Before any seeding the state is 1; a run always seeds before its first draw.
    std::uint32_t state = 1;
    DrawObserver observer;

    // Advances the state and returns the next result, 0..RANDOM_MAX.
    int next()
    {
        const int result = step();
        if (observer)
            observer(0, result);
        return result;
    }

    // The only form in which the stages use chance: the next result modulo `m` (m >= 1),
    // giving 0..m-1. A draw modulo 1 still advances the state.
    int drawModulo(int m)
    {
        assert(m >= 1);
        const int value = step() % m;
        if (observer)
            observer(m, value);
        return value;
    }

  private:
    // Defined here, with the draws, so that the walk's many draws compile inline.
    int step()
    {
        // Unsigned arithmetic wraps modulo 2^32, which is the generator's definition.
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};

// A source whose state is `seed`; seeding draws nothing.
inline RandomSource seededRandom(std::uint32_t seed)
{
    return RandomSource{seed, {}};
}
