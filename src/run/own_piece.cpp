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
#include <array>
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

// The silent labels of `labels` (one per half-bar of `piece`), the longest silence the
// remix may hold (the piece's own, but never more than a bar: count-ins, intros and parts
// left out are no music to copy), and each label's followers in the piece.
RemixChoiceSource choiceSourceFor(const Piece& piece, const QStringList& labels, int segmentsInBar)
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
    source.longestSilentRun = std::min(source.longestSilentRun, std::max(1, segmentsInBar));
    for (qsizetype k = 0; k + 1 < labels.size(); ++k)
        source.successors[labels[k]].append(labels[k + 1]);
    return source;
}

// Labels that say where their half-bar lies in its bar ("C@2/3": the second of three), for
// a meter whose bar is not cut into two quarter-note halves: the walk then follows a bar's
// segments in their order, as the piece's own followers are, and every seam keeps the bar.
QStringList placedLabels(const QStringList& labels, const Piece& piece)
{
    if (piece.quarterTicks == PIECE_PPQ ||
        std::none_of(piece.barPlaces.begin(), piece.barPlaces.end(),
                     [](const BarPlace& place) { return place.of > 1; }))
        return labels;
    QStringList placed;
    for (qsizetype k = 0; k < labels.size(); ++k)
    {
        const BarPlace place = k < piece.barPlaces.size() ? piece.barPlaces[k] : BarPlace{};
        placed.append(QStringLiteral("%1@%2/%3").arg(labels[k]).arg(place.place + 1).arg(place.of));
    }
    return placed;
}

