/*
 * Joins two draws of the run's source, high then low, into one fraction.
 */
#include "form_draw.h"

double drawFormFraction(RandomSource& random)
{
    constexpr int HALF = RANDOM_MAX + 1;
    const int high = random.drawModulo(HALF);
    const int low = random.drawModulo(HALF);
    return (static_cast<double>(high) * HALF + low) / (static_cast<double>(HALF) * HALF);
}
