#pragma once

#include "plugin_processor.h"

#include <QString>
#include <QStringList>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// The name of the chord a half-bar labelled `label` sounds on its `beat` (0 or 1), moved by
// `transposition` semitones: "G7", "Dm", "A/C#"; empty for a rest or a label that names no
// chord.
juce::String chordNowPlaying(const QString& label, int beat, int transposition);

// The plugin's window: a control for each of the processor's parameters (each control's
// component ID is its parameter's ID), and a line with the bar, beat and chord now playing.
class ZavizovEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
  public:
    explicit ZavizovEditor(ZavizovProcessor& processor);
    ~ZavizovEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Reads what the processor plays now into the bottom lines (the timer does it ten times a
    // second), and returns the first line's text; the second (component ID "coming") names
    // the next two chords: the piece's, or while following those the follower has in mind.
    juce::String refreshNowPlaying();

  private:
    void timerCallback() override;

    // One parameter's row. The attachment (one of the three) goes before its control.
    struct Row
    {
        std::unique_ptr<juce::Label> name;
        std::unique_ptr<juce::Component> control;
        std::unique_ptr<juce::SliderParameterAttachment> slider;
        std::unique_ptr<juce::ComboBoxParameterAttachment> choice;
        std::unique_ptr<juce::ButtonParameterAttachment> toggle;
    };

    ZavizovProcessor& zavizov;
    QStringList labelTexts; // by the walk's label number
    juce::Label title;
    std::vector<Row> rows;
    juce::Label position; // bar and beat
    juce::Label chord;
    juce::Label coming; // the next two chords

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZavizovEditor)
};
