// Links what the program links and exits at once: the floor a default run is measured
// against. Touching the generator and a JUCE object keeps both libraries in the image.
#include "random/random.h"

#include <juce_audio_basics/juce_audio_basics.h>

int main()
{
    juce::MidiMessageSequence sequence;
    RandomSource random = seededRandom(1);
    return sequence.getNumEvents() + random.next() * 0;
}
