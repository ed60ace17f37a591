#include "plugin_processor.h"

#include "plugin_editor.h"

#include "corpus/embedded_corpus.h"
#include "main/run_sequence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

namespace
{
constexpr int NOTE_KEYS = 16 * 128;
constexpr int PARAMETER_VERSION = 1;
constexpr int LOWEST_KEY = -4; // the first transposition after the seed's own choice
constexpr double MICROSECONDS_PER_MINUTE = 60e6;
constexpr int SUSTAIN_CONTROLLER = 64;
// How often the preparer thread looks at the parameters.
constexpr std::chrono::milliseconds PREPARER_PERIOD{10};

// The sample within the block of the piece's tick (nearest, never before the block).
int sampleOf(const OwnTransport& transport, std::int64_t tick, double sampleRate, int blockLength)
{
    const double quarters = static_cast<double>(tick) / TICKS_PER_QUARTER;
    const double at = std::round(samplesUntil(transport, quarters, sampleRate));
    return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(blockLength - 1)));
}

juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<AudioParameterInt>(ParameterID{SEED_PARAMETER, PARAMETER_VERSION},
                                                   "Seed", 0, MAX_PLUGIN_SEED, 1));
    layout.add(std::make_unique<AudioParameterInt>(
        ParameterID{BARS_PARAMETER, PARAMETER_VERSION}, "Length (bars, 0 = endless)", 0,
        static_cast<int>(MAX_NBEATS), static_cast<int>(DEFAULT_NBEATS)));
    layout.add(std::make_unique<AudioParameterChoice>(ParameterID{KEY_PARAMETER, PARAMETER_VERSION},
                                                      "Key", keyChoiceNames(), 0));
    layout.add(std::make_unique<AudioParameterBool>(
        ParameterID{HUMANISED_PARAMETER, PARAMETER_VERSION}, "Humanised timing", true));
    layout.add(std::make_unique<AudioParameterBool>(
        ParameterID{MIDI_THROUGH_PARAMETER, PARAMETER_VERSION}, "MIDI through", true));
    // Both shape a piece as a whole, which an endless piece never is: it plays plain.
    layout.add(std::make_unique<AudioParameterBool>(ParameterID{FORM_PARAMETER, PARAMETER_VERSION},
                                                    "Form (finite length only)", false));
    layout.add(
        std::make_unique<AudioParameterBool>(ParameterID{PERFORMANCE_PARAMETER, PARAMETER_VERSION},
                                             "Performance (finite length only, no rubato)", false));
    // Off, as every state saved before it existed loads it.
    layout.add(std::make_unique<AudioParameterBool>(
        ParameterID{FOLLOW_PARAMETER, PARAMETER_VERSION}, "Follow the chords played in", false));
    return layout;
}

std::optional<HostPosition> hostPosition(juce::AudioPlayHead* playHead)
{
    if (playHead == nullptr)
        return std::nullopt;
    const juce::Optional<juce::AudioPlayHead::PositionInfo> info = playHead->getPosition();
    if (!info)
        return std::nullopt;
    HostPosition position;
    position.playing = info->getIsPlaying();
    if (const auto bpm = info->getBpm())
        position.bpm = *bpm;
    // A host that gives only its time (jalv gives bar, beat in the bar and frame, of which
    // JUCE passes on the frame) is taken to have kept one tempo from its start.
    if (const auto quarters = info->getPpqPosition())
        position.quarters = *quarters;
    else if (const auto seconds = info->getTimeInSeconds(); seconds && position.bpm)
        position.quarters = *seconds * *position.bpm / 60.0;
    return position;
}
} // namespace

juce::StringArray keyChoiceNames()
{
    // The piece is in C major; each name is the key it is moved to.
    return {"Seed's own", "A flat", "A", "B flat", "B",       "C", "D flat",
            "D",          "E flat", "E", "F",      "F sharp", "G"};
}

