#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

// The MIDI every program speaks, typed once: the time grid, the message kinds and
// controllers it sends or reads, and which notes a stream of messages leaves sounding.

// Ticks per quarter note of every file the programs read as material or write.
constexpr int TICKS_PER_QUARTER = 960;

// A bar of 4/4, the unit of Nbeats, in ticks.
constexpr std::int64_t BAR_TICKS = 4 * TICKS_PER_QUARTER;

// Status bytes of channel messages, before the channel is added (0..15).
constexpr std::uint8_t NOTE_OFF_STATUS = 0x80;
constexpr std::uint8_t NOTE_ON_STATUS = 0x90;
constexpr std::uint8_t CONTROL_CHANGE_STATUS = 0xB0;

// Controller numbers.
constexpr std::uint8_t SUSTAIN_PEDAL_CONTROLLER = 64;
constexpr std::uint8_t ALL_NOTES_OFF_CONTROLLER = 123;

// A sustain pedal value from this up holds the pedal down.
constexpr std::uint8_t SUSTAIN_DOWN_FROM = 64;

// The messages every reader and player tells apart, by status byte and first data bytes: a
// note-on strikes only with a velocity above 0, and a note-on of velocity 0 ends its note
// as a note-off does.
constexpr bool isNoteOnMessage(std::uint8_t status, std::uint8_t velocity)
{
    return (status & 0xF0) == NOTE_ON_STATUS && velocity > 0;
}

constexpr bool isNoteOffMessage(std::uint8_t status, std::uint8_t velocity)
{
    return (status & 0xF0) == NOTE_OFF_STATUS ||
           ((status & 0xF0) == NOTE_ON_STATUS && velocity == 0);
}

constexpr bool isSustainMessage(std::uint8_t status, std::uint8_t controller)
{
    return (status & 0xF0) == CONTROL_CHANGE_STATUS && controller == SUSTAIN_PEDAL_CONTROLLER;
}

// The sixteen channels' 128 notes.
constexpr int MIDI_CHANNELS = 16;
constexpr int MIDI_NOTES = 128;

// A note by channel (0..15) and note number.
struct ChannelNote
{
    std::uint8_t channel;
    std::uint8_t note;
};

// Which notes of which channels are struck and not yet released.
struct SoundingNotes
{
    std::bitset<MIDI_CHANNELS * MIDI_NOTES> keys;

    // Takes the note-on or note-off in `bytes` (status, note, velocity) into account: a
    // note-on of velocity 0 releases, as a note-off does; other messages change nothing.
    void apply(const std::uint8_t* bytes)
    {
        const std::size_t key = (bytes[0] & 0x0Fu) * MIDI_NOTES + (bytes[1] & 0x7Fu);
        if (isNoteOnMessage(bytes[0], bytes[2]))
            keys.set(key);
        else if (isNoteOffMessage(bytes[0], bytes[2]))
            keys.reset(key);
    }

    std::vector<ChannelNote> list() const
    {
        std::vector<ChannelNote> notes;
        for (std::size_t key = 0; key < keys.size(); ++key)
            if (keys.test(key))
                notes.push_back({static_cast<std::uint8_t>(key / MIDI_NOTES),
                                 static_cast<std::uint8_t>(key % MIDI_NOTES)});
        return notes;
    }
};
