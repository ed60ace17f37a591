/*
 * Defines low(), which returns 1; it includes only its own header.
 */
#include "low.h"

int low()
{
    return 1;
}
