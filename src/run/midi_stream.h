#pragma once

#include "generate/event_stream.h"
#include "output/midi_output.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The bytes the file writer hands to the save at a time: the walk's events are encoded into
// a buffer of this size, written out each time it fills.
constexpr std::size_t STREAM_BUFFER_BYTES = 64 * 1024;

// Walks `stream` to its end and writes its file to `outputPath` (the argument's bytes) as
// it goes: the same bytes serialiseMidiFile makes of the finished sequence, saved with the
// promises of saveFileImage. The target is opened before the first step, so a path that
// cannot be written ends the run before anything is generated. Prints the outcome line
// once the file is written, or the failure line. Returns 0 when the file was written, -1
// otherwise; a failed write leaves any existing regular file at that path as it was.
//
// The track's length is filled in once the walk is over. A target that cannot be
// rewritten (a FIFO, a device), or an existing file written in place, gets the whole track
// held in memory first and written behind its finished header. Running out of memory
// (std::bad_alloc) during the walk abandons the save, which removes the temporary file, before it
// reaches the caller.
int writeMidiStream(EventStream& stream, const char* outputPath);

// A meta event of a program's own for the file, at its tick.
struct StreamMetaEvent
{
    std::int64_t tick;               // >= 0
    std::vector<std::uint8_t> bytes; // the whole event: FF, type, length, data
};

// What a program other than zavizov puts in the file besides the walk's events.
struct MidiStreamFile
{
    int division = OUTPUT_PPQ; // ticks per quarter note, in the header
    // After the stream's tempo event at tick 0, in this order, ticks never decreasing: each
    // goes before the walk's events of its tick and after those of earlier ticks; any past
    // the walk's last event go before the end of track.
    std::vector<StreamMetaEvent> metaEvents;
    // A walk that strikes no note leaves no file: the save is abandoned with ENODATA.
    bool noteRequired = false;
};

// writeMidiStream without its messages, for the file `file` describes: whether the file was
// written. On failure `*failure`, when given, holds the errno value of the save step that
// failed (0 if none told one).
bool saveMidiStream(EventStream& stream, const char* outputPath, int* failure = nullptr,
                    const MidiStreamFile& file = {});

// The file of saveMidiStream made in memory instead, for a program that writes it elsewhere
// (standard output); nothing when the file's requirements fail, with the reason (ENODATA)
// in `*failure`.
std::optional<std::vector<char>> midiStreamImage(EventStream& stream, int* failure = nullptr,
                                                 const MidiStreamFile& file = {});

// Header and track chunk header of the file, the track's length (`trackBytes`) filled in.
constexpr std::size_t FILE_HEADER_BYTES = 22;
void writeFileHeader(std::uint8_t* out, std::uint32_t trackBytes, int division = OUTPUT_PPQ);

// Where the track's length lies in the file, in bytes from the start.
constexpr std::size_t TRACK_LENGTH_OFFSET = 18;
