#pragma once

#include "run/corpus.h"

#include <cstdint>
#include <optional>
#include <string>

// zavizov-play --follow on JACK: a client "zavizov" whose MIDI input port "in" takes the
// player's notes and whose output port "out" plays the corpus's segments for the player's
// chords. The player's first note starts the beat grid, a beat every `tempo` microseconds;
// what is played goes out one JACK period after the moment it answers, so that every answer
// keeps the same delay. Prints the opening line, then (unless `quiet`) the chord now and the
// next two the corpus has in mind whenever they change. Runs until stopRequested; returns the
// exit status, after one line on standard error when JACK fails.
//
// With `answer`, the same ports answer the player's phrases instead (the corpus unused): at
// a half-bar's rest, a phrase as long remixed from the player's own half-bars; a line is
// printed as each answer starts. On the way out, what was learnt is saved as
// `saveLearnt`.mid and `saveLearnt`.txt when asked.
struct PlayAlong
{
    bool answer = false;
    std::optional<std::string> saveLearnt;
};
// Without `tempo`, the player's first two strikes a beat apart (a count-in, not followed or
// learnt) set it and start the grid.
int followOnJack(const Corpus& corpus, std::int32_t seed, std::optional<int> tempo,
                 const std::optional<std::string>& connectTo, bool quiet,
                 const PlayAlong& along = {});
