#include "play_options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace
{
// A whole decimal number, sign allowed, nothing else around it.
std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct Reader
{
    int argc;
    char** argv;
    int next = 1;
    ParsedOptions result;
    int targets = 0;

    bool fail(std::string message)
    {
        if (result.error.empty())
            result.error = std::move(message);
        return false;
    }

    void setTarget(PlayTarget target)
    {
        result.options.target = target;
        ++targets;
    }

    // The value of an option given as "--name VALUE" or "--name=VALUE".
    std::optional<std::string> value(std::string_view arg, std::string_view name)
    {
        if (arg.size() > name.size() && arg[name.size()] == '=')
            return std::string(arg.substr(name.size() + 1));
        if (next >= argc)
        {
            fail("option " + std::string(name) + " needs a value");
            return std::nullopt;
        }
        return std::string(argv[next++]);
    }
};

bool named(std::string_view arg, std::string_view name)
{
    return arg == name ||
           (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

bool readOption(Reader& r, std::string_view arg)
{
    PlayOptions& o = r.result.options;
    if (arg == "-h" || arg == "--help")
        o.help = true;
    else if (arg == "--version")
        o.version = true;
    else if (arg == "-q" || arg == "--quiet")
        o.quiet = true;
    else if (arg == "--endless")
        o.endless = true;
    else if (arg == "--list")
        o.list = true;
    else if (arg == "--alsa")
        r.setTarget(PlayTarget::Alsa);
    else if (arg == "--jack")
        r.setTarget(PlayTarget::Jack);
    else if (arg == "--synth")
        r.setTarget(PlayTarget::Synth);
    else if (arg == "--dry-run")
        r.setTarget(PlayTarget::DryRun);
    else if (named(arg, "--connect"))
        o.connectTo = r.value(arg, "--connect");
    else if (named(arg, "--audio-driver"))
        o.audioDriver = r.value(arg, "--audio-driver");
    else
        return r.fail("unknown option " + std::string(arg));
    return true;
}

bool readNumber(Reader& r, std::string_view arg, std::int32_t maxNbeats)
{
    PlayOptions& o = r.result.options;
    const std::optional<std::int64_t> number = wholeNumber(arg);
    if (!o.Nbeats)
    {
        if (!number || *number < 1 || *number > maxNbeats)
            return r.fail("Nbeats must be a whole number from 1 to " + std::to_string(maxNbeats) +
                          ", not \"" + std::string(arg) + "\"");
        o.Nbeats = static_cast<std::int32_t>(*number);
        return true;
    }
    if (!o.seed)
    {
        if (!number || *number < INT32_MIN || *number > INT32_MAX)
            return r.fail("randomSeed must be a whole number from -2147483648 to 2147483647, "
                          "not \"" +
                          std::string(arg) + "\"");
        o.seed = static_cast<std::int32_t>(*number);
        return true;
    }
    return r.fail("too many arguments: \"" + std::string(arg) + "\"");
}
} // namespace

ParsedOptions parsePlayOptions(int argc, char** argv, bool alsaAvailable, std::int32_t maxNbeats)
{
    Reader r{argc, argv, 1, {}, 0};
    r.result.options.target = alsaAvailable ? PlayTarget::Alsa : PlayTarget::Jack;
    bool optionsEnded = false;
    while (r.next < argc && r.result.error.empty())
    {
        const std::string_view arg = argv[r.next++];
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && arg.size() > 1 && arg[0] == '-' &&
                 !(arg[1] >= '0' && arg[1] <= '9'))
            readOption(r, arg);
        else
            readNumber(r, arg, maxNbeats);
    }
    PlayOptions& o = r.result.options;
    if (r.targets > 1)
        r.fail("choose one of --alsa, --jack, --synth and --dry-run");
    if (o.audioDriver && o.target != PlayTarget::Synth)
        r.fail("--audio-driver goes with --synth");
    if (o.connectTo && (o.target == PlayTarget::Synth || o.target == PlayTarget::DryRun))
        r.fail("--connect goes with --alsa or --jack");
    return r.result;
}

std::string playUsageText()
{
    return R"(usage: zavizov-play [options] [Nbeats] [randomSeed]
Plays the piece that `zavizov out.mid Nbeats randomSeed` writes, live, as it is generated.
Without Nbeats, or with --endless, it plays until stopped (Ctrl-C).

Outputs (choose one):
  --alsa               a MIDI port "zavizov" on the ALSA sequencer (the default where
                       /dev/snd/seq exists)
  --jack               a MIDI port "zavizov:out" on JACK (the default elsewhere); the
                       server is JACK_DEFAULT_SERVER's, or "default"
  --synth              FluidSynth with a General MIDI SoundFont (ZAVIZOV_SOUNDFONT:
                       fluidr3 (default), timgm6mb or a .sf2/.sf3 path)
  --dry-run            generate at full speed and play nothing
Options:
  --connect PORT       connect the MIDI port to PORT (a name or its beginning, as
                       `aplaymidi -p` or `jack_connect` take them)
  --audio-driver NAME  FluidSynth's audio driver: jack, pulseaudio, alsa, ...
  --list               list the ports --connect takes (with --synth: the audio drivers)
  --endless            play until stopped; Nbeats then only comes before randomSeed
  -q, --quiet          no line per 8 bars
  -h, --help           show this help
  --version            show the version
Nbeats is a whole number from 1 to the longest run zavizov writes; randomSeed a whole
number from -2147483648 to 2147483647, drawn at random when absent and printed either way.
Exit status: 0 when played to the end or stopped, 1 on an error, 2 on a usage error.
)";
}
