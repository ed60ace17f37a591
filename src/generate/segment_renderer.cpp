#include "segment_renderer.h"
// Placeholder until the renderer lands.
int transposition = 0;
void renderSegment(std::int32_t, juce::MidiMessageSequence&, QString) {}
