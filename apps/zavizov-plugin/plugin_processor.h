#pragma once

#include "host_transport.h"
#include "now_playing.h"
#include "piece_timeline.h"
#include "plugin_follow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Parameter ids, as saved in a session; never rename one.
inline constexpr char SEED_PARAMETER[] = "seed";
inline constexpr char BARS_PARAMETER[] = "bars";
inline constexpr char KEY_PARAMETER[] = "key";
inline constexpr char HUMANISED_PARAMETER[] = "humanised";
inline constexpr char MIDI_THROUGH_PARAMETER[] = "midithrough";
inline constexpr char FORM_PARAMETER[] = "form";
inline constexpr char PERFORMANCE_PARAMETER[] = "performance";
inline constexpr char FOLLOW_PARAMETER[] = "follow";

// Largest seed the plugin offers: hosts carry parameters as 32-bit floats, which keep
// whole numbers up to here exact through their 0..1 form.
constexpr int MAX_PLUGIN_SEED = 999999;

// The key choice's names: first the seed's own draw, then the transpositions -4..+7.
juce::StringArray keyChoiceNames();

// A preset: a piece worth starting from, by name.
struct PluginPreset
{
    const char* name;
    PieceSettings settings;
};

// The presets, as hosts list them (JUCE's programs: LV2 presets and VST3 program lists).
const std::vector<PluginPreset>& pluginPresets();

// A MIDI generator with no audio: plays the piece of its settings on the host's timeline,
// position p quarter notes after bar 1 sounding the piece's events at tick 960 p, at the
// host's tempo.
class ZavizovProcessor final : public juce::AudioProcessor
{
  public:
    ZavizovProcessor();
    ~ZavizovProcessor() override;

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    double getTailLengthSeconds() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;

    void getStateInformation(juce::MemoryBlock& state) override;
    void setStateInformation(const void* data, int size) override;

    // The settings the parameters hold now.
    PieceSettings currentSettings() const;

    // Where the last block played and what (from any thread).
    NowPlaying nowPlaying() const { return playingNow.load(std::memory_order_relaxed); }

    // The labels of the two half-bars after the one playing (from any thread).
    NextLabels nextLabels() const { return labelsNext.load(std::memory_order_relaxed); }

    // Whether the Follow switch is on, and the chords the follower plays now and has in mind
    // next (from any thread).
    bool following() const;
    QList<BeatChord> chordsInMind() const { return unpackInMind(followLink.inMind.load()); }

  private:
    void preparePiece();
    void prepareWhileRunning();
    void takePreparedPiece(juce::MidiBuffer& midi);
    bool pieceIsWanted(juce::MidiBuffer& midi);
    void playFrom(double quarters);
    void endSoundingNotes(juce::MidiBuffer& midi, int sample);
    void send(juce::MidiBuffer& midi, const StreamEvent& event, int sample);
    void followBlock(juce::MidiBuffer& midi, int blockLength);

    juce::AudioProcessorValueTreeState parameters;
    double sampleRate = 44100.0;
    OwnTransport transport;
    std::unique_ptr<PieceTimeline> piece; // the audio thread's own
    // Pieces are made and indexed away from the audio thread (by prepareToPlay, a restored
    // state, or the preparer thread once a parameter moves) and handed to it through
    // `prepared`; the piece it lets go comes back through `retired`, to be freed away from it.
    std::atomic<PieceTimeline*> prepared{nullptr};
    std::atomic<PieceTimeline*> retired{nullptr};
    std::mutex preparing;                   // between the threads that make pieces
    std::optional<PieceSettings> published; // what was last handed over; under `preparing`
    std::atomic<bool> stopping{false};
    std::thread preparer;
    std::vector<StreamEvent> blockEvents; // reused from block to block
    std::bitset<16 * 128> sounding;       // per channel and note: struck by us, not ended
    std::vector<std::uint8_t> endsToDrop; // per channel and note: note-offs of re-struck notes
    std::bitset<16> pedalDown;            // per channel: our sustain pedal is down
    bool bypassed = false;                // the last block was bypassed
    int program = 0;                      // the preset last chosen
    LabelHistory labelHistory = emptyLabelHistory(); // the audio thread's own
    std::atomic<NowPlaying> playingNow{};
    static_assert(std::atomic<NowPlaying>::is_always_lock_free);
    std::atomic<NextLabels> labelsNext{};
    static_assert(std::atomic<NextLabels>::is_always_lock_free);
    // Following a player: the follower runs on a thread of its own (plugin_follow.h).
    FollowLink followLink;
    FollowPlayback followPlayback; // the audio thread's own
    int lastBlockLength = 0;       // the block before's length: how late followed notes sound
    bool priorityTold = false;     // the follower's thread knows the audio thread's priority
    std::atomic<bool> followerStopping{false};
    std::thread follower;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZavizovProcessor)
};
