// The plugin's editor on a processor of its own, in this process: its controls move the
// parameters and follow them, and it shows the bar, the beat and the chord the processor
// plays, as the run's own labels name them.
#include "plugin_editor.h"
#include "plugin_processor.h"
#include "sheet_run.h"
#include "steady_play_head.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace
{
constexpr double RATE = 48000.0;
constexpr int BLOCK = 256;
constexpr double BPM = 120.0;

class PluginEditor : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        processor = std::make_unique<ZavizovProcessor>();
        processor->setPlayHead(&transport);
        // Offline, as a host renders: a block makes the piece of new settings at once.
        processor->setNonRealtime(true);
        processor->prepareToPlay(RATE, BLOCK);
        editor.reset(dynamic_cast<ZavizovEditor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void play(double quarters)
    {
        juce::AudioBuffer<float> audio(0, BLOCK);
        juce::MidiBuffer midi;
        transport.playing = true;
        while (transport.quarters < quarters)
        {
            processor->processBlock(audio, midi);
            transport.advance(BLOCK, RATE);
        }
    }

    template <typename Control> Control& control(const juce::String& id)
    {
        for (juce::Component* child : editor->getChildren())
            if (child->getComponentID() == id)
                if (auto* found = dynamic_cast<Control*>(child))
                    return *found;
        ADD_FAILURE() << "no control for " << id;
        throw std::runtime_error("no control");
    }

    juce::ScopedJuceInitialiser_GUI gui;
    SteadyPlayHead transport{BPM};
    std::unique_ptr<ZavizovProcessor> processor;
    std::unique_ptr<ZavizovEditor> editor;
};

TEST_F(PluginEditor, ItsControlsMoveTheParametersAndFollowThem)
{
    EXPECT_GT(editor->getWidth(), 0);
    EXPECT_GT(editor->getHeight(), 0);
    // Every parameter has a control named by its ID, whatever parameters the processor has.
    for (juce::AudioProcessorParameter* each : processor->getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(each))
            control<juce::Component>(parameter->getParameterID());

    control<juce::Slider>(SEED_PARAMETER).setValue(4242, juce::sendNotificationSync);
    control<juce::Slider>(BARS_PARAMETER).setValue(0, juce::sendNotificationSync);
    auto& key = control<juce::ComboBox>(KEY_PARAMETER);
    EXPECT_EQ(key.getNumItems(), keyChoiceNames().size());
    key.setSelectedItemIndex(keyChoiceNames().indexOf("B flat"), juce::sendNotificationSync);
    control<juce::ToggleButton>(HUMANISED_PARAMETER)
        .setToggleState(false, juce::sendNotificationSync);
    PieceSettings settings = processor->currentSettings();
    EXPECT_EQ(settings.seed, 4242u);
    EXPECT_EQ(settings.bars, 0);
    EXPECT_EQ(settings.key, -2); // two semitones below the piece's C
    EXPECT_FALSE(settings.humanised);

    // A host moves them back: the controls follow.
    for (juce::AudioProcessorParameter* parameter : processor->getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
    EXPECT_EQ(control<juce::Slider>(SEED_PARAMETER).getValue(), 1.0);
    EXPECT_EQ(control<juce::Slider>(BARS_PARAMETER).getValue(), 100.0);
    EXPECT_EQ(key.getText(), "Seed's own");
    EXPECT_TRUE(control<juce::ToggleButton>(HUMANISED_PARAMETER).getToggleState());
}

// Played without a break, every half-bar shows its own chord on each beat, as the run's
// labels name them in its key; a locate shows the bar at once and never a wrong chord; a
// stop shows it stopped. Two settings: the seed's own key, and a key chosen by name.
TEST_F(PluginEditor, ShowsTheBarAndTheChordNowPlaying)
{
    struct Case
    {
        std::uint32_t seed;
        const char* key;
        std::optional<int> transposition;
    };
    for (const Case& with : {Case{7, "Seed's own", std::nullopt}, Case{42, "E", 4}})
    {
        SCOPED_TRACE(with.key);
        control<juce::Slider>(SEED_PARAMETER).setValue(with.seed, juce::sendNotificationSync);
        control<juce::Slider>(BARS_PARAMETER).setValue(20, juce::sendNotificationSync);
        control<juce::ComboBox>(KEY_PARAMETER)
            .setSelectedItemIndex(keyChoiceNames().indexOf(with.key), juce::sendNotificationSync);
        RunChoices choices;
        choices.transposition = with.transposition;
        const std::optional<RunGrid> run = walkRun(20, with.seed, nullptr, choices);
        ASSERT_TRUE(run);
        const auto expected = [&](int quarter)
        {
            const GridSegment& half = run->segments.at(static_cast<std::size_t>(quarter / 2));
            return "Bar " + juce::String(quarter / 4 + 1) + ", beat " +
                   juce::String(quarter % 4 + 1) + " " +
                   chordNowPlaying(half.label, quarter % 2, run->transposition);
        };

        // What comes: the next two half-bars' first chords, where they change.
        const auto coming = [&](int quarter)
        {
            juce::StringArray next;
            juce::String last = chordNowPlaying(run->segments.at(std::size_t(quarter / 2)).label,
                                                quarter % 2, run->transposition);
            for (int h = quarter / 2 + 1; h <= quarter / 2 + 2; ++h)
                if (const juce::String each = chordNowPlaying(
                        run->segments.at(std::size_t(h)).label, 0, run->transposition);
                    each.isNotEmpty() && each != last)
                {
                    next.add(each);
                    last = each;
                }
            return next.isEmpty() ? juce::String() : "then " + next.joinIntoString(", ");
        };

        transport.quarters = 0.0;
        for (int quarter = 0; quarter < 40; ++quarter)
        {
            play(quarter + 0.5);
            ASSERT_EQ(editor->refreshNowPlaying(), expected(quarter)) << "quarter " << quarter;
            if (quarter < 36)
                EXPECT_EQ(control<juce::Label>("coming").getText(), coming(quarter))
                    << "quarter " << quarter;
        }

        // A locate back to bar 5: the bar at once; the chord, once known, the run's.
        transport.quarters = 16.0;
        play(16.2);
        const juce::String located = editor->refreshNowPlaying();
        EXPECT_TRUE(located == expected(16) || located == "Bar 5, beat 1 ") << located;
        play(19.5);
        EXPECT_EQ(editor->refreshNowPlaying(), expected(19));

        transport.playing = false;
        juce::AudioBuffer<float> audio(0, BLOCK);
        juce::MidiBuffer midi;
        processor->processBlock(audio, midi);
        EXPECT_EQ(editor->refreshNowPlaying(), "Stopped");
    }
}

// A piece of three bars: its last half-bar still shows its chord, and past its end the bar
// goes on with no chord.
TEST_F(PluginEditor, PastThePiecesEndShowsNoChord)
{
    control<juce::Slider>(BARS_PARAMETER).setValue(3, juce::sendNotificationSync);
    const std::optional<RunGrid> run = walkRun(3, 1, nullptr);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->segments.size(), 6u);
    play(11.5);
    EXPECT_EQ(editor->refreshNowPlaying(),
              "Bar 3, beat 4 " + chordNowPlaying(run->segments[5].label, 1, run->transposition));
    play(12.5);
    EXPECT_EQ(editor->refreshNowPlaying(), "Bar 4, beat 1 ");
    play(15.5);
    EXPECT_EQ(editor->refreshNowPlaying(), "Bar 4, beat 4 ");
}

// Following: chords sent in as a host's MIDI track would; the editor shows the chord the
// follower plays for the one held and what it has in mind next. (Offline, as the fixture
// renders, each block waits for the follower's thread.)
TEST_F(PluginEditor, FollowingShowsTheChordPlayedAndTheNextTwoInMind)
{
    control<juce::ToggleButton>(FOLLOW_PARAMETER).setToggleState(true, juce::sendNotificationSync);
    ASSERT_TRUE(processor->following());
    juce::AudioBuffer<float> audio(0, BLOCK);
    transport.playing = true;
    const auto holdFor =
        [&](std::initializer_list<int> keys, double until, std::initializer_list<int> released = {})
    {
        juce::MidiBuffer midi;
        for (const int key : released)
            midi.addEvent(juce::MidiMessage::noteOff(2, key), 0);
        for (const int key : keys)
            midi.addEvent(juce::MidiMessage::noteOn(2, key, juce::uint8(90)), 0);
        int sent = 0;
        while (transport.quarters < until)
        {
            juce::MidiBuffer block;
            if (sent++ == 0)
                block = midi;
            processor->processBlock(audio, block);
            transport.advance(BLOCK, RATE);
        }
    };
    holdFor({43, 59, 62, 67}, 1.9); // G
    EXPECT_EQ(editor->refreshNowPlaying(), "Bar 1, beat 2 G");
    EXPECT_TRUE(control<juce::Label>("coming").getText().startsWith("then "))
        << control<juce::Label>("coming").getText();
    holdFor({45, 60, 64, 69}, 3.9, {43, 59, 62, 67}); // Am
    EXPECT_EQ(editor->refreshNowPlaying(), "Bar 1, beat 4 Am");
}

// The Follow switch is saved with the rest; a state saved before it existed loads it off.
TEST_F(PluginEditor, TheFollowSwitchIsSavedAndOldStatesLoadItOff)
{
    control<juce::ToggleButton>(FOLLOW_PARAMETER).setToggleState(true, juce::sendNotificationSync);
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    ZavizovProcessor restored;
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_TRUE(restored.following());

    std::unique_ptr<juce::XmlElement> xml =
        juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    juce::XmlElement* follow = xml->getChildByAttribute("id", FOLLOW_PARAMETER);
    ASSERT_NE(follow, nullptr);
    xml->removeChildElement(follow, true);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary(*xml, old);
    restored.setStateInformation(old.getData(), static_cast<int>(old.getSize()));
    EXPECT_FALSE(restored.following());
}

TEST(PluginEditorChord, NamesTheLabelsChordOnEachBeatInTheKeyPlayed)
{
    struct Case
    {
        const char* label;
        int beat;
        int transposition;
        const char* chord;
    };
    for (const Case& with :
         {Case{"C", 0, 0, "C"}, Case{"CtoDm", 1, 0, "Dm"}, Case{"CtoDm", 0, 2, "D"},
          Case{"Dx", 0, -2, "C7"}, Case{"G7", 1, 3, "Bb7"}, Case{"rest", 0, 0, ""}})
        EXPECT_EQ(chordNowPlaying(with.label, with.beat, with.transposition), with.chord)
            << with.label << " beat " << with.beat << " moved by " << with.transposition;
}
} // namespace
