/*
 * Turns one stored note into its rendered note-on and note-off on channel 1. The pitch plus
 * transposition is wrapped to seven bits, and the velocity byte is limited to 127.
 */
#include "segment_renderer.h"

#include "corpus/segment_table.h"

#include <algorithm>

namespace
{
constexpr int OUTPUT_CHANNEL = 1;
constexpr unsigned NOTE_NUMBER_MASK = 0x7F;
constexpr unsigned VELOCITY_BYTE_MASK = 0xFF;
constexpr unsigned MAX_VELOCITY = 127;
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint8_t NOTE_OFF = 0x80;

// Out-of-range sums wrap to seven bits rather than clamping; the unsigned arithmetic keeps
// even absurd pitches free of signed overflow.
int noteNumberFor(std::int32_t pitch, int transposition)
{
    // Pitch 125 with +7 gives 132, masked to 4. Pitch 2 with -4 wraps the unsigned sum, and
    // masking still gives 126.
    const unsigned sum = static_cast<unsigned>(pitch) + static_cast<unsigned>(transposition);
    return static_cast<int>(sum & NOTE_NUMBER_MASK);
}

} // namespace

RenderedMessage renderedNoteOn(const NoteRecord& note, double start, int jitter, int transposition)
{
    // Only the low byte counts: a stored 300 becomes 44, and a stored 200 is limited to 127.
    const unsigned velocity =
        std::min(static_cast<unsigned>(note.velocity) & VELOCITY_BYTE_MASK, MAX_VELOCITY);
    return {jitter + (note.offset + start),
            {static_cast<std::uint8_t>(NOTE_ON | (OUTPUT_CHANNEL - 1)),
             static_cast<std::uint8_t>(noteNumberFor(note.pitch, transposition)),
             static_cast<std::uint8_t>(velocity)}};
}

RenderedMessage renderedNoteOff(const NoteRecord& note, double start, int jitter, int transposition)
{
    // The off time reuses the on time's jitter, so the off lands duration ticks after the on.
    return {((start + note.offset) + note.duration) + jitter,
            {static_cast<std::uint8_t>(NOTE_OFF | (OUTPUT_CHANNEL - 1)),
             static_cast<std::uint8_t>(noteNumberFor(note.pitch, transposition)), 0}};
}
