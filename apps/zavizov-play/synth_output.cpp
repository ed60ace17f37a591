#include "outputs.h"

#include <fluidsynth.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
constexpr char CLIENT_NAME[] = "zavizov";
constexpr char SOUNDFONT_FOLDER[] = "/usr/share/sounds/sf2/";
constexpr double START_DELAY_SECONDS = 0.5;
// After the last note-off the piano still sounds for a while; let it die away.
constexpr auto RELEASE_TAIL = std::chrono::milliseconds(1500);

// FluidSynth's own messages would reach the terminal; while the output is opened, the last
// error is kept in the string `data` points to, for the one line the caller prints.
void keepError(int level, const char* message, void* data)
{
    if (level <= FLUID_ERR && message != nullptr && data != nullptr)
        *static_cast<std::string*>(data) = message;
}

void silenceSynthLog(std::string* lastError)
{
    for (const int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, keepError, lastError);
}

// Keeps FluidSynth's last error in `lastError` for as long as it lives; silent after.
struct SynthErrorKept
{
    std::string lastError;
    SynthErrorKept() { silenceSynthLog(&lastError); }
    ~SynthErrorKept() { silenceSynthLog(nullptr); }
    SynthErrorKept(const SynthErrorKept&) = delete;
    SynthErrorKept& operator=(const SynthErrorKept&) = delete;
};

struct SynthState
{
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_sequencer_t* sequencer = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    fluid_seq_id_t destination = -1;
    unsigned startTick = 0;

    ~SynthState()
    {
        if (driver != nullptr)
            delete_fluid_audio_driver(driver);
        if (sequencer != nullptr)
            delete_fluid_sequencer(sequencer);
        if (synth != nullptr)
            delete_fluid_synth(synth);
        if (settings != nullptr)
            delete_fluid_settings(settings);
    }
};

// The SoundFont that ZAVIZOV_SOUNDFONT names, by the rules zavizov's listening tool uses:
// fluidr3 (the default), timgm6mb, or a path. Nothing, with `error` set, for another word.
std::optional<std::string> soundFontPath(std::string& error)
{
    const char* setting = std::getenv("ZAVIZOV_SOUNDFONT");
    const std::string choice = setting != nullptr && *setting != '\0' ? setting : "fluidr3";
    if (choice == "fluidr3")
        return std::string(SOUNDFONT_FOLDER) + "FluidR3_GM.sf2";
    if (choice == "timgm6mb")
        return std::string(SOUNDFONT_FOLDER) + "TimGM6mb.sf2";
    if (choice.find('/') != std::string::npos || choice.ends_with(".sf2") ||
        choice.ends_with(".sf3"))
        return choice;
    error =
        "ZAVIZOV_SOUNDFONT=" + choice + ": use fluidr3, timgm6mb or the path of a SoundFont file";
    return std::nullopt;
}

std::string packageHint(const std::string& path)
{
    if (path.ends_with("FluidR3_GM.sf2"))
        return " (install fluid-soundfont-gm, or set ZAVIZOV_SOUNDFONT)";
    if (path.ends_with("TimGM6mb.sf2"))
        return " (install timgm6mb-soundfont, or set ZAVIZOV_SOUNDFONT)";
    return "";
}

std::string currentDriver(fluid_settings_t* settings)
{
    char* driver = nullptr;
    fluid_settings_dupstr(settings, "audio.driver", &driver);
    std::string name = driver != nullptr ? driver : "";
    fluid_free(driver);
    return name;
}

// The driver asked for, or else FluidSynth's default and then the desktop's sound servers in
// turn: FluidSynth's default is JACK, which an ordinary PulseAudio or PipeWire desktop does
// not run.
// `tried` names the drivers tried, for the message when none starts.
fluid_audio_driver_t* startAudioDriver(SynthState& s, bool driverChosen, std::string& tried)
{
    tried = currentDriver(s.settings);
    fluid_audio_driver_t* driver = new_fluid_audio_driver(s.settings, s.synth);
    for (const char* fallback : {"pulseaudio", "alsa"})
    {
        if (driver != nullptr || driverChosen)
            break;
        if (tried.find(fallback) == std::string::npos &&
            fluid_settings_setstr(s.settings, "audio.driver", fallback) == FLUID_OK)
        {
            tried += std::string(", ") + fallback;
            driver = new_fluid_audio_driver(s.settings, s.synth);
        }
    }
    return driver;
}

// The file FluidSynth's "file" driver writes, which it names nowhere itself; nothing for
// the drivers that play.
std::string writtenFile(fluid_settings_t* settings)
{
    if (currentDriver(settings) != "file")
        return "";
    char* name = nullptr;
    fluid_settings_dupstr(settings, "audio.file.name", &name);
    const std::string file = name != nullptr ? name : "";
    fluid_free(name);
    return file.empty() ? "" : ", writing " + file;
}

