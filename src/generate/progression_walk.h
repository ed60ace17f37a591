#pragma once

#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The label whose followers the walk uses when a key has none.
inline const QString FALLBACK_LABEL = QStringLiteral("C");

// Draws two starting labels, then takes 2 x Nbeats walk steps (none when that is 0 or
// less), rendering one segment per step into `outputSequence`.
void runProgressionWalk(std::int32_t Nbeats, juce::MidiMessageSequence& outputSequence);