const std::vector<PluginPreset>& pluginPresets()
{
    // A key is a transposition of the piece in C major: D is +2, B flat -2.
    static const std::vector<PluginPreset> presets{
        {"Seed 1, 100 bars", {1, 100, std::nullopt, true}},
        {"Seed 42 in D", {42, 100, 2, true}},
        {"Seed 1234 in B flat, 32 bars", {1234, 32, -2, true}},
        {"Seed 8 straight, 16 bars", {8, 16, std::nullopt, false}},
        {"Endless, seed 1", {1, 0, std::nullopt, true}},
        {"Endless in E flat, seed 2024", {2024, 0, 3, true}},
    };
    return presets;
}

ZavizovProcessor::ZavizovProcessor()
    : AudioProcessor(BusesProperties()), parameters(*this, nullptr, "zavizov", parameterLayout()),
      endsToDrop(NOTE_KEYS, 0)
{
    preparer = std::thread([this] { prepareWhileRunning(); });
    follower = std::thread([this] { followWhileRunning(followLink, followerStopping); });
}

ZavizovProcessor::~ZavizovProcessor()
{
    followerStopping = true;
    follower.join();
    stopping = true;
    preparer.join();
    delete prepared.exchange(nullptr);
    delete retired.exchange(nullptr);
}

PieceSettings ZavizovProcessor::currentSettings() const
{
    PieceSettings settings;
    settings.seed = static_cast<std::uint32_t>(
        std::lround(parameters.getRawParameterValue(SEED_PARAMETER)->load()));
    settings.bars = static_cast<std::int32_t>(
        std::lround(parameters.getRawParameterValue(BARS_PARAMETER)->load()));
    const auto key = std::lround(parameters.getRawParameterValue(KEY_PARAMETER)->load());
    if (key > 0)
        settings.key = static_cast<int>(key - 1 + LOWEST_KEY);
    settings.humanised = parameters.getRawParameterValue(HUMANISED_PARAMETER)->load() >= 0.5f;
    settings.form = parameters.getRawParameterValue(FORM_PARAMETER)->load() >= 0.5f;
    settings.performed = parameters.getRawParameterValue(PERFORMANCE_PARAMETER)->load() >= 0.5f;
    return settings;
}

bool ZavizovProcessor::following() const
{
    return parameters.getRawParameterValue(FOLLOW_PARAMETER)->load() >= 0.5f;
}

