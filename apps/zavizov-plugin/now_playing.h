#pragma once

#include "piece_timeline.h"

#include <array>
#include <cstdint>

// What the plugin plays now, as its editor shows it: published by the audio thread at each
// block and read by the editor's timer, through one lock-free atomic.
struct NowPlaying
{
    std::int32_t quarter = 0;      // whole quarter notes since bar 1 (4 to the bar)
    std::int16_t label = -1;       // the walk's number of the half-bar's label; -1 unknown
    std::int8_t transposition = 0; // semitones the piece is moved by
    bool playing = false;
};

// The labels of the half-bars around the walk, as the audio thread sees it between blocks.
// The walk renders ahead of what is handed out and knows the labels of the two half-bars it
// renders next; kept as it moves on, they name the half-bar that sounds later. A piece's
// labels depend on its settings alone, so a seek keeps them; a piece of other settings
// clears them.
struct LabelHistory
{
    static constexpr std::size_t SIZE = 8;
    PieceSettings settings;
    std::array<std::int64_t, SIZE> halfBars{}; // -1: an empty slot
    std::array<std::int16_t, SIZE> labels{};
    std::size_t next = 0;
};

// A history with no label in it.
LabelHistory emptyLabelHistory();

// Records the labels `piece`'s walk knows now. Allocates nothing.
void noteWalkLabels(LabelHistory& history, const PieceTimeline& piece);

// The label number of `halfBar` (half-bars since the piece's start), or -1 when the history
// has not seen it.
int labelOfHalfBar(const LabelHistory& history, std::int64_t halfBar);

// The labels of the two half-bars after the one at `halfBar`, for the editor's "what comes";
// -1 where the history has not seen one. Eight bytes, for one lock-free atomic.
struct NextLabels
{
    std::int32_t halfBar = -1;
    std::array<std::int16_t, 2> labels{-1, -1};
};

NextLabels nextLabelsAt(const LabelHistory& history, double quarters);

// What `piece` plays at `quarters` (quarter notes since bar 1).
NowPlaying nowPlayingAt(const LabelHistory& history, const PieceTimeline& piece, double quarters,
                        bool playing);
