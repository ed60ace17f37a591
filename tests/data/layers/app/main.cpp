/*
 * Exits 0 only when top() gives 3 (mid's 2 plus low's 1).
 */
#include "top/top.h"

int main()
{
    return top() == 3 ? 0 : 1;
}
