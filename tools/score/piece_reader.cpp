/*
 * Decodes Standard MIDI File bytes in two ways: readPiece checks the header and the bounds of
 * every chunk and keeps the first track's events as stored, while mergedTrackEvents uses readPiece
 * as a gate, decodes every track again, drops percussion, rescales ticks and merges the tracks by
 * tick.
 */
#include "score/piece_reader.h"

#include "midi/midi_events.h"
#include "piece/piece_input.h"

#include <algorithm>

namespace
{
// Every event of a track chunk that fits the file, kept after the bytes are gone; nothing
// where one cannot be read.
std::optional<std::vector<RawEvent>> readTrack(MidiBytes bytes, const MidiChunk& chunk)
{
    const TrackEvents track = readTrackEvents(bytes, chunk);
    if (track.problem)
        return std::nullopt;
    std::vector<RawEvent> events;
    events.reserve(track.events.size());
    for (const MidiEvent& event : track.events)
        events.push_back({event.tick, event.deltaBytes, !event.runningStatus, event.status,
                          event.metaType,
                          std::vector<uint8_t>(event.data.begin(), event.data.end())});
    return events;
}
} // namespace

std::optional<RawPiece> readPiece(const std::vector<uint8_t>& bytes)
{
    constexpr uint32_t headerLength = 6;
    const MidiBytes file = bytes;
    const auto header = chunkAt(file, 0);
    if (!header || header->type != "MThd" || header->length != headerLength ||
        !header->fitsIn(file))
        return std::nullopt;
    RawPiece piece;
    piece.fileBytes = bytes.size();
    // The six header bytes follow the 8-byte chunk header, so format, track count and division sit
    // at offsets 8, 10 and 12.
    piece.format = static_cast<int>(bigEndianAt(file, 8, 2));
    piece.trackCount = static_cast<int>(bigEndianAt(file, 10, 2));
    piece.division = static_cast<int>(bigEndianAt(file, 12, 2));
    std::size_t at = header->end();
    for (auto chunk = chunkAt(file, at); chunk; chunk = chunkAt(file, at))
    {
        if (!chunk->fitsIn(file))
            return std::nullopt;
        // The post-increment counts every MTrk chunk but decodes only the one counted first;
        // chunks of other types are only bounds-checked and skipped.
        if (chunk->type == "MTrk" && piece.trackChunks++ == 0)
        {
            piece.firstTrackBytes = chunk->length;
            auto events = readTrack(file, *chunk);
            if (!events)
                return std::nullopt;
            piece.events = std::move(*events);
        }
        at = chunk->end();
    }
    // Bytes left over after the last readable chunk make the file fail.
    if (at != bytes.size())
        return std::nullopt;
    return piece;
}

std::optional<std::vector<RawEvent>> mergedTrackEvents(const std::vector<uint8_t>& bytes)
{
    constexpr uint8_t percussionChannel = 9;
    const auto piece = readPiece(bytes);
    if (!piece || piece->division <= 0 || (piece->division & 0x8000) != 0)
        return std::nullopt;
    const MidiBytes file = bytes;
    std::vector<RawEvent> merged;
    std::optional<std::pair<int64_t, Meter>> meter; // the earliest time signature
    // readPiece has checked every chunk's layout; each track is read again here.
    for (auto chunk = chunkAt(file, MIDI_HEADER_CHUNK_BYTES); chunk;
         chunk = chunkAt(file, chunk->end()))
    {
        if (chunk->type != "MTrk")
            continue;
        auto events = readTrack(file, *chunk);
        if (!events)
            return std::nullopt;
        for (RawEvent& event : *events)
        {
            // Keeps the time signature with the lowest tick over all tracks, and the first one
            // read when ticks tie; a denominator exponent of at most 6 caps 1 << data[1] at 64.
            if (event.status == META_STATUS && event.metaType == META_TIME_SIGNATURE &&
                event.data.size() >= 2 && event.data[0] > 0 && event.data[1] <= 6 &&
                (!meter || event.tick < meter->first))
                meter = {event.tick, Meter{event.data[0], 1 << event.data[1]}};
            // Channel status bytes are below 0xF0, and a low nibble of 9 is the tenth channel;
            // meta and sysex events always pass.
            if (event.status < SYSEX_STATUS && (event.status & 0x0F) == percussionChannel)
                continue;
            merged.push_back(std::move(event));
        }
    }
    const int64_t ticksPerQuarter = meter ? quarterTicksFor(meter->second) : PIECE_PPQ;
    for (RawEvent& event : merged)
        event.tick = (event.tick * ticksPerQuarter + piece->division / 2) / piece->division;
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RawEvent& a, const RawEvent& b) { return a.tick < b.tick; });
    return merged;
}
