#pragma once

#include "midi/midi_events.h"

#include <QByteArray>

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// A Standard MIDI File read into sequences, for the programs and tools that take a file's
// tracks as sequences: the reference piece, the corpus check and the piano roll. The chunks
// and events are read by the one reader of src/midi.

// One track chunk's events as a sequence at their ticks, in the file's order except that a
// note-off (or a note-on of velocity 0) moves ahead of the note-ons just before it at its
// tick, so that a note ended and struck again at one tick ends first: the order JUCE's file
// reader gives, which every piece read here has been read in. End of track stays. Not
// paired (updateMatchedPairs pairs them). Where the track cannot be read on, the events
// before the fault are kept. `chunk` must fit in `bytes`.
juce::MidiMessageSequence readTrackSequence(MidiBytes bytes, const MidiChunk& chunk);

// A file's header and tracks as far as they can be read.
struct SequenceFile
{
    int format = 0;
    int division = 0; // as stored: ticks per quarter note, or SMPTE with the top bit set
    std::vector<juce::MidiMessageSequence> tracks; // one per track chunk, in file order
    // The header is sound, every chunk it counts fits and nothing follows them.
    bool complete = false;
};

// Reads `bytes`: a header of format 0 (one track), 1 or 2, then as many chunks as the
// header counts, each track chunk through readTrackSequence and chunks of other types
// skipped. Reading stops at the first chunk that does not fit; the tracks before it stay.
// No tracks when the bytes do not begin with a sound header.
SequenceFile readSequenceFile(MidiBytes bytes);
SequenceFile readSequenceFile(const QByteArray& bytes);
