#pragma once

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
    PlayTarget target = PlayTarget::Alsa;
    std::optional<std::string> connectTo;   // port name or prefix to connect the output to
    std::optional<std::string> audioDriver; // FluidSynth audio driver; its default when absent
    bool list = false;                      // list the ports (or audio drivers) and stop
    bool endless = false;                   // play until stopped
    bool form = false;                      // give the piece form; needs Nbeats, not endless
    bool quiet = false;                     // no line per 8 bars
    bool help = false;
    bool version = false;
    std::optional<std::int32_t> Nbeats; // 1..MAX_NBEATS; with a piece, checked against it later
    std::optional<std::int32_t> seed;   // as `zavizov` reads randomSeed
    std::optional<std::string> piece;   // a MIDI file to play from instead of the built-in piece
    std::optional<std::string> labels;  // its label text; only with `piece`
    bool keepDurations = false;         // keep its key durations; only with `piece`
    bool plain = false;                 // zavizov's own choices over it; only with `piece`
    std::optional<std::string> parts;   // its parts to read, as --parts gives them
    std::optional<std::string> key;     // the key to play in, instead of the seed's
    std::optional<int> tempo;           // microseconds per quarter note, instead of the seed's
    std::string tempoText;              // --tempo as given, for the command that writes the piece
    bool perform = false;               // play it performed; needs a length
    bool follow = false;                // follow the chords played into a JACK port
};

// What parsePlayOptions returns: the options, or the one-line reason the command line is
// refused (a usage error).
struct ParsedOptions
{
    PlayOptions options;
    std::string error; // empty when the command line is good
};

// Reads `zavizov-play [options] [Nbeats] [randomSeed]`. The target defaults to ALSA where
// `alsaAvailable`, else to JACK. Nbeats must be a whole number from 1 to `maxNbeats` (up
// to INT32_MAX with --piece: the piece sets the bound), the seed a whole number within
// the signed 32-bit range.
ParsedOptions parsePlayOptions(int argc, char** argv, bool alsaAvailable, std::int32_t maxNbeats);

// The --help text.
std::string playUsageText();
