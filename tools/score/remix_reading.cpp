/*
 * Reads MIDI bytes with the remix's own piece reader and cuts the notes into half-bars with
 * referenceHalfBars.
 */
#include "score/remix_reading.h"

#include "piece/piece_input.h"

#include <QByteArray>

std::vector<HalfBar> remixHalfBarsOfFile(const std::vector<uint8_t>& bytes)
{
    Piece piece;
    const QByteArray image(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size()));
    // A true result means the read failed, which gives no half-bars.
    if (readPiece(image, piece))
        return {};
    std::vector<SoundingNote> notes;
    for (const PieceNote& note : piece.notes)
        notes.push_back({note.start, note.keyEnd, note.pitch, note.velocity});
    return referenceHalfBars(notes);
}
