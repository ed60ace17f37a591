#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>

// Resource paths of the two assets compiled into the program.
inline constexpr char REFERENCE_PIECE_RESOURCE[] = ":/zavizov.mid";
inline constexpr char LABEL_TEXT_RESOURCE[] = ":/vozuvovizir";

// Largest reference piece the reader takes in, in bytes.
constexpr qint64 MAX_REFERENCE_PIECE_BYTES = 2 * 1024 * 1024;

// Reads the embedded reference piece into `referenceSequence` (which must be empty): the
// events of its first track in time order, every note-on paired with its note-off.
// Returns the event count after pairing, or -1 when the piece holds no readable track.
// Prints nothing and draws nothing.
int loadReferencePiece(juce::MidiMessageSequence& referenceSequence);

// The labels of the embedded label text (never empty): label k names segment k of the
// reference piece.
QStringList loadLabelList();

// The byte-level halves of the loaders, for feeding fixtures.

// Parses Standard MIDI File bytes and fills `referenceSequence` with the first track,
// paired. Only the first MAX_REFERENCE_PIECE_BYTES bytes are read. Event times are ticks
// (sums of delta times); at equal times a note-off stands before the note-ons directly
// ahead of it in the file. A note struck again before its note-off gets an inserted
// note-off at the second strike's time. Returns the event count, or -1 when the bytes hold
// no readable track (empty, not a MIDI file, no track, first track cut off).
int parseReferencePiece(const QByteArray& bytes, juce::MidiMessageSequence& referenceSequence);

// Decodes label text bytes: up to the first NUL, ISO 8859-1, split on runs of the exact
// whitespace set 9..13, 32, 160. A text without labels gives one empty label.
QStringList parseLabelText(const QByteArray& bytes);

// A label text written by a user, made ready for parseLabelText: a UTF-8 byte-order mark at
// the start is dropped. Any other byte that is neither printable ASCII nor the ASCII
// whitespace 9..13 and 32 (a no-break or other invisible space, a UTF-8 sequence, a control
// character) would silently become part of a label or split one; it is refused with its
// line and column (both from 1, the column in bytes), as one line without a file name.
std::optional<QString> prepareUserLabelText(QByteArray& bytes);
