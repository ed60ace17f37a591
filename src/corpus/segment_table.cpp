#include "segment_table.h"
// Placeholder until the segment table lands.
SegmentTable segmentTable;
void buildSegmentTable(const juce::MidiMessageSequence&, const QStringList&) {}
