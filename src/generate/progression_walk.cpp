#include "progression_walk.h"
#include "random/random.h"
// Placeholder until the walk lands: the two starting-label draws of every run.
void runProgressionWalk(std::int32_t, juce::MidiMessageSequence&)
{
    drawModulo(148);
    drawModulo(148);
}
