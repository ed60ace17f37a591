#pragma once

#include "corpus/segment_table.h"
#include "generator.h"

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// Plays `label` at `segmentStart` (ticks): draws one of its variants from the generator's
// segment table (one draw modulo the variant count), then for each note in stored order draws a
// jitter of 0..49 ticks and adds, on channel 1, a note-on at segmentStart + offset + jitter and a
// note-off duration ticks later. The note number is (pitch + the generator's transposition)
// & 0x7F; the velocity is the record's low eight bits, limited to 127. A label without
// variants adds nothing and draws nothing, but is left in the table with an empty entry.
void renderSegment(Generator& generator, std::int32_t segmentStart,
                   juce::MidiMessageSequence& outputSequence, QString label);

// renderSegment once the label's variants are found: draws one of `variants` and plays it
// at `segmentStart` as renderSegment does. Returns the index of the variant played, or -1
// when empty `variants` add and draw nothing.
int renderVariants(Generator& generator, std::int32_t segmentStart, const QList<Variant>& variants,
                   juce::MidiMessageSequence& outputSequence);

// One message as the renderer makes it: its time in ticks (whole ticks for the built-in
// piece, any value for another) and its three bytes.
struct RenderedMessage
{
    double time;
    std::array<std::uint8_t, 3> bytes; // status, note number, velocity
};

// The note-on of `note`, jittered by `jitter` ticks and transposed by `transposition`
// semitones, and its note-off, for a segment at `start` ticks. The additions keep a fixed grouping:
// with fractional ticks another grouping could round differently and change the file.
RenderedMessage renderedNoteOn(const NoteRecord& note, double start, int jitter, int transposition);
RenderedMessage renderedNoteOff(const NoteRecord& note, double start, int jitter,
                                int transposition);

// renderVariants for a caller that keeps the messages itself: the same draws in the same
// order, each note's note-on and then its note-off handed to `add` as they are made.
// Returns the index of the variant played, or -1 for empty `variants`.
template <typename Add>
int renderVariantsTo(Generator& generator, std::int32_t segmentStart,
                     const QList<Variant>& variants, Add&& add)
{
    if (variants.isEmpty())
        return -1;
    const int index = drawIndex(generator, static_cast<int>(variants.size()));
    // A copy, so that nothing rendered can reach back into the table.
    const Variant variant = variants[index];
    const auto start = static_cast<double>(segmentStart);
    for (const NoteRecord& note : variant)
    {
        // Each note's jitter is drawn before its messages exist: the draw order is fixed.
        const int jitter = drawJitter(generator);
        add(renderedNoteOn(note, start, jitter, generator.transposition));
        add(renderedNoteOff(note, start, jitter, generator.transposition));
    }
    return index;
}
