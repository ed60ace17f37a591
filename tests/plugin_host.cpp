// plugin_host: a console plugin host for the plugin's tests.
//
//   plugin_host dump FILE.mid
//       prints the file's channel events, one "TICK STATUS DATA1 DATA2" line each
//   plugin_host run PLUGIN RATE BLOCK SETTING... STEP...
//       loads PLUGIN (a .vst3 bundle, or an .lv2 bundle) and plays the steps through it
//       with a simulated host transport, printing "segment N KIND QUARTERS SAMPLES BPM" at
//       each step and "event N OFFSET STATUS DATA1 DATA2" for every MIDI event the plugin
//       sends, OFFSET counted in samples from the start of step N.
//
// Settings: seed=S bars=N key=INDEX humanised=0|1 through=0|1 form=0|1
// performance=0|1 follow=0|1 bpm=B (the host's tempo) twin=S
// (a second instance with seed S, processed block for block beside the first, whose events
// print as "twin OFFSET ..." from the first step's start), realtime=1 (the plugin is told it
// plays live; else it renders offline, as a host bouncing a session does).
// Steps: play:Q:SAMPLES (play SAMPLES samples from Q quarter notes after bar 1),
// stop:SAMPLES (stopped, at the last position), keys:S,K,V[/S,K,V...] (MIDI events sent into
// the plugin at the start of the next block), save:FILE, load:FILE (the plugin's state),
// check:NAME=VALUE[|VALUE...] (the parameter's text must read one of the VALUEs).
// sleep:MS (waits, as a host between blocks), probe:MAX_MS (from the next block on, every
// process call's allocations are counted and its CPU time taken; at the end the host prints
// "probe BLOCKS ALLOCATIONS WORST_MS JUMP_WORST_MS" and fails when any block allocated or took
// more than MAX_MS: the jumps are the first blocks of the play steps after the first).
// Exit 0 when all went through, 1 on a failure (said on standard error), 2 on a usage error.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

void startProbe();
long stopProbe();

namespace
{
constexpr double SECONDS_PER_MINUTE = 60.0;

// The calling thread's CPU time in milliseconds, which other programs on a busy machine do not
// lengthen.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// What the probe found.
struct Probe
{
    bool on = false;
    double limitMs = 0.0;
    long blocks = 0;
    long allocations = 0;
    double worstMs = 0.0;
    double jumpWorstMs = 0.0;
};

struct SimulatedHead final : juce::AudioPlayHead
{
    bool playing = false;
    double quarters = 0.0;
    double bpm = 120.0;
    std::int64_t samples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setPpqPosition(quarters);
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setBarCount(static_cast<std::int64_t>(quarters / 4.0));
        info.setPpqPositionOfLastBarStart(std::floor(quarters / 4.0) * 4.0);
        info.setTimeInSamples(samples);
        return info;
    }
};

int fail(const juce::String& message)
{
    std::fprintf(stderr, "plugin_host: %s\n", message.toRawUTF8());
    return 1;
}

int dumpFile(const juce::File& file)
{
    juce::FileInputStream in(file);
    juce::MidiFile midiFile;
    if (!in.openedOk() || !midiFile.readFrom(in))
        return fail("cannot read " + file.getFullPathName());
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        for (const auto* holder : *midiFile.getTrack(t))
        {
            const juce::MidiMessage& m = holder->message;
            if (m.getRawDataSize() != 3 || m.isMetaEvent() || m.isSysEx())
                continue;
            const juce::uint8* d = m.getRawData();
            std::printf("%lld %d %d %d\n", static_cast<long long>(m.getTimeStamp()), d[0], d[1],
                        d[2]);
        }
    return 0;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats,
                                                      const juce::File& bundle, double rate,
                                                      int block, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
    {
        if (bundle.hasFileExtension("lv2") && format->getName() == "LV2")
            for (const auto& uri : format->searchPathsForPlugins(
                     juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                     false))
                format->findAllTypesForFile(found, uri);
        else if (bundle.hasFileExtension("vst3") && format->getName() == "VST3")
            format->findAllTypesForFile(found, bundle.getFullPathName());
    }
    for (const auto* description : found)
        if (description->name == "zavizov")
            return formats.createPluginInstance(*description, rate, block, error);
    error = "no zavizov plugin in " + bundle.getFullPathName();
    return nullptr;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin,
                                             const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(64).startsWithIgnoreCase(name))
            return parameter;
    return nullptr;
}

