#pragma once

#include "corpus.h"
#include "midi/midi_vocabulary.h"
#include "piece/piece_input.h"
#include "piece/remix_choices.h"

#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// A piece given at run time, made ready for the stages that `zavizov` runs over its
// built-in piece: the programs that play or write a user's piece share this one path from
// files to tables.

// A label text names one label per half-bar; a megabyte holds far more than any piece of
// MAX_PIECE_BYTES can have.
constexpr qint64 MAX_LABEL_TEXT_BYTES = 1024 * 1024;

// A user's piece as a run's corpus; its fallback label is chooseFallbackLabel's pick for
// the piece's key.
struct OwnPiece : Corpus
{
    int movedNotes = 0;                          // notes moved by octaves into the kept range
    RemixChoiceSource choiceSource;              // what the remix's choices know of the piece
    Meter meter;                                 // the piece's first time signature, or 4/4
    int quarterTicks = TICKS_PER_QUARTER;        // ticks of a quarter note in the tables
    int microsecondsPerQuarter = 500000;         // the piece's tempo, its changes averaged
    std::pair<int, bool> keySignature{0, false}; // sharps (< 0 flats), minor: written or found
    QString drumNotice;                          // drumPartsNotice of the piece, or empty
    int segmentsInBar = 2; // segments a bar of the piece's meter takes: a run's length in bars
};

// What stops a piece from being played, and in which file.
struct OwnPieceProblem
{
    const char* path; // the piece's or the label text's path, as given
    QString what;     // one line, no line feed, no file name
};

// Reads the piece file at `piecePath` and the label text at `labelsPath` (one label per
// half-bar, as zavizov-label prints them), or labels the piece itself when `labelsPath` is
// null. `foldPedal` lets the sustain pedal lengthen notes; otherwise they keep their key
// durations. Fills `own`, or returns the problem: the piece cannot be read, the label text
// cannot be read or has the wrong count, or the notes take more than
// MAX_REFERENCE_PIECE_BYTES as one track. Draws no random numbers.
// `choice` says which parts are read and whether the piece is cut by its meter.
std::optional<OwnPieceProblem> prepareOwnPiece(const char* piecePath, const char* labelsPath,
                                               bool foldPedal, OwnPiece& own,
                                               const PieceChoice& choice = {});

// A piece heard rather than read (a player's notes, cut into half-bars from tick 0, at least
// MIN_HALF_BARS of them), under the labels it was heard with: `own` as prepareOwnPiece
// fills it with those labels and the sustain folded in. Returns the problem otherwise: the
// labels do not count its half-bars, or its notes take too many bytes as one track.
std::optional<QString> prepareHeardPiece(const Piece& piece, const QStringList& labels,
                                         OwnPiece& own);

// Several pieces as one, for a remix that mixes their segments where their labels agree:
// each is read with `choice`, moved by at most six semitones into C major (A minor when
// its key is minor), and follows the one before after its last segment; the labels come
// from the analysis of the whole. The pieces must share the segment their meters give.
// Fills `own` as prepareOwnPiece does, its key signature C major or (when the first piece
// is minor) A minor, or returns the problem and the piece it lies in.
std::optional<OwnPieceProblem> prepareOwnPieces(const std::vector<const char*>& piecePaths,
                                                bool foldPedal, OwnPiece& own,
                                                const PieceChoice& choice = {});

// `keySignature` (sharps, < 0 flats; minor) moved by `semitones`, spelt with the fewer
// accidentals (six flats rather than six sharps).
std::pair<int, bool> transposedKeySignature(std::pair<int, bool> keySignature, int semitones);

// The time signature meta event of `meter`, as written: FF 58 04, the numerator, the
// denominator's power of two, MIDI clocks per beat, and 8 thirty-second notes a quarter.
std::array<std::uint8_t, 7> timeSignatureEvent(Meter meter);

// The tempo of a remix of `own`, `microsecondsPerQuarter`, in place of every tempo event of
// `outputSequence`, and unless `tempoOnly` its time signature and key signature (moved by
// the run's transposition) at tick 0.
void writePieceMeta(const OwnPiece& own, bool tempoOnly, int microsecondsPerQuarter,
                    int transposition, juce::MidiMessageSequence& outputSequence);

// A label as the harmony names it, without the place in the bar that a piece cut into
// several segments a bar adds to its labels ("C@2/3" is "C").
QString harmonyOfLabel(const QString& label);

// The notice for `movedNotes` notes moved by octaves, to follow the program's name and the
// piece's path (no line feed).
QString movedNotesNotice(int movedNotes);