namespace
{
// Sets a parameter to a plain value, telling the host.
void setPlain(juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
{
    juce::RangedAudioParameter* parameter = parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}
} // namespace

void ZavizovProcessor::prepareToPlay(double newSampleRate, int)
{
    sampleRate = newSampleRate;
    blockEvents.reserve(1024);
    preparePiece();
}

void ZavizovProcessor::releaseResources() {}

// Makes and indexes the piece of the parameters as they are, unless it was handed over
// already, and hands it to the audio thread.
void ZavizovProcessor::preparePiece()
{
    const std::lock_guard<std::mutex> lock(preparing);
    const PieceSettings settings = currentSettings();
    if (published == settings)
        return;
    std::optional<PieceTimeline> made = startPiece(settings);
    if (made)
        attachIndex(*made, indexPiece(settings, &stopping));
    // Moved again meanwhile: the next pass makes the newer piece.
    if (stopping || !(currentSettings() == settings))
        return;
    published = settings;
    if (made)
        delete prepared.exchange(new PieceTimeline(std::move(*made)));
}

void ZavizovProcessor::prepareWhileRunning()
{
    while (!stopping)
    {
        delete retired.exchange(nullptr);
        preparePiece();
        std::this_thread::sleep_for(PREPARER_PERIOD);
    }
}

// The audio thread's side of the handover: takes a prepared piece once the piece it let go
// last has been freed. A piece of other settings than the parameters' now (they moved on while
// it was made) goes straight back; one of other settings than the piece playing ends the
// notes that piece struck, and plays from where the host is.
void ZavizovProcessor::takePreparedPiece(juce::MidiBuffer& midi)
{
    if (retired.load(std::memory_order_acquire) != nullptr)
        return;
    PieceTimeline* next = prepared.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return;
    if (!(next->settings == currentSettings()))
    {
        retired.store(next, std::memory_order_release);
        return;
    }
    if (piece && !(piece->settings == next->settings))
        endSoundingNotes(midi, 0);
    retired.store(piece.release(), std::memory_order_release);
    piece.reset(next);
    if (transport.playing && !bypassed)
        playFrom(quartersAt(transport, 0.0, sampleRate));
}

// Whether the piece playing is the parameters' piece. When they have moved on, the piece is
// silent from here (its notes ended) until the preparer's piece of the new settings arrives,
// which takes the time to make and index it: a few milliseconds, 0.2 s for an endless piece.
// An offline render is no real-time thread: it makes the piece here and now.
bool ZavizovProcessor::pieceIsWanted(juce::MidiBuffer& midi)
{
    const PieceSettings wanted = currentSettings();
    if (piece && piece->settings == wanted)
        return true;
    if (!isNonRealtime())
    {
        endSoundingNotes(midi, 0);
        return false;
    }
    std::optional<PieceTimeline> made = startPiece(wanted);
    if (!made)
        return false;
    attachIndex(*made, indexPiece(wanted));
    endSoundingNotes(midi, 0);
    piece = std::make_unique<PieceTimeline>(std::move(*made));
    if (transport.playing)
        playFrom(quartersAt(transport, 0.0, sampleRate));
    return true;
}

void ZavizovProcessor::playFrom(double quarters)
{
    if (!piece)
        return;
    // Events exactly at the position belong to it; half a sample earlier still rounds there.
    const double halfSample = 0.5 * transport.bpm / (60.0 * sampleRate);
    const double tick = std::max(0.0, (quarters - halfSample) * TICKS_PER_QUARTER);
    seekPiece(*piece, static_cast<std::int64_t>(std::ceil(tick)));
}

void ZavizovProcessor::endSoundingNotes(juce::MidiBuffer& midi, int sample)
{
    for (int key = 0; key < NOTE_KEYS; ++key)
        if (sounding[static_cast<std::size_t>(key)])
            midi.addEvent(juce::MidiMessage::noteOff(key / 128 + 1, key % 128), sample);
    sounding.reset();
    // A performed piece's pedal held down would keep every ended note ringing.
    for (int channel = 0; channel < 16; ++channel)
        if (pedalDown[static_cast<std::size_t>(channel)])
            midi.addEvent(juce::MidiMessage::controllerEvent(channel + 1, SUSTAIN_CONTROLLER, 0),
                          sample);
    pedalDown.reset();
    std::fill(endsToDrop.begin(), endsToDrop.end(), 0);
}

// Keeps every note's on and off paired in what the host receives: a note struck again
// while it sounds is ended first, and the note-off that was its own is then dropped.
void ZavizovProcessor::send(juce::MidiBuffer& midi, const StreamEvent& event, int sample)
{
    const std::size_t key = noteKey(event);
    if (isNoteOn(event))
    {
        if (sounding[key])
        {
            midi.addEvent(juce::MidiMessage::noteOff((event.bytes[0] & 0x0F) + 1, event.bytes[1]),
                          sample);
            ++endsToDrop[key];
        }
        sounding[key] = true;
    }
    else if (isNoteOff(event))
    {
        if (!sounding[key])
            return;
        if (endsToDrop[key] > 0)
        {
            --endsToDrop[key];
            return;
        }
        sounding[key] = false;
    }
    else if ((event.bytes[0] & 0xF0) == 0xB0 && event.bytes[1] == SUSTAIN_CONTROLLER)
        pedalDown[event.bytes[0] & 0x0F] = event.bytes[2] >= 64;
    midi.addEvent(event.bytes.data(), 3, sample);
}

void ZavizovProcessor::processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const int blockLength = audio.getNumSamples();
    audio.clear();
    if (following())
    {
        followBlock(midi, blockLength);
        lastBlockLength = blockLength;
        advanceBlock(transport, blockLength);
        return;
    }
    // The host's own notes pass through beside the piece's, unless muted.
    if (parameters.getRawParameterValue(MIDI_THROUGH_PARAMETER)->load() < 0.5f)
        midi.clear();
    // The Follow switch just turned off: the follower's notes end, and the piece comes in
    // where the host is, as after a bypass.
    const bool leftFollowing = followPlayback.active;
    if (leftFollowing)
    {
        stopFollowing(followLink, followPlayback);
        endSoundingNotes(midi, 0);
    }
    lastBlockLength = blockLength;
    takePreparedPiece(midi);
    const bool wanted = pieceIsWanted(midi);
    const double pieceBpm = piece ? MICROSECONDS_PER_MINUTE / pieceTempo(*piece) : transport.bpm;
    const TransportChange change =
        followHost(transport, hostPosition(getPlayHead()), sampleRate, pieceBpm);
    // Back from a bypass, the piece plays on from where the host is now.
    const bool resumed = std::exchange(bypassed, false) || leftFollowing;
    if (!wanted)
    {
        advanceBlock(transport, blockLength);
        return;
    }