// Sets a parameter by its plain value: every parameter of the plugin starts at 0, so the
// normalised value is the plain one over the top of the range.
bool setParameter(juce::AudioPluginInstance& plugin, const juce::String& name, double value)
{
    static const std::map<juce::String, double> tops{
        {"seed", 999999.0},    {"length", 559240.0}, {"key", 12.0},        {"humanised", 1.0},
        {"midi through", 1.0}, {"form", 1.0},        {"performance", 1.0}, {"follow", 1.0}};
    auto* parameter = findParameter(plugin, name);
    if (parameter == nullptr)
        return false;
    parameter->setValueNotifyingHost(static_cast<float>(value / tops.at(name.toLowerCase())));
    return true;
}

struct Player
{
    juce::AudioPluginInstance& plugin;
    SimulatedHead head;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;

    Probe* probe = nullptr;
    juce::MidiBuffer sendIn; // into the next block

    // Plays one block of `length` samples; calls `sink(offset, message)` for each event.
    template <typename Sink> void block(int length, Sink&& sink, bool jump = false)
    {
        audio.setSize(
            std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), length,
            false, false, true);
        audio.clear();
        midi.clear();
        midi.addEvents(sendIn, 0, -1, 0);
        sendIn.clear();
        if (probe != nullptr && probe->on)
        {
            const double start = threadMs();
            startProbe();
            plugin.processBlock(audio, midi);
            if (const long made = stopProbe(); made > 0)
            {
                std::printf("probe: block %ld allocated %ld times\n", probe->blocks, made);
                probe->allocations += made;
            }
            const double ms = threadMs() - start;
            ++probe->blocks;
            probe->worstMs = std::max(probe->worstMs, ms);
            if (jump)
                probe->jumpWorstMs = std::max(probe->jumpWorstMs, ms);
        }
        else
            plugin.processBlock(audio, midi);
        for (const auto metadata : midi)
            sink(metadata.samplePosition, metadata.getMessage());
        head.samples += length;
    }
};

void printEvent(const char* prefix, std::int64_t offset, const juce::MidiMessage& m)
{
    const juce::uint8* d = m.getRawData();
    std::printf("%s %lld %d %d %d\n", prefix, static_cast<long long>(offset), d[0],
                m.getRawDataSize() > 1 ? d[1] : 0, m.getRawDataSize() > 2 ? d[2] : 0);
}

