#include "midi_sequence_reading.h"

#include <algorithm>
#include <string_view>

namespace
{
constexpr int MIDI_FORMATS = 3;

// The event as a message at its tick: a channel message with its status, a meta event as
// the file stores it (type, length and payload), a system exclusive message as its status
// and payload.
juce::MidiMessage messageOf(MidiBytes bytes, const MidiEvent& event)
{
    const auto tick = static_cast<double>(event.tick);
    if (event.status == META_STATUS)
    {
        // The type byte follows the status; the length's bytes run up to the payload.
        const auto* start = bytes.data() + event.at;
        const auto size = static_cast<int>(event.data.data() + event.data.size() - start);
        return {start, size, tick};
    }
    if (event.status == SYSEX_STATUS || event.status == SYSEX_ESCAPE_STATUS)
    {
        std::vector<std::uint8_t> raw{event.status};
        raw.insert(raw.end(), event.data.begin(), event.data.end());
        return {raw.data(), static_cast<int>(raw.size()), tick};
    }
    if (event.data.size() == 1)
        return {event.status, event.data[0], tick};
    return {event.status, event.data[0], event.data[1], tick};
}
} // namespace

juce::MidiMessageSequence readTrackSequence(MidiBytes bytes, const MidiChunk& chunk)
{
    std::vector<juce::MidiMessage> messages;
    TrackReading reading = trackReading(bytes, chunk);
    MidiEvent event;
    while (readEvent(reading, event))
        messages.push_back(messageOf(bytes, event));
    // One stable sort over the whole track, with this comparison, gives the order every
    // program has read pieces in; a sort of each tick's events alone could differ, as the
    // comparison leaves most pairs unordered.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const juce::MidiMessage& a, const juce::MidiMessage& b)
                     {
                         const double t1 = a.getTimeStamp();
                         const double t2 = b.getTimeStamp();
                         if (t1 < t2)
                             return true;
                         if (t2 < t1)
                             return false;
                         return a.isNoteOff() && b.isNoteOn();
                     });
    juce::MidiMessageSequence sequence;
    for (const juce::MidiMessage& message : messages)
        sequence.addEvent(message);
    return sequence;
}

SequenceFile readSequenceFile(MidiBytes bytes)
{
    SequenceFile file;
    const std::optional<MidiChunk> header = chunkAt(bytes, 0);
    if (!header || header->type != "MThd" || header->length < 6 || !header->fitsIn(bytes))
        return file;
    file.format = static_cast<int>(bigEndianAt(bytes, header->body(), 2));
    const std::uint32_t chunks = bigEndianAt(bytes, header->body() + 2, 2);
    file.division = static_cast<int>(bigEndianAt(bytes, header->body() + 4, 2));
    if (file.format >= MIDI_FORMATS || (file.format == 0 && chunks != 1))
        return file;
    std::size_t at = header->end();
    for (std::uint32_t c = 0; c < chunks; ++c)
    {
        const std::optional<MidiChunk> chunk = chunkAt(bytes, at);
        if (!chunk || !chunk->fitsIn(bytes))
            return file;
        if (chunk->type == "MTrk")
            file.tracks.push_back(readTrackSequence(bytes, *chunk));
        at = chunk->end();
    }
    file.complete = at == bytes.size();
    return file;
}

SequenceFile readSequenceFile(const QByteArray& bytes)
{
    return readSequenceFile(MidiBytes{reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      static_cast<std::size_t>(bytes.size())});
}