// The ticks inside a segment where the harmony changes from one beat to the next.
std::vector<std::int64_t> harmonyChanges(const QList<LabelledHalfBar>& halfBars)
{
    std::vector<std::int64_t> changes;
    for (qsizetype h = 0; h < halfBars.size(); ++h)
    {
        const auto& beats = halfBars[h].beats;
        if (beats[0].sounds() && beats[1].sounds() && !(beats[0] == beats[1]))
            changes.push_back(h * SEGMENT_TICKS + SEGMENT_TICKS / 2);
    }
    return changes;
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

std::array<std::uint8_t, 7> timeSignatureEvent(Meter meter)
{
    int denominatorPower = 0;
    while ((1 << denominatorPower) < meter.denominator)
        ++denominatorPower;
    // A click on each beat: a dotted note in a compound meter (6/8, 9/8, 12/8), else the
    // denominator's note; 24 MIDI clocks to a quarter note.
    const bool compound = meter.numerator > 3 && meter.numerator % 3 == 0 && meter.denominator >= 8;
    const int clocks = 96 / meter.denominator * (compound ? 3 : 1);
    return {0xFF,
            0x58,
            0x04,
            static_cast<std::uint8_t>(meter.numerator),
            static_cast<std::uint8_t>(denominatorPower),
            static_cast<std::uint8_t>(clocks),
            8};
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
    const std::array<std::uint8_t, 7> signature = timeSignatureEvent(own.meter);
    outputSequence.addEvent(juce::MidiMessage(signature.data(), static_cast<int>(signature.size())),
                            0.0);
    outputSequence.addEvent(juce::MidiMessage::keySignatureMetaEvent(sharps, minor), 0.0);
}

namespace
{
// Makes `own` from the read `piece` (from `piecePath`) and its labels.
// `harmony` is the piece read from every part that is not drums, cut as `piece` is: its
// harmony names the labels and says where the pedal's hold ends.
// `heardLabels`, when given, are the piece's labels as it was heard, one per half-bar.
std::optional<OwnPieceProblem> finishOwnPiece(const Piece& piece, const Piece& harmony,
                                              const char* piecePath, const char* labelsPath,
                                              bool foldPedal, OwnPiece& own,
                                              const QStringList* heardLabels = nullptr)
{
    const PieceKey key = estimateKey(harmony.notes);
    QList<LabelledHalfBar> halfBars = labelHalfBars(harmony, key);
    // The parts chosen may end before the others, or (drums taken back) after them.
    halfBars.resize(piece.halfBars, LabelledHalfBar{REST_LABEL, {}, 1.0});
    own.labels.clear();
    if (heardLabels != nullptr)
        own.labels = *heardLabels;
    else if (labelsPath != nullptr)
    {
        if (auto problem = readLabels(labelsPath, piece, piecePath, own.labels))
            return OwnPieceProblem{labelsPath, *problem};
    }
    else
        for (const LabelledHalfBar& halfBar : halfBars)
            own.labels.append(halfBar.label);
    own.labels = placedLabels(own.labels, piece);

    const QByteArray image = pieceImage(piece, foldPedal, harmonyChanges(halfBars));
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
    own.segmentsInBar = piece.barPlaces.isEmpty() ? 2 : segmentsPerBar(piece);
    own.choiceSource = choiceSourceFor(piece, own.labels, own.segmentsInBar);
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

// Every note takes at least six bytes of the one track the pieces become (a delta time and
// two data bytes at its start and at its end), which may take MAX_REFERENCE_PIECE_BYTES.
constexpr qsizetype MOST_JOINED_NOTES = MAX_REFERENCE_PIECE_BYTES / 6;

// Why `piece` cannot follow `joined`: the pieces would hold more notes than one track takes,
// or span more half-bars than a piece may. Checked as each piece comes, so that no more is
// held than one piece beyond what a remix can use.
std::optional<QString> joinedTooLarge(const Piece& joined, const Piece& piece)
{
    if (joined.notes.size() + piece.notes.size() > MOST_JOINED_NOTES)
        return QStringLiteral("too many notes: with the pieces before it, as one track they "
                              "take more than %1 bytes")
            .arg(MAX_REFERENCE_PIECE_BYTES);
    if (joined.halfBars + piece.halfBars > MAX_HALF_BARS)
        return QStringLiteral("too long: with the pieces before it, more than the %1 half-bars "
                              "a piece may span")
            .arg(MAX_HALF_BARS);
    return std::nullopt;
}

// Appends `piece`, moved by `shift` semitones, after the segments of `joined`. Its tempo
// map holds within its own segments: the tempo in force at its start opens them, and a
// change at or past their end belongs to no piece.
void appendPiece(Piece& joined, const Piece& piece, int shift)
{
    const std::int64_t offset = joined.halfBars * SEGMENT_TICKS;
    const std::int64_t end = piece.halfBars * SEGMENT_TICKS;
    const auto firstTempo = std::find_if(piece.tempos.begin(), piece.tempos.end(),
                                         [](const TempoChange& t) { return t.tick > 0; });
    joined.tempos.append({offset, firstTempo == piece.tempos.begin()
                                      ? DEFAULT_MICROSECONDS_PER_QUARTER
                                      : std::prev(firstTempo)->microsecondsPerQuarter});
    for (auto tempo = firstTempo; tempo != piece.tempos.end() && tempo->tick < end; ++tempo)
        joined.tempos.append({tempo->tick + offset, tempo->microsecondsPerQuarter});
    joined.barPlaces.append(piece.barPlaces);
    joined.skippedNotes += piece.skippedNotes;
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
    if (!choice.parts)
        return finishOwnPiece(piece, piece, piecePath, labelsPath, foldPedal, own);
    Piece harmony;
    if (auto problem = readPieceFile(piecePath, harmony, PieceChoice{choice.plain, {}}))
        return finishOwnPiece(piece, piece, piecePath, labelsPath, foldPedal, own);
    return finishOwnPiece(piece, harmony, piecePath, labelsPath, foldPedal, own);
}

std::optional<QString> prepareHeardPiece(const Piece& piece, const QStringList& labels,
                                         OwnPiece& own)
{
    if (labels.size() != piece.halfBars || piece.halfBars < MIN_HALF_BARS)
        return QStringLiteral("%1 labels for %2 half-bars").arg(labels.size()).arg(piece.halfBars);
    if (auto problem = finishOwnPiece(piece, piece, "", nullptr, true, own, &labels))
        return problem->what;
    return std::nullopt;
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
            joined.division = piece.division;
        }
        if (auto problem = joinedTooLarge(joined, piece))
            return OwnPieceProblem{path, *problem};
        const PieceKey key = estimateKey(piece.notes);
        firstMinor = firstMinor || (path == piecePaths.front() && key.minor);
        if (!drumPartsNotice(piece).isEmpty())
            drumNotices.append(QString::fromLocal8Bit(path) + QStringLiteral(": ") +
                               drumPartsNotice(piece));
        appendPiece(joined, piece, shiftToCommonKey(key));
    }
    // Every piece now lies in C major or A minor, which share one signature.
    joined.keySignature = std::pair{0, firstMinor};
    if (auto problem = finishOwnPiece(joined, joined, piecePaths.front(), nullptr, foldPedal, own))
        return problem;
    own.drumNotice = drumNotices.join(QStringLiteral("; "));
    return std::nullopt;
}

QString harmonyOfLabel(const QString& label)
{
    const qsizetype place = label.lastIndexOf(QLatin1Char('@'));
    return place < 0 ? label : label.left(place);
}

QString movedNotesNotice(int movedNotes)
{
    return QStringLiteral("moved %1 note%2 by octaves into note numbers %3 to %4")
        .arg(movedNotes)
        .arg(movedNotes == 1 ? "" : "s")
        .arg(LOWEST_PIECE_NOTE)
        .arg(HIGHEST_PIECE_NOTE);
}
