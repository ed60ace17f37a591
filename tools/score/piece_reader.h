#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// One event of a track exactly as the file stores it.
struct RawEvent
{
    int64_t tick = 0;          // sum of the delta times up to this event
    int deltaBytes = 0;        // length of its delta time in the file, 1..4
    bool ownStatusByte = true; // false for a channel event written in running status
    uint8_t status = 0;        // channel status 0x80..0xEF, 0xFF meta, 0xF0/0xF7 sysex
    uint8_t metaType = 0;      // for a meta event
    std::vector<uint8_t> data; // channel: its 1 or 2 data bytes; meta and sysex: payload
};

// A Standard MIDI File with its first track's events.
struct RawPiece
{
    size_t fileBytes = 0;
    int format = 0;
    int trackCount = 0;           // as the header states it
    int division = 0;             // ticks per quarter note
    int trackChunks = 0;          // "MTrk" chunks found
    size_t firstTrackBytes = 0;   // length field of the first "MTrk" chunk
    std::vector<RawEvent> events; // the first track, in file order
};

// Reads the bytes of a Standard MIDI File. Returns nothing when the header is missing,
// a chunk runs past the end, an event is cut off, a data byte has no status before it, or
// a status byte of 0xF1..0xFE other than 0xF7 stands where no file may hold one.
std::optional<RawPiece> readPiece(const std::vector<uint8_t>& bytes);

// The events of every track chunk of a Standard MIDI File, merged by tick (at equal ticks in
// track order), with ticks rescaled from the file's division (to the nearest, halves
// upward) so that 1920 ticks make the segment the remix cuts in the meter of the earliest
// time signature (two quarter notes in 2/4 and 4/4, a bar of 3/4), and the channel events
// of channel 10 (percussion) left out: a piece as the remix hears it, for files of any
// format and division. Returns nothing
// where readPiece would, or for a division of 0 or SMPTE time.
std::optional<std::vector<RawEvent>> mergedTrackEvents(const std::vector<uint8_t>& bytes);
