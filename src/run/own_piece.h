#pragma once

#include "corpus.h"

#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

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
    int movedNotes = 0; // notes moved by octaves into the kept range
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
std::optional<OwnPieceProblem> prepareOwnPiece(const char* piecePath, const char* labelsPath,
                                               bool foldPedal, OwnPiece& own);

// The notice for `movedNotes` notes moved by octaves, to follow the program's name and the
// piece's path (no line feed).
QString movedNotesNotice(int movedNotes);