    switch (change)
    {
    case TransportChange::Stopped:
        endSoundingNotes(midi, 0);
        break;
    case TransportChange::Jumped:
        endSoundingNotes(midi, 0);
        playFrom(transport.anchorQuarters);
        break;
    case TransportChange::Started:
        playFrom(transport.anchorQuarters);
        break;
    case TransportChange::None:
        if (resumed && transport.playing)
            playFrom(quartersAt(transport, 0.0, sampleRate));
        break;
    }

    // Before the block's events are taken: the walk of a piece just started or moved
    // knows the labels of the half-bars it renders first.
    if (piece)
        noteWalkLabels(labelHistory, *piece);
    if (transport.playing && piece && blockLength > 0)
    {
        // Events that round to a sample inside this block: before its end less half a sample.
        const double endQuarters = quartersAt(transport, blockLength - 0.5, sampleRate);
        blockEvents.clear();
        takeEventsBefore(*piece, endQuarters * TICKS_PER_QUARTER, blockEvents);
        for (const StreamEvent& event : blockEvents)
            send(midi, event, sampleOf(transport, event.tick, sampleRate, blockLength));
    }
    if (piece)
    {
        const double quarters = quartersAt(transport, 0.0, sampleRate);
        playingNow.store(nowPlayingAt(labelHistory, *piece, quarters, transport.playing),
                         std::memory_order_relaxed);
        labelsNext.store(nextLabelsAt(labelHistory, quarters), std::memory_order_relaxed);
    }
    advanceBlock(transport, blockLength);
}

