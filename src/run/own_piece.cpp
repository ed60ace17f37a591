#include "own_piece.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "harmony/chord_labels.h"
#include "piece/piece_input.h"

#include <QByteArray>

namespace
{
// The label text at `path`, one label per half-bar of `piece` (read from `piecePath`).
std::optional<QString> readLabels(const char* path, const Piece& piece, const char* piecePath,
                                  QStringList& labels)
{
    QByteArray bytes;
    if (auto problem = readFileBytes(path, MAX_LABEL_TEXT_BYTES, bytes))
        return problem;
    if (bytes.size() > MAX_LABEL_TEXT_BYTES)
        return QStringLiteral("larger than %1 bytes, the most this program reads as a label text")
            .arg(MAX_LABEL_TEXT_BYTES);
    if (auto problem = prepareUserLabelText(bytes))
        return problem;
    labels = parseLabelText(bytes);
    // An empty text reads as one empty label; it names no half-bar.
    const qsizetype count = labels == QStringList{QString()} ? 0 : labels.size();
    if (count != piece.halfBars)
        return QStringLiteral("%1 labels, but %2 has %3 half-bars; give one label per half-bar")
            .arg(count)
            .arg(QString::fromLocal8Bit(piecePath))
            .arg(piece.halfBars);
    return std::nullopt;
}
} // namespace

std::optional<OwnPieceProblem> prepareOwnPiece(const char* piecePath, const char* labelsPath,
                                               bool foldPedal, OwnPiece& own)
{
    Piece piece;
    if (auto problem = readPieceFile(piecePath, piece))
        return OwnPieceProblem{piecePath, *problem};

    const PieceKey key = estimateKey(piece.notes);
    own.labels.clear();
    if (labelsPath != nullptr)
    {
        if (auto problem = readLabels(labelsPath, piece, piecePath, own.labels))
            return OwnPieceProblem{labelsPath, *problem};
    }
    else
        for (const LabelledHalfBar& halfBar : labelHalfBars(piece, key))
            own.labels.append(halfBar.label);

    const QByteArray image = pieceImage(piece, foldPedal);
    if (image.size() > MAX_REFERENCE_PIECE_BYTES)
        return OwnPieceProblem{
            piecePath, QStringLiteral("too many notes: as one track they take more than %1 bytes")
                           .arg(MAX_REFERENCE_PIECE_BYTES)};
    own.referenceSequence.clear();
    parseReferencePiece(image, own.referenceSequence);
    own.longestRun = longestRunFor(own.referenceSequence);
    own.fallbackLabel = chooseFallbackLabel(own.labels, key);
    own.tonic = key.tonic;
    own.minor = key.minor;
    own.movedNotes = piece.movedNotes;
    return std::nullopt;
}

QString movedNotesNotice(int movedNotes)
{
    return QStringLiteral("moved %1 note%2 by octaves into note numbers %3 to %4")
        .arg(movedNotes)
        .arg(movedNotes == 1 ? "" : "s")
        .arg(LOWEST_PIECE_NOTE)
        .arg(HIGHEST_PIECE_NOTE);
}
