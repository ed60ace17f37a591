#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host's transport for the processor run outside a host (its editor's test and picture):
// at one tempo, playing or standing where it is told.
class SteadyPlayHead final : public juce::AudioPlayHead
{
  public:
    explicit SteadyPlayHead(double quartersPerMinute) : bpm(quartersPerMinute) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setBpm(bpm);
        info.setPpqPosition(quarters);
        return info;
    }

    // Moves on by a block of `samples` at `sampleRate`.
    void advance(int samples, double sampleRate)
    {
        quarters += samples * bpm / (60.0 * sampleRate);
    }

    bool playing = false;
    double quarters = 0.0;

  private:
    double bpm;
};
