#include "reference_assets.h"
// Placeholder until the loaders land.
QStringList labelList;
int loadReferencePiece(juce::MidiMessageSequence&) { return 0; }
void loadLabelList() {}
