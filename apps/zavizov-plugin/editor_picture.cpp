// zavizov_plugin_editor_picture OUT.png: draws the plugin's editor off screen, as a host shows
// it while the plugin plays bar 9 of seed 42 at 120 quarter notes per minute, into a PNG
// file (the README's picture). Needs no display.
#include "plugin_editor.h"
#include "plugin_processor.h"
#include "steady_play_head.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <memory>

namespace
{
constexpr double RATE = 48000.0;
constexpr int BLOCK = 512;
constexpr double BPM = 120.0;
constexpr double SHOWN_AT = 33.2; // quarter notes: bar 9, beat 2
constexpr float SCALE = 2.0f;     // pixels to a point, as on a high-density screen

void setParameter(juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (juce::AudioProcessorParameter* each : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(each);
            parameter != nullptr && parameter->getParameterID() == id)
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || juce::String(argv[1]).startsWith("-"))
    {
        std::cerr << "usage: zavizov_plugin_editor_picture OUT.png\n";
        return argc == 2 && juce::String(argv[1]) == "--help" ? 0 : 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    ZavizovProcessor processor;
    setParameter(processor, SEED_PARAMETER, 42.0f);
    SteadyPlayHead transport(BPM);
    transport.playing = true;
    processor.setPlayHead(&transport);
    // Offline, as a host renders: the first block makes the piece at once.
    processor.setNonRealtime(true);
    processor.prepareToPlay(RATE, BLOCK);
    juce::AudioBuffer<float> audio(0, BLOCK);
    juce::MidiBuffer midi;
    // From bar 1, so that the chord of every half-bar is known when it sounds.
    while (transport.quarters < SHOWN_AT)
    {
        processor.processBlock(audio, midi);
        transport.advance(BLOCK, RATE);
    }

    const std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    if (auto* zavizov = dynamic_cast<ZavizovEditor*>(editor.get()))
        zavizov->refreshNowPlaying();
    const juce::Image picture =
        editor->createComponentSnapshot(editor->getLocalBounds(), true, SCALE);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(picture, stream))
    {
        std::cerr << "zavizov_plugin_editor_picture: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
