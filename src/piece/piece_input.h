#pragma once

#include "midi/midi_vocabulary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Reading a piano piece as people write it (any Standard MIDI File of format 0 or 1, any
// number of tracks, any division) into the shape the generator's stages take: one list of
// notes cut into segments of 1920 ticks from tick 0. A segment is two quarter notes (960
// ticks each) in 2/4 and 4/4 and wherever the piece is read plainly; in other meters it is
// a bar, or the half or the beat of a long bar, and a quarter note takes as many ticks as
// make the segment 1920.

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

// The most half-bars a piece may span: past them the generator's segment starts would leave
// the signed 32-bit range however short the run.
constexpr std::int64_t MAX_HALF_BARS = 1'000'000;

// General MIDI percussion, channel 10, counted from 0.
constexpr int PERCUSSION_CHANNEL = 9;

// The shortest time, in quarter notes, by which a note struck before a segment's start
// still counts as struck with its chord: a 32nd note.
constexpr double EARLY_NOTE_QUARTERS = 0.125;

// Microseconds per quarter note where a piece names no tempo: 120 quarter notes a minute.
constexpr int DEFAULT_MICROSECONDS_PER_QUARTER = 500000;

// One note of the piece, times in ticks of the piece (Piece::quarterTicks a quarter note).
struct PieceNote
{
    std::int64_t start;    // note-on
    std::int64_t keyEnd;   // where its key is released; always after start
    std::int64_t soundEnd; // where the sound stops: keyEnd, or later while the pedal holds it
    int pitch;             // note number after any octave move, LOWEST..HIGHEST_PIECE_NOTE
    int velocity;          // 1..127
    int part = 0;          // index into Piece::parts
};

// One track's notes on one channel, as a part a player may choose.
struct PiecePart
{
    int track = 0;         // counted from 1
    int channel = 0;       // 1..16
    QString name;          // the track's name, or empty
    int program = -1;      // the channel's General MIDI program 0..127 in that track, or -1
    int notes = 0;         // note-ons
    bool drumLike = false; // a percussion program, or hits on drum-kit keys (never its name)
    bool chosen = false;   // read into Piece::notes
};

// A meter as its time signature writes it: numerator over denominator (a power of two).
struct Meter
{
    int numerator = 4;
    int denominator = 4;
    bool operator==(const Meter&) const = default;
};

// Where a segment lies in its bar: its place from 0 among the `of` segments of the bar.
struct BarPlace
{
    int place = 0;
    int of = 1;
    bool operator==(const BarPlace&) const = default;
};

// A tempo change at a tick of the piece.
struct TempoChange
{
    std::int64_t tick;
    int microsecondsPerQuarter;
};

// How a piece is read.
struct PieceChoice
{
    // Every part but channel 10, cut every two quarter notes whatever its meter, no note
    // moved: the piece as zavizov reads its own.
    bool plain = false;
    // Parts by their number in Piece::parts counted from 1; nothing: the default choice,
    // every part that is not drums, as a pianist's reduction of them all.
    std::optional<QList<int>> parts;
};

struct Piece
{
    QList<PieceNote> notes;       // by start; at equal starts in track order, then file order
    int division = 0;             // the file's ticks per quarter note
    int movedNotes = 0;           // notes moved by octaves into the kept range
    std::int64_t halfBars = 0;    // segments from tick 0 through the one of the last note-on
    QList<PiecePart> parts;       // every track and channel with notes, channel 10 included
    Meter meter;                  // the meter in force longest, 4/4 where none is written
    bool meterWritten = false;    // the file has a time signature
    int quarterTicks = PIECE_PPQ; // ticks of a quarter note: SEGMENT_TICKS per segment
    std::optional<std::pair<int, bool>> keySignature; // sharps (< 0 flats) and minor, if written
    QList<TempoChange> tempos;                        // by tick, in the piece's ticks
    int earlyNotes = 0; // notes moved up to a 32nd later into the segment of their chord
    // Each segment's place in its bar; empty when read plainly.
    QList<BarPlace> barPlaces;
    // Notes left out with a pickup bar or with bars in a meter whose segments differ.
    int skippedNotes = 0;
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
// With `choice` the parts read are the chosen ones only (channel 10 never: it is
// percussion), and unless plain, the piece is cut by its meter and a note struck up to
// EARLY_NOTE_QUARTERS before a segment's start, held past as long after it while another
// note is struck there, moves to that start. A choice of parts that names a missing part or
// leaves no notes is a problem too; `piece.parts` is filled all the same.
// Cut by its meter, the piece takes the meter in force over most of it: a pickup bar
// written in a meter of its own is left out, and so are bars in a meter whose segments
// would be of another length; every kept bar starts a segment.
std::optional<QString> readPiece(const QByteArray& bytes, Piece& piece,
                                 const PieceChoice& choice = {});

// Ticks of a quarter note that make one segment of SEGMENT_TICKS a bar of `meter`, or half
// or a third of a long bar; PIECE_PPQ (two quarter notes) for 2/4, 4/4 and 2/2. A bar that
// no whole number of ticks divides so is cut into its beats (a 7/8 bar into eighths).
int quarterTicksFor(Meter meter);

// The segments that make one bar of the piece's meter, at least 1.
int segmentsPerBar(const Piece& piece);

// The piece's tempo as one: the microseconds its quarter notes take on average from tick 0
// to the end of its last segment under its tempo changes.
int meanMicrosecondsPerQuarter(const Piece& piece);

// The piece as a one-track Standard MIDI File at PIECE_PPQ holding only its notes, all on
// channel 1, for the generator's byte-taking reader. Each note lasts to its soundEnd, but
// not past the end of its segment, when `foldPedal` is set; to its keyEnd otherwise. The
// pedal's hold also ends at each tick of `harmonyChanges` (ordered) after the note's start:
// a key still down there sounds to its release, a released one no longer than its harmony.
QByteArray pieceImage(const Piece& piece, bool foldPedal,
                      const std::vector<std::int64_t>& harmonyChanges = {});

// Reads the file at `path` (its bytes as given) into `bytes`, at most `limit` bytes and one
// more, so that a caller sees a file that is too large. Returns nothing on success,
// otherwise one line (no line feed, no file name) saying why it cannot be read.
std::optional<QString> readFileBytes(const char* path, qint64 limit, QByteArray& bytes);

// readFileBytes of at most MAX_PIECE_BYTES, then readPiece: the piece in the file at `path`.
// Returns nothing on success, otherwise the one line of whichever step failed.
std::optional<QString> readPieceFile(const char* path, Piece& piece,
                                     const PieceChoice& choice = {});

// Parts as `--parts` writes them: numbers from 1 separated by commas ("1,3"). Returns
// nothing for anything else.
std::optional<QList<int>> parsePartList(const QString& text);

// One line per part for a listing (no line feed on the last): its number, track, channel,
// program, note count, name, and whether it is read or why not.
QString partListing(const Piece& piece);

// The notice for parts left out as drum-like, to follow the program's name and the piece's
// path (no line feed); empty when none was.
QString drumPartsNotice(const Piece& piece);
