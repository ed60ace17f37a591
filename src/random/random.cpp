// The source's draws are defined in random.h, so that the stages' draws compile inline.
#include "random.h"
