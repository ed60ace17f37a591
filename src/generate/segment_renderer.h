#pragma once

#include "corpus/segment_table.h"
#include "generator.h"

#include <QString>

#include <array>
#include <cstdint>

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

// Plays one of `variants` at `segmentStart` (ticks): draws one of them (one draw modulo
// their count), then for each note in stored order draws a jitter of 0..49 ticks and hands
// `add`, on channel 1, its note-on at segmentStart + offset + jitter and then its note-off
// duration ticks later. The note number is (pitch + the generator's transposition) & 0x7F;
// the velocity is the record's low eight bits, limited to 127. Returns the index of the
// variant played, or -1 when empty `variants` add and draw nothing.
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