// A block while following: the player's keys in `midi` and the host's clock go to the
// follower's thread, and what it played a block ago comes out, as late as that block was long
// (rendering offline, what it plays in this block, once it has).
// The piece itself is silent; every restart drops what the follower played before it.
void ZavizovProcessor::followBlock(juce::MidiBuffer& midi, int blockLength)
{
    const double pieceBpm = piece ? MICROSECONDS_PER_MINUTE / pieceTempo(*piece) : transport.bpm;
    const TransportChange change =
        followHost(transport, hostPosition(getPlayHead()), sampleRate, pieceBpm);
    const bool resumed = std::exchange(bypassed, false);
    if (!std::exchange(priorityTold, true))
        tellAudioPriority(followLink);
    const auto seed = static_cast<std::uint32_t>(
        std::lround(parameters.getRawParameterValue(SEED_PARAMETER)->load()));
    const auto tickAt = [&](double sample)
    {
        return static_cast<std::int64_t>(
            std::floor(quartersAt(transport, sample, sampleRate) * TICKS_PER_QUARTER));
    };
    // Anything that moves the host, and a new seed, starts following afresh.
    const bool restart =
        change == TransportChange::Started || change == TransportChange::Jumped ||
        (transport.playing && (!followPlayback.active || resumed || followPlayback.seed != seed));
    const auto microsecondsPerQuarter =
        static_cast<int>(std::lround(MICROSECONDS_PER_MINUTE / transport.bpm));
    const bool endNotes = change == TransportChange::Stopped || restart;
    if (endNotes)
        stopFollowing(followLink, followPlayback);
    if (restart && transport.playing)
        restartFollowing(followLink, followPlayback, tickAt(0.0), seed, microsecondsPerQuarter);
    if (transport.playing && blockLength > 0)
    {
        for (const juce::MidiMessageMetadata heard : midi)
            hearKey(followLink, followPlayback, tickAt(heard.samplePosition), heard.data,
                    heard.numBytes);
        hearClock(followLink, followPlayback, tickAt(blockLength), microsecondsPerQuarter);
    }
    // Heard, the player's notes pass on beside the follower's, unless muted.
    if (parameters.getRawParameterValue(MIDI_THROUGH_PARAMETER)->load() < 0.5f)
        midi.clear();
    if (endNotes)
        endSoundingNotes(midi, 0);
    if (!transport.playing || blockLength <= 0)
    {
        playingNow.store(NowPlaying{}, std::memory_order_relaxed);
        return;
    }

    // Live, the follower's notes sound a block late; offline, where the block may wait for
    // it, at their own ticks.
    int latency = lastBlockLength > 0 ? lastBlockLength : blockLength;
    if (isNonRealtime())
    {
        waitForFollower(followLink, followPlayback);
        latency = 0;
    }
    blockEvents.clear();
    takeFollowedBefore(followLink, followPlayback,
                       quartersAt(transport, blockLength - 0.5 - latency, sampleRate) *
                           TICKS_PER_QUARTER,
                       blockEvents);
    for (const StreamEvent& event : blockEvents)
    {
        const double at =
            std::round(samplesUntil(transport, static_cast<double>(event.tick) / TICKS_PER_QUARTER,
                                    sampleRate) +
                       latency);
        send(midi, event,
             static_cast<int>(std::clamp(at, 0.0, static_cast<double>(blockLength - 1))));
    }
    NowPlaying now;
    now.quarter = static_cast<std::int32_t>(
        std::clamp(std::floor(quartersAt(transport, 0.0, sampleRate)), 0.0,
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    now.playing = true;
    playingNow.store(now, std::memory_order_relaxed);
}

// Bypassed, the host's notes pass unchanged and the piece's sounding notes end; the transport
// is still followed, so that the piece comes back in where the host is.
void ZavizovProcessor::processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    audio.clear();
    if (!bypassed)
        endSoundingNotes(midi, 0);
    stopFollowing(followLink, followPlayback);
    bypassed = true;
    const double pieceBpm = piece ? MICROSECONDS_PER_MINUTE / pieceTempo(*piece) : transport.bpm;
    followHost(transport, hostPosition(getPlayHead()), sampleRate, pieceBpm);
    advanceBlock(transport, audio.getNumSamples());
}

juce::AudioProcessorEditor* ZavizovProcessor::createEditor()
{
    return new ZavizovEditor(*this);
}

bool ZavizovProcessor::hasEditor() const
{
    return true;
}

const juce::String ZavizovProcessor::getName() const
{
    return JucePlugin_Name;
}

bool ZavizovProcessor::acceptsMidi() const
{
    return true;
}

bool ZavizovProcessor::producesMidi() const
{
    return true;
}

bool ZavizovProcessor::isMidiEffect() const
{
    return true;
}

double ZavizovProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

int ZavizovProcessor::getNumPrograms()
{
    return static_cast<int>(pluginPresets().size());
}

int ZavizovProcessor::getCurrentProgram()
{
    return program;
}

void ZavizovProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    program = index;
    const PieceSettings& settings = pluginPresets()[static_cast<std::size_t>(index)].settings;
    setPlain(parameters, SEED_PARAMETER, static_cast<float>(settings.seed));
    setPlain(parameters, BARS_PARAMETER, static_cast<float>(settings.bars));
    setPlain(parameters, KEY_PARAMETER,
             settings.key ? static_cast<float>(*settings.key - LOWEST_KEY + 1) : 0.0f);
    setPlain(parameters, HUMANISED_PARAMETER, settings.humanised ? 1.0f : 0.0f);
}

const juce::String ZavizovProcessor::getProgramName(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return pluginPresets()[static_cast<std::size_t>(index)].name;
}

void ZavizovProcessor::changeProgramName(int, const juce::String&) {}

void ZavizovProcessor::getStateInformation(juce::MemoryBlock& state)
{
    if (const std::unique_ptr<juce::XmlElement> xml = parameters.copyState().createXml())
        copyXmlToBinary(*xml, state);
}