void printDriver(void*, const char*, const char* option)
{
    std::printf("%s\n", option);
}

// FluidSynth's sequencer, on the clock of the samples it renders.
class SynthOutput final : public PlayOutput
{
  public:
    SynthOutput(std::unique_ptr<SynthState> state, std::string description)
        : state(std::move(state)), text(std::move(description))
    {
    }

    std::string description() const override { return text; }

    double playedTicks() override
    {
        return static_cast<double>(fluid_sequencer_get_tick(state->sequencer)) -
               static_cast<double>(state->startTick);
    }

    // The sequencer's clock runs from the start; the opener's delay covers the first events.
    void start() override {}

    // The sequencer copies what it is sent, so one event serves the whole batch.
    std::size_t schedule(std::span<const StreamEvent> events) override
    {
        fluid_event_t* ev = new_fluid_event();
        fluid_event_set_source(ev, -1);
        fluid_event_set_dest(ev, state->destination);
        std::size_t taken = 0;
        while (taken < events.size() && scheduleOne(ev, events[taken]))
            ++taken;
        delete_fluid_event(ev);
        return taken;
    }

    void silence(const std::vector<SoundingNote>& sounding) override
    {
        fluid_sequencer_remove_events(state->sequencer, -1, -1, -1);
        for (const SoundingNote& note : sounding)
            fluid_synth_noteoff(state->synth, note.channel, note.note);
        fluid_synth_cc(state->synth, 0, ALL_NOTES_OFF_CONTROLLER, 0);
        std::this_thread::sleep_for(RELEASE_TAIL);
    }

  private:
    bool scheduleOne(fluid_event_t* ev, const StreamEvent& event)
    {
        const int channel = event.bytes[0] & 0x0F;
        if (event.isNoteOn())
            fluid_event_noteon(ev, channel, event.bytes[1], event.bytes[2]);
        else
            fluid_event_noteoff(ev, channel, event.bytes[1]);
        // The sequencer's 32-bit tick wraps after about two weeks at the fastest tempo.
        return fluid_sequencer_send_at(state->sequencer, ev,
                                       state->startTick + static_cast<unsigned>(event.tick),
                                       1) == FLUID_OK;
    }

    std::unique_ptr<SynthState> state;
    std::string text;
};
} // namespace

std::unique_ptr<PlayOutput> openSynthOutput(const std::optional<std::string>& audioDriver,
                                            int tempo, std::string& error)
{
    const std::optional<std::string> soundFont = soundFontPath(error);
    if (!soundFont)
        return nullptr;
    const SynthErrorKept kept;
    silenceAlsaLibrary();
    auto state = std::make_unique<SynthState>();
    SynthState& s = *state;
    s.settings = new_fluid_settings();
    fluid_settings_setstr(s.settings, "audio.jack.id", CLIENT_NAME);
    fluid_settings_setint(s.settings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(s.settings, "audio.pulseaudio.media-role", "music");
    if (audioDriver &&
        fluid_settings_setstr(s.settings, "audio.driver", audioDriver->c_str()) != FLUID_OK)
    {
        error = "FluidSynth has no audio driver \"" + *audioDriver +
                "\" (see zavizov-play --synth --list)";
        return nullptr;
    }
    s.synth = new_fluid_synth(s.settings);
    if (s.synth == nullptr || fluid_synth_sfload(s.synth, soundFont->c_str(), 1) == FLUID_FAILED)
    {
        error = "cannot load the SoundFont " + *soundFont + packageHint(*soundFont);
        return nullptr;
    }
    // Time by the samples the synthesiser renders: the sound card's clock.
    s.sequencer = new_fluid_sequencer2(0);
    s.destination = fluid_sequencer_register_fluidsynth(s.sequencer, s.synth);
    const double ticksPerSecond = TICKS_PER_QUARTER / (tempo / 1e6);
    fluid_sequencer_set_time_scale(s.sequencer, ticksPerSecond);
    std::string tried;
    s.driver = startAudioDriver(s, audioDriver.has_value(), tried);
    if (s.driver == nullptr)
    {
        error = "cannot start FluidSynth's audio output (tried " + tried + ")" +
                (kept.lastError.empty() ? "" : ": " + kept.lastError) +
                " (choose another with --audio-driver; see zavizov-play --synth --list)";
        return nullptr;
    }
    s.startTick = fluid_sequencer_get_tick(s.sequencer) +
                  static_cast<unsigned>(START_DELAY_SECONDS * ticksPerSecond);

    std::string description = "FluidSynth on " + currentDriver(s.settings) + " with " + *soundFont +
                              writtenFile(s.settings);
    return std::make_unique<SynthOutput>(std::move(state), std::move(description));
}

bool listAudioDrivers(std::string&)
{
    silenceSynthLog(nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_foreach_option(settings, "audio.driver", nullptr, printDriver);
    delete_fluid_settings(settings);
    return true;
}
