#pragma once

#include "run/command_line.h"

#include <cstdint>
#include <optional>
#include <string>

// Where the notes go.
enum class PlayTarget
{
    Alsa,   // a port on the ALSA sequencer
    Jack,   // a JACK MIDI port
    Synth,  // FluidSynth's library, to an audio driver
    DryRun, // nowhere: generate at full speed
};

struct PlayOptions
{
    PlayTarget target = PlayTarget::Alsa;   // ALSA where its sequencer is there, else JACK
    std::optional<std::string> connectTo;   // port name or prefix to connect the output to
    std::optional<std::string> audioDriver; // FluidSynth audio driver; its default when absent
    bool list = false;                      // list the ports (or audio drivers) and stop
    bool endless = false;                   // play until stopped
    bool form = false;                      // give the piece form; needs Nbeats, not endless
    bool quiet = false;                     // no line per 8 bars
    std::optional<std::int32_t> Nbeats;     // 1..MAX_NBEATS; with a piece, checked against it later
    std::optional<std::int32_t> seed;       // as `zavizov` reads randomSeed
    std::optional<std::string> piece;  // a MIDI file to play from instead of the built-in piece
    std::optional<std::string> labels; // its label text; only with `piece`
    bool keepDurations = false;        // keep its key durations; only with `piece`
    bool plain = false;                // zavizov's own choices over it; only with `piece`
    std::optional<std::string> parts;  // its parts to read, as --parts gives them
    std::optional<std::string> key;    // the key to play in, instead of the seed's
    std::optional<int> tempo;          // microseconds per quarter note, instead of the seed's
    std::string tempoText;             // --tempo as given, for the command that writes the piece
    bool perform = false;              // play it performed; needs a length
    bool follow = false;               // follow the chords played into a JACK port
    bool answer = false;               // answer the phrases played into a JACK port
    std::optional<std::string> saveLearnt; // with `answer`: the stem of the files to save to
};

// The command line's options and their help. Each target option counts itself in `targets`.
Command playCommand(PlayOptions& options, int& targets);

// Reads `zavizov-play [options] [Nbeats] [randomSeed]` through `command`, made by
// playCommand over `options` and `targets`. Nbeats must be a whole number from 1 to
// `maxNbeats` (up to INT32_MAX with --piece: the piece sets the bound), the seed a whole
// number within the signed 32-bit range. Returns the exit status when the run ends here:
// after --help or --version, or a usage error said.
std::optional<int> readPlayOptions(const Command& command, const int& targets, int argc,
                                   char** argv, std::int32_t maxNbeats, PlayOptions& options);
