#pragma once

#include "generate/event_stream.h"

#include <cstddef>
#include <cstdint>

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

// writeMidiStream without its messages: whether the file was written. On failure
// `*failure`, when given, holds the errno value of the save step that failed (0 if none
// told one).
bool saveMidiStream(EventStream& stream, const char* outputPath, int* failure = nullptr);

// Header and track chunk header of the file, the track's length (`trackBytes`) filled in.
constexpr std::size_t FILE_HEADER_BYTES = 22;
void writeFileHeader(std::uint8_t* out, std::uint32_t trackBytes);

// Where the track's length lies in the file, in bytes from the start.
constexpr std::size_t TRACK_LENGTH_OFFSET = 18;