namespace
{
// A saved state is a few hundred bytes: the parameters of one instance, two elements deep.
// Anything larger or deeper is no state of ours, and is not parsed: JUCE's XML parser and
// its value trees follow nesting by recursion, which a deep enough text overflows.
constexpr int MAX_STATE_BYTES = 64 * 1024;
constexpr int MAX_STATE_DEPTH = 8;
constexpr juce::uint32 STATE_MAGIC = 0x21324356; // what copyXmlToBinary writes first

// The position just past `end` in `text` from `from`, or text.size() when it is missing.
std::size_t after(std::string_view text, std::size_t from, std::string_view end)
{
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// Whether no element of the markup `text` lies more than `limit` deep. Comments, CDATA,
// declarations and processing instructions are skipped, and quoted attribute values are
// passed over whole, so no '>' or "/>" inside them hides an element; an unclosed
// declaration can only count more elements, never fewer.
bool nestedAtMost(std::string_view text, int limit)
{
    int depth = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos)
    {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--"))
            at = after(text, at, "-->");
        else if (rest.starts_with("<![CDATA["))
            at = after(text, at, "]]>");
        else if (rest.starts_with("<?"))
            at = after(text, at, "?>");
        else if (rest.starts_with("<!"))
            at = after(text, at, ">");
        else if (rest.starts_with("</"))
        {
            --depth;
            at = after(text, at, ">");
        }
        else
        {
            char quote = 0;
            std::size_t end = at + 1;
            for (; end < text.size(); ++end)
            {
                const char c = text[end];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (end >= text.size() || text[end - 1] != '/')
                if (++depth > limit)
                    return false;
            at = end;
        }
    }
    return true;
}

// The XML that copyXmlToBinary wrote into `data`, parsed; nothing unless it is within the
// bounds above.
std::unique_ptr<juce::XmlElement> boundedStateXml(const void* data, int size)
{
    if (data == nullptr || size <= 8 || size > MAX_STATE_BYTES)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != STATE_MAGIC)
        return nullptr;
    const auto length = std::min<juce::uint32>(juce::ByteOrder::littleEndianInt(bytes + 4),
                                               static_cast<juce::uint32>(size - 8));
    const std::string_view text(bytes + 8, length);
    if (length == 0 || !nestedAtMost(text, MAX_STATE_DEPTH))
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}
} // namespace

// A state that cannot be read, whatever the reason, leaves the plugin at its default
// settings with a note in the host's log: the session it came with still opens.
void ZavizovProcessor::setStateInformation(const void* data, int size)
{
    try
    {
        const std::unique_ptr<juce::XmlElement> xml = boundedStateXml(data, size);
        if (xml && xml->hasTagName(parameters.state.getType()))
        {
            parameters.replaceState(juce::ValueTree::fromXml(*xml));
            preparePiece();
            return;
        }
    }
    catch (const std::exception&)
    {
    }
    for (juce::AudioProcessorParameter* parameter : getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
    juce::Logger::writeToLog("zavizov: the saved state could not be read (" + juce::String(size) +
                             " bytes); the plugin starts from its default settings");
    preparePiece();
}

// JUCE's LV2 wrapper decodes a saved state's text itself before handing the bytes over:
// "N.", the byte count, then base64, with a block of N bytes made before a character is
// decoded. The plugin's link sends the wrapper's call here (CMakeLists.txt), so that a
// count beyond what a state of ours can take, or than the text can hold, is refused rather
// than sized: the block is left empty, which setStateInformation takes as a bad state.
extern "C" bool
__real__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE(juce::MemoryBlock* block,
                                                                juce::StringRef text);
extern "C" bool
__wrap__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE(juce::MemoryBlock* block,
                                                                juce::StringRef text)
{
    const std::string_view whole(text.text.getAddress());
    const std::size_t dot = whole.find('.');
    std::size_t count = 0;
    bool digits = dot != std::string_view::npos && dot > 0;
    for (std::size_t i = 0; digits && i < dot; ++i)
    {
        digits = whole[i] >= '0' && whole[i] <= '9';
        count = count * 10 + static_cast<std::size_t>(whole[i] - '0');
        digits = digits && count <= static_cast<std::size_t>(MAX_STATE_BYTES);
    }
    // Six bits to a character.
    if (!digits || count > (whole.size() - dot - 1) * 6 / 8 + 1)
    {
        block->reset();
        return false;
    }
    return __real__ZN4juce11MemoryBlock18fromBase64EncodingENS_9StringRefE(block, text);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZavizovProcessor();
}
