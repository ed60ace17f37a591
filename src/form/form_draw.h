#pragma once

#include "random/random.h"

// The form's one source of chance, so that where its draws come from is decided here alone:
// a fraction in [0, 1) made of two draws of the run's source (30 bits).
double drawFormFraction(RandomSource& random);
