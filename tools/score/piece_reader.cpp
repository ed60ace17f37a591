#include "score/piece_reader.h"

#include "piece/piece_input.h"

#include <algorithm>
#include <cstring>

namespace
{
struct Cursor
{
    const std::vector<uint8_t>& bytes;
    size_t position;
    size_t end;

    bool has(size_t count) const { return end - position >= count; }
};

std::optional<uint32_t> readBigEndian(Cursor& cursor, int count)
{
    if (!cursor.has(static_cast<size_t>(count)))
        return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | cursor.bytes[cursor.position++];
    return value;
}

// A variable-length quantity of at most four bytes, and how many bytes it took.
std::optional<std::pair<uint32_t, int>> readVariableLength(Cursor& cursor)
{
    uint32_t value = 0;
    for (int count = 1; count <= 4; ++count)
    {
        if (!cursor.has(1))
            return std::nullopt;
        const uint8_t byte = cursor.bytes[cursor.position++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return std::make_pair(value, count);
    }
    return std::nullopt;
}

int channelDataBytes(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

std::optional<std::vector<uint8_t>> readPayload(Cursor& cursor)
{
    const auto length = readVariableLength(cursor);
    if (!length || !cursor.has(length->first))
        return std::nullopt;
    const auto first = cursor.bytes.begin() + static_cast<std::ptrdiff_t>(cursor.position);
    cursor.position += length->first;
    return std::vector<uint8_t>(first, first + length->first);
}

std::optional<std::vector<RawEvent>> readTrack(Cursor cursor)
{
    std::vector<RawEvent> events;
    int64_t tick = 0;
    uint8_t runningStatus = 0;
    while (cursor.has(1))
    {
        RawEvent event;
        const auto delta = readVariableLength(cursor);
        if (!delta || !cursor.has(1))
            return std::nullopt;
        tick += delta->first;
        event.tick = tick;
        event.deltaBytes = delta->second;
        uint8_t byte = cursor.bytes[cursor.position];
        if (byte < 0x80)
        {
            if (runningStatus == 0)
                return std::nullopt;
            event.ownStatusByte = false;
            byte = runningStatus;
        }
        else
            ++cursor.position;
        event.status = byte;
        if (byte == 0xFF)
        {
            if (!cursor.has(1))
                return std::nullopt;
            event.metaType = cursor.bytes[cursor.position++];
        }
        if (byte >= 0xF0)
        {
            auto payload = readPayload(cursor);
            if (!payload)
                return std::nullopt;
            event.data = std::move(*payload);
        }
        else
        {
            const auto count = static_cast<size_t>(channelDataBytes(byte));
            if (!cursor.has(count))
                return std::nullopt;
            for (size_t i = 0; i < count; ++i)
                event.data.push_back(cursor.bytes[cursor.position++]);
            runningStatus = byte;
        }
        events.push_back(std::move(event));
    }
    return events;
}
} // namespace

std::optional<RawPiece> readPiece(const std::vector<uint8_t>& bytes)
{
    constexpr size_t chunkHeaderBytes = 8;
    constexpr uint32_t headerLength = 6;
    Cursor cursor{bytes, 0, bytes.size()};
    if (!cursor.has(chunkHeaderBytes) || std::memcmp(bytes.data(), "MThd", 4) != 0)
        return std::nullopt;
    cursor.position = 4;
    if (readBigEndian(cursor, 4) != headerLength || !cursor.has(headerLength))
        return std::nullopt;
    RawPiece piece;
    piece.fileBytes = bytes.size();
    piece.format = static_cast<int>(*readBigEndian(cursor, 2));
    piece.trackCount = static_cast<int>(*readBigEndian(cursor, 2));
    piece.division = static_cast<int>(*readBigEndian(cursor, 2));
    while (cursor.has(chunkHeaderBytes))
    {
        const bool isTrack = std::memcmp(bytes.data() + cursor.position, "MTrk", 4) == 0;
        cursor.position += 4;
        const uint32_t length = *readBigEndian(cursor, 4);
        if (!cursor.has(length))
            return std::nullopt;
        if (isTrack && piece.trackChunks++ == 0)
        {
            piece.firstTrackBytes = length;
            auto events = readTrack(Cursor{bytes, cursor.position, cursor.position + length});
            if (!events)
                return std::nullopt;
            piece.events = std::move(*events);
        }
        cursor.position += length;
    }
    if (cursor.position != bytes.size())
        return std::nullopt;
    return piece;
}

std::optional<std::vector<RawEvent>> mergedTrackEvents(const std::vector<uint8_t>& bytes)
{
    constexpr uint8_t percussionChannel = 9;
    const auto piece = readPiece(bytes);
    if (!piece || piece->division <= 0 || (piece->division & 0x8000) != 0)
        return std::nullopt;
    std::vector<RawEvent> merged;
    std::optional<std::pair<int64_t, Meter>> meter; // the earliest time signature
    // readPiece has checked every chunk's layout; each track is read again here.
    size_t position = 14;
    while (bytes.size() - position >= 8)
    {
        const bool isTrack = std::memcmp(bytes.data() + position, "MTrk", 4) == 0;
        Cursor lengthCursor{bytes, position + 4, bytes.size()};
        const uint32_t length = *readBigEndian(lengthCursor, 4);
        position += 8;
        if (isTrack)
        {
            auto events = readTrack(Cursor{bytes, position, position + length});
            if (!events)
                return std::nullopt;
            for (RawEvent& event : *events)
            {
                if (event.status == 0xFF && event.metaType == 0x58 && event.data.size() >= 2 &&
                    event.data[0] > 0 && event.data[1] <= 6 &&
                    (!meter || event.tick < meter->first))
                    meter = {event.tick, Meter{event.data[0], 1 << event.data[1]}};
                if (event.status < 0xF0 && (event.status & 0x0F) == percussionChannel)
                    continue;
                merged.push_back(std::move(event));
            }
        }
        position += length;
    }
    const int64_t ticksPerQuarter = meter ? quarterTicksFor(meter->second) : PIECE_PPQ;
    for (RawEvent& event : merged)
        event.tick = (event.tick * ticksPerQuarter + piece->division / 2) / piece->division;
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RawEvent& a, const RawEvent& b) { return a.tick < b.tick; });
    return merged;
}
