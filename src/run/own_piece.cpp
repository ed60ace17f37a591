#include "own_piece.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "generate/progression_walk.h"
#include "generate/segment_renderer.h"
#include "harmony/chord_labels.h"
#include "piece/piece_input.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <vector>

namespace
{
constexpr int OCTAVE_SEMITONES = 12;
constexpr int A_MINOR_TONIC = 9;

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

// The silent labels of `labels` (one per half-bar of `piece`) and the longest silence.
RemixChoiceSource choiceSourceFor(const Piece& piece, const QStringList& labels)
{
    std::vector<bool> sounds(static_cast<size_t>(labels.size()), false);
    for (const PieceNote& note : piece.notes)
        sounds[static_cast<size_t>(note.start / SEGMENT_TICKS)] = true;
    RemixChoiceSource source;
    QSet<QString> sounding;
    int run = 0;
    for (qsizetype k = 0; k < labels.size(); ++k)
    {
        run = sounds[static_cast<size_t>(k)] ? 0 : run + 1;
        source.longestSilentRun = std::max(source.longestSilentRun, run);
        if (sounds[static_cast<size_t>(k)])
            sounding.insert(labels[k]);
    }
    for (const QString& label : labels)
        if (!sounding.contains(label))
            source.silentLabels.insert(label);
    return source;
}

constexpr int FIFTH = 7;
constexpr int MINOR_TO_RELATIVE_MAJOR = 3;
constexpr int MOST_SHARPS = 5; // six sharps are written as six flats

// Sharps (< 0 flats) of the major key on `tonic` (a pitch class).
int sharpsOfMajor(int tonic)
{
    const int sharps = (((tonic * FIFTH) % OCTAVE_SEMITONES) + OCTAVE_SEMITONES) % OCTAVE_SEMITONES;
    return sharps > MOST_SHARPS ? sharps - OCTAVE_SEMITONES : sharps;
}

std::pair<int, bool> keySignatureOf(PieceKey key)
{
    return {sharpsOfMajor(key.tonic + (key.minor ? MINOR_TO_RELATIVE_MAJOR : 0)), key.minor};
}
} // namespace

std::pair<int, bool> transposedKeySignature(std::pair<int, bool> keySignature, int semitones)
{
    // The major tonic of n sharps lies n fifths above C.
    const int majorTonic = keySignature.first * FIFTH;
    return {sharpsOfMajor(majorTonic + semitones), keySignature.second};
}

void writePieceMeta(const OwnPiece& own, bool tempoOnly, int microsecondsPerQuarter,
                    int transposition, juce::MidiMessageSequence& outputSequence)
{
    for (int i = 0; i < outputSequence.getNumEvents(); ++i)
    {
        juce::MidiMessage& message = outputSequence.getEventPointer(i)->message;
        if (message.isTempoMetaEvent())
            message = juce::MidiMessage::tempoMetaEvent(microsecondsPerQuarter);
    }
    if (tempoOnly)
        return;
    const auto [sharps, minor] = transposedKeySignature(own.keySignature, transposition);
    outputSequence.addEvent(
        juce::MidiMessage::timeSignatureMetaEvent(own.meter.numerator, own.meter.denominator), 0.0);
    outputSequence.addEvent(juce::MidiMessage::keySignatureMetaEvent(sharps, minor), 0.0);
}

