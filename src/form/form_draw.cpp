#include "form_draw.h"

#include "random/random.h"

double drawFormFraction()
{
    constexpr int HALF = RANDOM_MAX + 1;
    const int high = drawModulo(HALF);
    const int low = drawModulo(HALF);
    return (static_cast<double>(high) * HALF + low) / (static_cast<double>(HALF) * HALF);
}
