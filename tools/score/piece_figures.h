#pragma once

#include "score/piece_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Length of one labelled segment of the reference piece, in ticks.
constexpr int FIGURES_SEGMENT_TICKS = 1920;

// One note-on of a track with the note-off that pairing gives it.
struct PairedNote
{
    int64_t onTick = 0;
    int channel = 1;                // 1..16
    int pitch = 0;                  // note number
    int velocity = 0;               // 1..127
    std::optional<int64_t> endTick; // tick of its note-off; nothing when none follows
    bool endedByStrike = false;     // ended by a new note-on of its note (a second strike)

    std::optional<int64_t> duration() const
    {
        return endTick ? std::optional<int64_t>(*endTick - onTick) : std::nullopt;
    }
};

// Pairs every note-on (non-zero velocity) of `events` in order with the first later event
// of the same channel and note that ends it: a note-off (status 0x8n or velocity 0) or a
// new note-on, which then ends it at its own tick.
std::vector<PairedNote> pairNotes(const std::vector<RawEvent>& events);

// Everything the reference piece is known by, measured from its bytes.
struct PieceFigures
{
    size_t fileBytes = 0;
    int format = 0, trackCount = 0, division = 0, trackChunks = 0;
    size_t trackChunkBytes = 0;
    int events = 0; // events of the first track as stored
    int metaEvents = 0;
    std::string trackName, copyright, text;
    bool hasTrackName = false, hasCopyright = false, hasText = false;
    std::vector<uint8_t> timeSignature, keySignature; // meta payloads
    int tempoMicroseconds = -1;
    int64_t endOfTrackTick = -1;
    int metaEventsAfterTickZero = 0; // other than the end of track
    int channelEvents = 0;
    uint16_t channels = 0;          // bit n set when channel n+1 is used
    int noteOns = 0;                // velocity > 0
    int noteEndsByVelocityZero = 0; // 0x9n with velocity 0
    int noteOffStatusEvents = 0;    // 0x8n
    int sustainPressed = 0;         // controller 64, value 127
    int sustainReleased = 0;        // controller 64, value 0
    int otherChannelEvents = 0;     // any other controller, program, bend, pressure
    int sysexEvents = 0;
    int runningStatusEvents = 0;
    int ownStatusEvents = 0; // channel events with their own status byte
    int longestDeltaBytes = 0;
    int twoByteDeltas = 0;
    int lowestPitch = 0, highestPitch = 0, lowestVelocity = 0, highestVelocity = 0;
    int64_t firstNoteTick = 0, lastNoteTick = 0;
    int secondStrikes = 0; // notes ended by a new strike of their note
    int unpairedNotes = 0;
    int eventsAfterPairing = 0; // events + one inserted note-off per second strike
    int64_t shortestDuration = 0, longestDuration = 0;
    int durationsOfOneQuarterNote = 0; // durations of exactly 960 ticks
    int noteEndsAfterNoteOnSameTick = 0;
    // Segments 0 .. that of the last note-on.
    int segments = 0;
    int emptySegments = 0;
    int fewestNotesInSegment = 0, mostNotesInSegment = 0;
    int notesOnSegmentStart = 0;
    int64_t latestOffset = 0;       // latest note-on, ticks into its segment
    int64_t latestEndInSegment = 0; // latest note end, ticks after its segment's start
    int64_t endOfTrackIntoLastSegment = 0;
};

// Measures a read piece. A piece without note-ons leaves the note figures at 0.
PieceFigures measurePiece(const RawPiece& piece);

// The figures of one segment against the harmony of its label.
struct SegmentFigures
{
    int index = 0;
    std::string label;
    int notes = 0;
    int chordTones = 0;   // notes that are tones of the chord sounding at their start
    int outsideScale = 0; // notes neither chord tones nor in C major
    int notesOnStart = 0;
    std::optional<int> lowestAtStart; // lowest note struck at the segment's start
    std::optional<int> expectedBass;  // pitch class the label wants there; none if unknown
    bool knownLabel = false;
};

// Splits a label text at its whitespace (tab, line feed, vertical tab, form feed, carriage
// return, space and byte 160).
std::vector<std::string> splitLabels(std::string_view text);

// Per segment 0 .. that of the last note-on: its notes measured against the harmony of
// label k (a segment past the end of `labels` gets an empty label).
std::vector<SegmentFigures> measureSegments(const std::vector<PairedNote>& notes,
                                            const std::vector<std::string>& labels);

// The report the score tool prints: the piece's figures, then one line per segment.
std::string formatReport(const PieceFigures& piece, const std::vector<SegmentFigures>& segments);