namespace
{
// Makes `own` from the read `piece` (from `piecePath`) and its labels.
std::optional<OwnPieceProblem> finishOwnPiece(const Piece& piece, const char* piecePath,
                                              const char* labelsPath, bool foldPedal, OwnPiece& own)
{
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
    own.choiceSource = choiceSourceFor(piece, own.labels);
    own.meter = piece.meter;
    own.quarterTicks = piece.quarterTicks;
    own.microsecondsPerQuarter = meanMicrosecondsPerQuarter(piece);
    own.keySignature = piece.keySignature.value_or(keySignatureOf(key));
    own.drumNotice = drumPartsNotice(piece);
    return std::nullopt;
}

// Semitones (-5..+6) that move a piece in `key` to C major, or to A minor when minor.
int shiftToCommonKey(PieceKey key)
{
    const int target = key.minor ? A_MINOR_TONIC : 0;
    const int shift =
        (((target - key.tonic) % OCTAVE_SEMITONES) + OCTAVE_SEMITONES) % OCTAVE_SEMITONES;
    return shift > OCTAVE_SEMITONES / 2 ? shift - OCTAVE_SEMITONES : shift;
}

// Appends `piece`, moved by `shift` semitones, after the segments of `joined`.
void appendPiece(Piece& joined, const Piece& piece, int shift)
{
    const std::int64_t offset = joined.halfBars * SEGMENT_TICKS;
    const auto firstTempo = std::find_if(piece.tempos.begin(), piece.tempos.end(),
                                         [](const TempoChange& t) { return t.tick > 0; });
    joined.tempos.append({offset, firstTempo == piece.tempos.begin()
                                      ? DEFAULT_MICROSECONDS_PER_QUARTER
                                      : std::prev(firstTempo)->microsecondsPerQuarter});
    for (auto tempo = firstTempo; tempo != piece.tempos.end(); ++tempo)
        joined.tempos.append({tempo->tick + offset, tempo->microsecondsPerQuarter});
    for (PieceNote note : piece.notes)
    {
        note.start += offset;
        note.keyEnd += offset;
        note.soundEnd += offset;
        note.pitch += shift;
        // Moved by an octave where the shift takes it out of every transposition's reach.
        if (note.pitch < LOWEST_PIECE_NOTE)
            note.pitch += OCTAVE_SEMITONES;
        if (note.pitch > HIGHEST_PIECE_NOTE)
            note.pitch -= OCTAVE_SEMITONES;
        joined.notes.append(note);
    }
    joined.halfBars += piece.halfBars;
    joined.movedNotes += piece.movedNotes;
}
} // namespace

std::optional<OwnPieceProblem> prepareOwnPiece(const char* piecePath, const char* labelsPath,
                                               bool foldPedal, OwnPiece& own,
                                               const PieceChoice& choice)
{
    Piece piece;
    if (auto problem = readPieceFile(piecePath, piece, choice))
        return OwnPieceProblem{piecePath, *problem};
    return finishOwnPiece(piece, piecePath, labelsPath, foldPedal, own);
}

std::optional<OwnPieceProblem> prepareOwnPieces(const std::vector<const char*>& piecePaths,
                                                bool foldPedal, OwnPiece& own,
                                                const PieceChoice& choice)
{
    Piece joined;
    bool firstMinor = false;
    QStringList drumNotices;
    for (const char* path : piecePaths)
    {
        Piece piece;
        if (auto problem = readPieceFile(path, piece, choice))
            return OwnPieceProblem{path, *problem};
        if (path != piecePaths.front() && piece.quarterTicks != joined.quarterTicks)
            return OwnPieceProblem{
                path, QStringLiteral("in %1/%2, which %3 cuts otherwise; pieces remixed "
                                     "together must share a meter")
                          .arg(piece.meter.numerator)
                          .arg(piece.meter.denominator)
                          .arg(QString::fromLocal8Bit(piecePaths.front()))};
        if (path == piecePaths.front())
        {
            joined.meter = piece.meter;
            joined.meterWritten = piece.meterWritten;
            joined.quarterTicks = piece.quarterTicks;
        }
        const PieceKey key = estimateKey(piece.notes);
        firstMinor = firstMinor || (path == piecePaths.front() && key.minor);
        if (!drumPartsNotice(piece).isEmpty())
            drumNotices.append(QString::fromLocal8Bit(path) + QStringLiteral(": ") +
                               drumPartsNotice(piece));
        appendPiece(joined, piece, shiftToCommonKey(key));
    }
    // Every piece now lies in C major or A minor, which share one signature.
    joined.keySignature = std::pair{0, firstMinor};
    if (auto problem = finishOwnPiece(joined, piecePaths.front(), nullptr, foldPedal, own))
        return problem;
    own.drumNotice = drumNotices.join(QStringLiteral("; "));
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
