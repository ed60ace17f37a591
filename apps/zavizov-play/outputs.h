#pragma once

#include "player.h"

#include <memory>
#include <optional>
#include <string>

// The output back-ends. Each opener returns a ready output at `tempo` (microseconds per
// quarter note) whose clock stands before tick 0 of the piece until it is started, or
// nothing with one line in `error` that says what could not be reached and how to get it.

// A port "zavizov" on the ALSA sequencer with a queue at `tempo` and 960 ticks per quarter
// note, connected to `connectTo` (an address as aplaymidi -p takes it) when given.
std::unique_ptr<PlayOutput> openAlsaOutput(const std::optional<std::string>& connectTo, int tempo,
                                           std::string& error);

// A JACK MIDI port "zavizov:out" whose events go out at their frame in the process
// callback, connected to the first JACK MIDI input port named `connectTo` or beginning so.
// Never starts a server.
std::unique_ptr<PlayOutput> openJackOutput(const std::optional<std::string>& connectTo, int tempo,
                                           std::string& error);

// The JACK server a client reaches: JACK_DEFAULT_SERVER, or "default".
std::string jackServerName();

// A JACK client "zavizov", never starting a server; libjack's own complaints are silenced so
// that the one line the caller prints is all the user sees. Null, with that line in `error`,
// when no server can be reached.
struct _jack_client;
_jack_client* openJackClient(std::string& error);

// FluidSynth with the SoundFont ZAVIZOV_SOUNDFONT names, on `audioDriver` (FluidSynth's
// default when absent), its sequencer keeping time by the samples rendered.
std::unique_ptr<PlayOutput> openSynthOutput(const std::optional<std::string>& audioDriver,
                                            int tempo, std::string& error);

// Keeps alsa-lib's own messages (FluidSynth's ALSA driver reaches it too) off standard
// error: a failure is reported in one line of our own.
void silenceAlsaLibrary();

// An output without a clock: it takes every event at once and plays nothing.
std::unique_ptr<PlayOutput> openDryRunOutput();

// --list: print one line per port the output could be connected to (MIDI input ports; for
// the synthesiser, its audio drivers). Return false with a line in `error` on failure.
bool listAlsaPorts(std::string& error);
bool listJackPorts(std::string& error);
bool listAudioDrivers(std::string& error);
