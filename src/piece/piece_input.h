#pragma once

#include "midi/midi_vocabulary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Reading a piano piece as people write it (any Standard MIDI File of format 0 or 1, any
// number of tracks, any division) into the shape the generator's stages take: one list of
// notes at 960 ticks per quarter note, cut into half-bars of 1920 ticks from tick 0.

// Largest piece file read, in bytes: the same bound as the generator's own reader.
constexpr qint64 MAX_PIECE_BYTES = 2 * 1024 * 1024;

// Ticks per quarter note of the read piece.
constexpr int PIECE_PPQ = TICKS_PER_QUARTER;

// Lowest and highest note number kept where written: every transposition of -4..+7 of a
// note in this range stays a MIDI note number. Notes beyond it move by octaves.
constexpr int LOWEST_PIECE_NOTE = 4;
constexpr int HIGHEST_PIECE_NOTE = 120;

// The fewest half-bars a piece must span: the walk learns from windows of three labels.
constexpr std::int64_t MIN_HALF_BARS = 3;

// General MIDI percussion, channel 10, counted from 0.
constexpr int PERCUSSION_CHANNEL = 9;

// One note of the piece, times in ticks at PIECE_PPQ.
struct PieceNote
{
    std::int64_t start;    // note-on
    std::int64_t keyEnd;   // where its key is released; always after start
    std::int64_t soundEnd; // where the sound stops: keyEnd, or later while the pedal holds it
    int pitch;             // note number after any octave move, LOWEST..HIGHEST_PIECE_NOTE
    int velocity;          // 1..127
};

struct Piece
{
    QList<PieceNote> notes;    // by start; at equal starts in track order, then file order
    int division = 0;          // the file's ticks per quarter note
    int movedNotes = 0;        // notes moved by octaves into the kept range
    std::int64_t halfBars = 0; // half-bars from tick 0 through the one of the last note-on
};

// Reads Standard MIDI File bytes into `piece`. Notes of every track and channel are merged,
// except channel 10. Times are rescaled from the file's division to PIECE_PPQ by rounding
// each absolute tick to the nearest (halves upward); a note never becomes shorter than one
// tick. A note-off may be a 0x8n message or a note-on of velocity 0; a note struck again
// before its release ends at the new strike, as does a note of the same number from
// another track or channel; a note never released ends where its track ends. The sustain
// pedal (controller 64, down at 64 and above) of any track or channel but 10 holds a
// released key's sound until the pedal lifts (or its track ends), or the note is struck
// again.
// Returns nothing on success, otherwise one line (no line feed, no file name) saying what
// is wrong and where: larger than MAX_PIECE_BYTES, not a MIDI file, cut off, format 2,
// SMPTE time, no notes, fewer than MIN_HALF_BARS half-bars.
std::optional<QString> readPiece(const QByteArray& bytes, Piece& piece);

// The piece as a one-track Standard MIDI File at PIECE_PPQ holding only its notes, all on
// channel 1, for the generator's byte-taking reader. Each note lasts to its soundEnd when
// `foldPedal` is set, to its keyEnd otherwise.
QByteArray pieceImage(const Piece& piece, bool foldPedal);

// Reads the file at `path` (its bytes as given) into `bytes`, at most `limit` bytes and one
// more, so that a caller sees a file that is too large. Returns nothing on success,
// otherwise one line (no line feed, no file name) saying why it cannot be read.
std::optional<QString> readFileBytes(const char* path, qint64 limit, QByteArray& bytes);

// readFileBytes of at most MAX_PIECE_BYTES, then readPiece: the piece in the file at `path`.
// Returns nothing on success, otherwise the one line of whichever step failed.
std::optional<QString> readPieceFile(const char* path, Piece& piece);
