/*
 * Defines stray(), which returns low()'s value by including the low layer directly.
 */
#include "stray/stray.h"

#include "low/low.h"

int stray()
{
    return low();
}
