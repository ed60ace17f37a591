#pragma once

#include <cstdint>

// The run's single pseudo-random generator. Its arithmetic and the order in which the
// stages draw from it are what make a seed reproduce a file byte for byte, so nothing
// else in the program may produce chance.

// Largest value nextRandom() returns.
constexpr int RANDOM_MAX = 32767;

// Sets the generator state to `seed`; draws nothing.
void seedRandom(std::uint32_t seed);

// The generator's state, for a caller that must set the generator aside and resume it
// later with seedRandom(state): two pieces made in turn by one process each keep their own.
std::uint32_t randomState();

// Advances the state and returns the next result, 0..RANDOM_MAX.
int nextRandom();

// The only form in which the stages use chance: the next result modulo `m` (m >= 1),
// giving 0..m-1. A draw modulo 1 still advances the state.
int drawModulo(int m);

// Test hook: when set, called after every draw with the modulus (0 for a bare
// nextRandom() call) and the value handed to the caller.
using DrawObserver = void (*)(int modulus, int value);
void setDrawObserver(DrawObserver observer);