int run(const juce::StringArray& args)
{
    const juce::File bundle(args[0]);
    const double rate = args[1].getDoubleValue();
    const int blockLength = args[2].getIntValue();
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    std::map<juce::String, juce::String> settings;
    std::vector<juce::String> steps;
    for (int i = 3; i < args.size(); ++i)
        if (args[i].contains("=") && !args[i].contains(":"))
            settings[args[i].upToFirstOccurrenceOf("=", false, false)] =
                args[i].fromFirstOccurrenceOf("=", false, false);
        else
            steps.push_back(args[i]);

    juce::String error;
    auto plugin = loadPlugin(formats, bundle, rate, blockLength, error);
    if (!plugin)
        return fail(error);
    std::unique_ptr<juce::AudioPluginInstance> twin;
    if (settings.count("twin"))
    {
        twin = loadPlugin(formats, bundle, rate, blockLength, error);
        if (!twin)
            return fail(error);
    }
    const std::map<juce::String, juce::String> names{{"seed", "Seed"},
                                                     {"bars", "Length"},
                                                     {"key", "Key"},
                                                     {"humanised", "Humanised"},
                                                     {"through", "MIDI through"},
                                                     {"form", "Form"},
                                                     {"performance", "Performance"},
                                                     {"follow", "Follow"}};
    for (const auto& [setting, parameterName] : names)
        if (settings.count(setting) &&
            !setParameter(*plugin, parameterName, settings[setting].getDoubleValue()))
            return fail("the plugin has no parameter " + parameterName);
    if (twin && !setParameter(*twin, "Seed", settings["twin"].getDoubleValue()))
        return fail("the twin has no seed parameter");
    if (twin)
        for (const auto& [setting, parameterName] : names)
            if (setting != "seed" && settings.count(setting))
                setParameter(*twin, parameterName, settings[setting].getDoubleValue());

    Player player{*plugin, {}, {}, {}};
    // The host's own buffer has room for any block's events: the probe counts the plugin's.
    player.midi.ensureSize(1 << 16);
    std::unique_ptr<Player> twinPlayer;
    player.head.bpm = settings.count("bpm") ? settings["bpm"].getDoubleValue() : 120.0;
    const bool realtime = settings.count("realtime") && settings["realtime"] == "1";
    plugin->setNonRealtime(!realtime);
    plugin->setPlayHead(&player.head);
    plugin->prepareToPlay(rate, blockLength);
    if (twin)
    {
        twinPlayer.reset(new Player{*twin, {}, {}, {}});
        twinPlayer->head.bpm = player.head.bpm;
        twin->setNonRealtime(!realtime);
        twin->setPlayHead(&twinPlayer->head);
        twin->prepareToPlay(rate, blockLength);
    }
    const double quartersPerSample = player.head.bpm / (SECONDS_PER_MINUTE * rate);

    std::int64_t twinOffset = 0;
    Probe probe;
    player.probe = &probe;
    bool played = false;
    for (std::size_t n = 0; n < steps.size(); ++n)
    {
        const juce::StringArray parts = juce::StringArray::fromTokens(steps[n], ":", "");
        const juce::String kind = parts[0];
        if (kind == "sleep")
        {
            juce::Thread::sleep(parts[1].getIntValue());
            continue;
        }
        if (kind == "keys")
        {
            for (const juce::String& each : juce::StringArray::fromTokens(parts[1], "/", ""))
            {
                const juce::StringArray bytes = juce::StringArray::fromTokens(each, ",", "");
                player.sendIn.addEvent(juce::MidiMessage(bytes[0].getIntValue(),
                                                         bytes[1].getIntValue(),
                                                         bytes[2].getIntValue()),
                                       0);
            }
            continue;
        }
        if (kind == "probe")
        {
            probe.on = true;
            probe.limitMs = parts[1].getDoubleValue();
            continue;
        }
        if (kind == "save" || kind == "load")
        {
            juce::MemoryBlock state;
            if (kind == "save")
            {
                plugin->getStateInformation(state);
                if (!juce::File(parts[1]).replaceWithData(state.getData(), state.getSize()))
                    return fail("cannot write " + parts[1]);
            }
            else
            {
                if (!juce::File(parts[1]).loadFileAsData(state))
                    return fail("cannot read " + parts[1]);
                plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
            continue;
        }
        if (kind == "check")
        {
            const juce::String name = parts[1].upToFirstOccurrenceOf("=", false, false);
            const juce::String want = parts[1].fromFirstOccurrenceOf("=", false, false);
            auto* parameter = findParameter(*plugin, name);
            if (parameter == nullptr)
                return fail("no parameter " + name);
            const juce::String got = parameter->getText(parameter->getValue(), 64);
            std::printf("parameter %s %s\n", name.toRawUTF8(), got.toRawUTF8());
            if (!juce::StringArray::fromTokens(want, "|", "").contains(got))
                return fail(name + " reads " + got + ", not " + want);
            continue;
        }
        const bool play = kind == "play";
        if (!play && kind != "stop")
            return fail("unknown step " + steps[n]);
        const std::int64_t total = (play ? parts[2] : parts[1]).getLargeIntValue();
        const double start = play ? parts[1].getDoubleValue() : player.head.quarters;
        std::printf("segment %zu %s %.9f %lld %.6f\n", n, kind.toRawUTF8(), start,
                    static_cast<long long>(total), player.head.bpm);
        for (std::int64_t done = 0; done < total;)
        {
            const int length = static_cast<int>(std::min<std::int64_t>(blockLength, total - done));
            for (Player* p : {&player, twinPlayer.get()})
            {
                if (p == nullptr)
                    continue;
                p->head.playing = play;
                if (play)
                    p->head.quarters = start + static_cast<double>(done) * quartersPerSample;
            }
            player.block(
                length,
                [&](int offset, const juce::MidiMessage& m) {
                    printEvent(("event " + juce::String(static_cast<int>(n))).toRawUTF8(),
                               done + offset, m);
                },
                play && played && done == 0);
            if (twinPlayer)
                twinPlayer->block(length, [&](int offset, const juce::MidiMessage& m)
                                  { printEvent("twin", twinOffset + offset, m); });
            done += length;
            twinOffset += length;
        }
        if (play)
            player.head.quarters = start + static_cast<double>(total) * quartersPerSample;
        played = played || play;
    }
    if (probe.on)
    {
        std::printf("probe %ld %ld %.3f %.3f\n", probe.blocks, probe.allocations, probe.worstMs,
                    probe.jumpWorstMs);
        if (probe.allocations > 0 || probe.worstMs > probe.limitMs)
            return fail("the process call allocated " + juce::String(probe.allocations) +
                        " times or took " + juce::String(probe.worstMs) + " ms");
    }
    plugin->releaseResources();
    if (twin)
        twin->releaseResources();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 2; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    const juce::String command = argc > 1 ? juce::String(argv[1]) : juce::String();
    if (command == "dump" && args.size() == 1)
        return dumpFile(juce::File(args[0]));
    if (command == "run" && args.size() >= 3)
        return run(args);
    std::fprintf(stderr, "usage: plugin_host dump FILE.mid | plugin_host run PLUGIN RATE BLOCK "
                         "[SETTING...] [STEP...]\n");
    return 2;
}
