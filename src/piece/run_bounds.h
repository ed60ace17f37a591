#pragma once

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

// How much a run over a piece given at run time may write, decided before it starts. Each
// step of the walk plays one half-bar of the piece, so the densest half-bar bounds what a
// step writes.

// The most notes one half-bar may hold: far beyond what two hands play in two beats, far
// below what would flood a file or a synthesiser.
constexpr int MAX_NOTES_PER_HALF_BAR = 1024;
// The most notes one run may write: 2 x Nbeats times the densest half-bar's notes. At about
// eight bytes a note, a file of up to about 128 MiB.
constexpr std::int64_t MAX_RUN_NOTES = std::int64_t{1} << 24;

// The most notes that start in any one half-bar of `referenceSequence` (note-ons only).
int densestHalfBarNotes(const juce::MidiMessageSequence& referenceSequence);

// Why a run of `steps` half-bars (0 for a run without end, bounded per half-bar only) over a
// piece whose densest half-bar holds `densest` notes is refused, as one line without the
// piece's name; nothing when it may run.
std::optional<QString> findRunBoundProblem(int densest, std::int64_t steps);
