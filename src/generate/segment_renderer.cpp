#include "segment_renderer.h"

#include "corpus/segment_table.h"
#include "random/random.h"

int transposition = 0;

namespace
{
constexpr int TRANSPOSITION_CHOICES = 12;
constexpr int LOWEST_TRANSPOSITION = -4;
constexpr int OUTPUT_CHANNEL = 1;
constexpr int JITTER_CHOICES = 50; // jitter 0..49 ticks
constexpr unsigned NOTE_NUMBER_MASK = 0x7F;
constexpr unsigned VELOCITY_BYTE_MASK = 0xFF;

// Out-of-range sums wrap to seven bits rather than clamping; the unsigned arithmetic keeps
// even absurd pitches free of signed overflow.
int noteNumberFor(std::int32_t pitch)
{
    const unsigned sum = static_cast<unsigned>(pitch) + static_cast<unsigned>(transposition);
    return static_cast<int>(sum & NOTE_NUMBER_MASK);
}

// Adds a note's two messages. The additions keep a fixed grouping: with fractional
// ticks another grouping could round differently and change the file.
void addNote(const NoteRecord& note, double start, int jitter,
             juce::MidiMessageSequence& outputSequence)
{
    const int noteNumber = noteNumberFor(note.pitch);
    const auto velocity =
        static_cast<juce::uint8>(static_cast<unsigned>(note.velocity) & VELOCITY_BYTE_MASK);
    juce::MidiMessage noteOn = juce::MidiMessage::noteOn(OUTPUT_CHANNEL, noteNumber, velocity);
    noteOn.setTimeStamp(jitter + (note.offset + start));
    juce::MidiMessage noteOff = juce::MidiMessage::noteOff(OUTPUT_CHANNEL, noteNumber);
    noteOff.setTimeStamp(((start + note.offset) + note.duration) + jitter);
    outputSequence.addEvent(std::move(noteOn));
    outputSequence.addEvent(std::move(noteOff));
}
} // namespace

void drawTransposition()
{
    transposition = drawModulo(TRANSPOSITION_CHOICES) + LOWEST_TRANSPOSITION;
}

int renderVariants(std::int32_t segmentStart, const QList<Variant>& variants,
                   juce::MidiMessageSequence& outputSequence)
{
    if (variants.isEmpty())
        return -1;
    const int index = drawModulo(static_cast<int>(variants.size()));
    // A copy, so that nothing rendered can reach back into the table.
    const Variant variant = variants[index];
    const auto start = static_cast<double>(segmentStart);
    for (const NoteRecord& note : variant)
    {
        // Each note's jitter is drawn before its messages exist: the draw order is fixed.
        const int jitter = drawModulo(JITTER_CHOICES);
        addNote(note, start, jitter, outputSequence);
    }
    return index;
}

void renderSegment(std::int32_t segmentStart, juce::MidiMessageSequence& outputSequence,
                   QString label)
{
    renderVariants(segmentStart, keyedLookup(segmentTable, label), outputSequence);
}
