#pragma once

#include "midi/midi_vocabulary.h"
#include "score/score_text.h"

#include <cstdint>
#include <vector>

// Ticks per quarter note of the reference piece.
constexpr int PIECE_PPQ = TICKS_PER_QUARTER;

// Tempo written into the reference piece, in microseconds per quarter note.
constexpr int PIECE_TEMPO_MICROSECONDS = 500000;

// A delta of at least this many ticks takes two bytes; after such a pause the writer
// restates the status byte.
constexpr int LONG_PAUSE_TICKS = 128;

// MIDI controller number of the sustain pedal.
constexpr int SUSTAIN_CONTROLLER = 64;

// One channel event of the track as the writer lays it out, channel 1.
struct ChannelEvent
{
    int64_t tick = 0;   // ticks from the start of the track
    uint8_t status = 0; // 0x90 (note-on, velocity 0 ends a note) or 0xB0 (controller)
    uint8_t data1 = 0;  // note number or controller number
    uint8_t data2 = 0;  // velocity or controller value
};

// The score's channel events in file order: by tick, and within a tick every note end
// (a note-on of velocity 0) first, then the note-ons in score order, then pedal releases,
// then pedal presses, so the pedal is changed just after the new notes sound.
std::vector<ChannelEvent> layoutChannelEvents(const Score& score);

// Which of `events` carry their own status byte: the first, every change of status, the
// first event after a long pause (LONG_PAUSE_TICKS or more), and the first event at or
// after the start of beats resyncFrom, resyncFrom + resyncEvery, ... (none when
// resyncEvery is 0), so that a reader joining there can decode the track. The rest use
// running status.
std::vector<bool> statusBytePlan(const std::vector<ChannelEvent>& events, int resyncEvery,
                                 int resyncFrom);

// The complete Standard MIDI File of the score: format 0, one track at PIECE_PPQ holding
// the track name, copyright, text, 4/4, C major and tempo events at tick 0, the channel
// events, and the end of track at the tick of the last channel event.
std::vector<uint8_t> serialisePiece(const Score& score);
