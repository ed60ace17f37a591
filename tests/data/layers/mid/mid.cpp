/*
 * Returns the inline mid() from its header, which reaches low() through it.
 */
#include "mid/mid.h"

int midAgain()
{
    return mid();
}
