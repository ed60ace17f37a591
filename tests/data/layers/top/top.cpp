/*
 * Sums mid() and low(), including both layers, so top() gives 3.
 */
#include "top/top.h"

#include "low/low.h"
#include "mid/mid.h"

int top()
{
    return mid() + low();
}
