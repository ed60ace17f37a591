#include "midi_stream.h"

#include "output/file_save.h"
#include "output/midi_bytes.h"
#include "output/midi_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace
{
constexpr std::uint8_t META = 0xFF;
constexpr std::uint8_t TEMPO_TYPE = 0x51;
constexpr std::uint8_t TEMPO_LENGTH = 3;
constexpr std::uint8_t END_OF_TRACK[] = {0x00, 0xFF, 0x2F, 0x00};
// The most bytes one event takes: its delta and a tempo event's six bytes.
constexpr std::size_t MAX_EVENT_BYTES = MAX_VARIABLE_LENGTH_BYTES + 6;

// The track as it is encoded. Events go into `buffer`; a full buffer goes to the save, or,
// for a target that cannot be rewritten and for a file made in memory, onto `held`.
struct TrackWriter
{
    SaveInProgress* save;   // none for a file made in memory
    bool holding;           // the track waits in `held` for its header
    std::vector<char> held; // the whole track, for a target that cannot be rewritten
    std::size_t used = 0;   // bytes of `buffer` in use
    std::uint64_t trackBytes = 0;
    std::int64_t lastTick = 0;
    std::uint8_t lastStatus = 0;
    bool noteStruck = false; // looked for only where the file requires a note
    int failure = 0;         // errno value of the save step that failed

    // Each writer's own, so that writers in parallel threads never share it; on the heap,
    // since it is too large for a thread's stack.
    std::unique_ptr<std::uint8_t[]> storage =
        std::make_unique_for_overwrite<std::uint8_t[]>(STREAM_BUFFER_BYTES);
    std::uint8_t* buffer = storage.get();

    TrackWriter(SaveInProgress* target, bool hold) : save(target), holding(hold) {}
};

bool flush(TrackWriter& writer)
{
    const auto* bytes = reinterpret_cast<const char*>(writer.buffer);
    const std::size_t count = writer.used;
    writer.used = 0;
    if (writer.holding)
    {
        writer.held.insert(writer.held.end(), bytes, bytes + count);
        return true;
    }
    return writeSaveBytes(*writer.save, bytes, count, &writer.failure);
}

// Keeps room for one more event in the buffer; false when writing it out failed.
bool makeRoom(TrackWriter& writer)
{
    return STREAM_BUFFER_BYTES - writer.used >= MAX_EVENT_BYTES || flush(writer);
}

// A channel message after its delta, without its status byte where the last event had the
// same one.
void encode(TrackWriter& writer, const StreamEvent& event)
{
    const auto delta =
        static_cast<std::uint32_t>(std::max<std::int64_t>(0, event.tick - writer.lastTick));
    writer.lastTick = event.tick;
    std::uint8_t* cursor = writeVariableLength(writer.buffer + writer.used, delta);
    const std::uint8_t status = event.bytes[0];
    if (status != writer.lastStatus)
        *cursor++ = status;
    *cursor++ = event.bytes[1];
    *cursor++ = event.bytes[2];
    writer.lastStatus = status;
    const auto count = static_cast<std::size_t>(cursor - (writer.buffer + writer.used));
    writer.used += count;
    writer.trackBytes += count;
}

void encodeTempo(TrackWriter& writer, int tempo)
{
    const auto value = static_cast<std::uint32_t>(tempo);
    const std::uint8_t event[] = {0x00,
                                  META,
                                  TEMPO_TYPE,
                                  TEMPO_LENGTH,
                                  static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value)};
    std::memcpy(writer.buffer + writer.used, event, sizeof event);
    writer.used += sizeof event;
    writer.trackBytes += sizeof event;
    writer.lastStatus = META;
}

// `count` bytes of any length, through as many flushes as they need.
bool put(TrackWriter& writer, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0)
    {
        if (writer.used == STREAM_BUFFER_BYTES && !flush(writer))
            return false;
        const std::size_t part = std::min(count, STREAM_BUFFER_BYTES - writer.used);
        std::memcpy(writer.buffer + writer.used, bytes, part);
        writer.used += part;
        writer.trackBytes += part;
        bytes += part;
        count -= part;
    }
    return true;
}

bool encodeMeta(TrackWriter& writer, const StreamMetaEvent& meta)
{
    std::uint8_t delta[MAX_VARIABLE_LENGTH_BYTES];
    const auto value =
        static_cast<std::uint32_t>(std::max<std::int64_t>(0, meta.tick - writer.lastTick));
    writer.lastTick = meta.tick;
    writer.lastStatus = META;
    return put(writer, delta,
               static_cast<std::size_t>(writeVariableLength(delta, value) - delta)) &&
           put(writer, meta.bytes.data(), meta.bytes.size());
}

bool encodeAll(TrackWriter& writer, std::span<const StreamEvent> events)
{
    for (const StreamEvent& event : events)
    {
        if (!makeRoom(writer))
            return false;
        encode(writer, event);
    }
    return true;
}

// The meta events of `file` from `next` on, merged into the walk's events by tick.
struct MetaMerge
{
    const std::vector<StreamMetaEvent>& events;
    std::size_t next = 0;

