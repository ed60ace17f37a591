/*
 * The inline mid() in this header adds 1 to low(), giving 2.
 */
#pragma once

#include "low/low.h"

inline int mid()
{
    return low() + 1;
}