    std::int64_t nextTick() const
    {
        return next < events.size() ? events[next].tick : std::numeric_limits<std::int64_t>::max();
    }

    // Writes those due at `tick` or before.
    bool writeUpTo(TrackWriter& writer, std::int64_t tick)
    {
        while (next < events.size() && events[next].tick <= tick)
            if (!encodeMeta(writer, events[next++]))
                return false;
        return true;
    }
};

// The whole file: header, tempo, the walk's events and `file`'s meta events, end of track,
// then the track's length in the header.
bool writeTrack(EventStream& stream, TrackWriter& writer, const MidiStreamFile& file)
{
    std::uint8_t header[FILE_HEADER_BYTES];
    // Rewritten at the end; held tracks go out behind their finished header instead.
    if (!writer.holding)
    {
        writeFileHeader(header, 0, file.division);
        std::memcpy(writer.buffer, header, FILE_HEADER_BYTES);
        writer.used = FILE_HEADER_BYTES;
    }
    encodeTempo(writer, stream.tempo);
    MetaMerge metas{file.metaEvents};
    // Channel messages never share a meta event's status byte, so the first is written whole.
    for (std::span<const StreamEvent> batch = nextStreamEvents(stream); !batch.empty();
         batch = nextStreamEvents(stream))
    {
        if (file.noteRequired && !writer.noteStruck)
            writer.noteStruck =
                std::any_of(batch.begin(), batch.end(),
                            [](const StreamEvent& event) { return event.isNoteOn(); });
        // Most batches lie wholly before the next meta event.
        if (batch.back().tick < metas.nextTick())
        {
            if (!encodeAll(writer, batch))
                return false;
            continue;
        }
        for (std::size_t k = 0; k < batch.size(); ++k)
            if (!metas.writeUpTo(writer, batch[k].tick) || !encodeAll(writer, batch.subspan(k, 1)))
                return false;
    }
    if (!metas.writeUpTo(writer, std::numeric_limits<std::int64_t>::max()))
        return false;
    if (file.noteRequired && !writer.noteStruck)
    {
        writer.failure = ENODATA;
        return false;
    }
    if (!makeRoom(writer))
        return false;
    std::memcpy(writer.buffer + writer.used, END_OF_TRACK, sizeof END_OF_TRACK);
    writer.used += sizeof END_OF_TRACK;
    writer.trackBytes += sizeof END_OF_TRACK;
    if (!flush(writer))
        return false;

    writeFileHeader(header, static_cast<std::uint32_t>(writer.trackBytes), file.division);
    if (writer.save == nullptr)
    {
        writer.held.insert(writer.held.begin(), header, header + FILE_HEADER_BYTES);
        return true;
    }
    if (!writer.holding)
        return rewriteSaveBytes(*writer.save, TRACK_LENGTH_OFFSET,
                                reinterpret_cast<const char*>(header) + TRACK_LENGTH_OFFSET,
                                FILE_HEADER_BYTES - TRACK_LENGTH_OFFSET, &writer.failure);
    return writeSaveBytes(*writer.save, reinterpret_cast<const char*>(header), FILE_HEADER_BYTES,
                          &writer.failure) &&
           writeSaveBytes(*writer.save, writer.held.data(), writer.held.size(), &writer.failure);
}
} // namespace

void writeFileHeader(std::uint8_t* out, std::uint32_t trackBytes, int division)
{
    writeTrackChunkHeader(writeHeaderChunk(out, 1, division), trackBytes);
}

bool saveMidiStream(EventStream& stream, const char* outputPath, int* failure,
                    const MidiStreamFile& file)
{
    int error = 0;
    std::optional<SaveInProgress> save = beginSave(outputPath, &error);
    bool written = false;
    if (save)
    {
        // A file written in place that an error cuts short keeps the start of the finished
        // file, its track length included, as the whole-image save leaves it.
        const bool hold = !saveCanRewrite(*save) || save->kind == SaveInProgress::Kind::InPlace;
        TrackWriter writer(&*save, hold);
        try
        {
            written = writeTrack(stream, writer, file) && finishSave(*save, &writer.failure);
        }
        catch (...)
        {
            // Above all std::bad_alloc: the caller reports it, with the temporary file gone.
            abandonSave(*save);
            throw;
        }
        error = writer.failure;
        if (!written)
            abandonSave(*save);
    }
    if (failure != nullptr)
        *failure = written ? 0 : error;
    return written;
}

std::optional<std::vector<char>> midiStreamImage(EventStream& stream, int* failure,
                                                 const MidiStreamFile& file)
{
    TrackWriter writer(nullptr, true);
    const bool written = writeTrack(stream, writer, file);
    if (failure != nullptr)
        *failure = written ? 0 : writer.failure;
    if (!written)
        return std::nullopt;
    return std::move(writer.held);
}

int writeMidiStream(EventStream& stream, const char* outputPath)
{
    if (!saveMidiStream(stream, outputPath))
    {
        std::printf("Error: cannot write %s!\n", outputPath);
        return -1;
    }
    std::printf("File saved: %s\n", outputPath);
    return 0;
}
