#include "play_options.h"

#include "run/run_arguments.h"

#include <cstring>
#include <string_view>

namespace
{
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
    else if (arg == "--form")
        o.form = true;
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
    else if (named(arg, "--piece"))
        o.piece = r.value(arg, "--piece");
    else if (named(arg, "--labels"))
        o.labels = r.value(arg, "--labels");
    else if (arg == "--keep-durations")
        o.keepDurations = true;
    else if (arg == "--plain")
        o.plain = true;
    else if (arg == "--perform")
        o.perform = true;
    else if (arg == "--follow")
        o.follow = true;
    else if (named(arg, "--parts"))
        o.parts = r.value(arg, "--parts");
    else if (named(arg, "--key"))
        o.key = r.value(arg, "--key");
    else if (named(arg, "--tempo"))
    {
        const std::optional<std::string> qpm = r.value(arg, "--tempo");
        if (!qpm)
            return false;
        o.tempo = parseTempo(*qpm);
        o.tempoText = *qpm;
        if (!o.tempo)
            return r.fail("--tempo takes quarter notes per minute from 20 to 400, not \"" + *qpm +
                          "\"");
    }
    else
        return r.fail("unknown option " + std::string(arg));
    return true;
}

std::string NbeatsRangeError(std::string_view arg, std::int32_t maxNbeats)
{
    return "Nbeats must be a whole number from 1 to " + std::to_string(maxNbeats) + ", not \"" +
           std::string(arg) + "\"";
}

// Nbeats is read up to INT32_MAX: --piece, which may come later, lifts the bound of the
// built-in piece, and its own bound is known only once the piece is read.
bool readNumber(Reader& r, std::string_view arg, std::int32_t maxNbeats)
{
    PlayOptions& o = r.result.options;
    if (!o.Nbeats)
    {
        const std::optional<std::int64_t> Nbeats = parseWholeNumber(arg, 1, INT32_MAX);
        if (!Nbeats)
            return r.fail(NbeatsRangeError(arg, o.piece ? INT32_MAX : maxNbeats));
        o.Nbeats = static_cast<std::int32_t>(*Nbeats);
        return true;
    }
    if (!o.seed)
    {
        o.seed = parseSeed(arg);
        return o.seed ? true : r.fail(seedProblem(arg));
    }
    return r.fail("too many arguments: \"" + std::string(arg) + "\"");
}
} // namespace

ParsedOptions parsePlayOptions(int argc, char** argv, bool alsaAvailable, std::int32_t maxNbeats)
{
    Reader r{argc, argv, 1, {}, 0};
    r.result.options.target = alsaAvailable ? PlayTarget::Alsa : PlayTarget::Jack;
    bool optionsEnded = false;
    std::string NbeatsText;
    while (r.next < argc && r.result.error.empty())
    {
        const std::string_view arg = argv[r.next++];
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && arg.size() > 1 && arg[0] == '-' &&
                 !(arg[1] >= '0' && arg[1] <= '9'))
            readOption(r, arg);
        else
        {
            if (!r.result.options.Nbeats)
                NbeatsText = arg;
            readNumber(r, arg, maxNbeats);
        }
    }
    PlayOptions& o = r.result.options;
    if (o.follow)
    {
        // Following has no length: its one number is the seed.
        if (o.seed)
            r.fail("--follow takes randomSeed alone, no Nbeats");
        else if (o.Nbeats)
        {
            o.seed = parseSeed(NbeatsText);
            o.Nbeats.reset();
            if (!o.seed)
                r.fail(seedProblem(NbeatsText));
        }
        if (r.targets > 0 && o.target != PlayTarget::Jack)
            r.fail("--follow reads from JACK: it goes with --jack only");
        o.target = PlayTarget::Jack;
        if (o.form || o.perform || o.endless || o.key)
            r.fail("--follow plays the player's chords: no --form, --perform, --endless or --key");
    }
    if (!o.piece && o.Nbeats && *o.Nbeats > maxNbeats)
        r.fail(NbeatsRangeError(NbeatsText, maxNbeats));
    if (r.targets > 1)
        r.fail("choose one of --alsa, --jack, --synth and --dry-run");
    if (o.audioDriver && o.target != PlayTarget::Synth)
        r.fail("--audio-driver goes with --synth");
    if (o.connectTo && (o.target == PlayTarget::Synth || o.target == PlayTarget::DryRun))
        r.fail("--connect goes with --alsa or --jack");
    if (o.labels && !o.piece)
        r.fail("--labels goes with --piece");
    if (o.keepDurations && !o.piece)
        r.fail("--keep-durations goes with --piece");
    if (o.plain && !o.piece)
        r.fail("--plain goes with --piece");
    if (o.parts && !o.piece)
        r.fail("--parts goes with --piece");
    if (o.form && (o.endless || !o.Nbeats))
        r.fail("--form needs Nbeats and no --endless: a piece with form has an end");
    if (o.perform && (o.endless || !o.Nbeats))
        r.fail("--perform needs Nbeats: a performance is shaped over the whole piece");
    return r.result;
}

std::string playUsageText()
{
    return R"(usage: zavizov-play [options] [Nbeats] [randomSeed]
Plays the piece that `zavizov out.mid Nbeats randomSeed` writes, live, as it is generated;
with --piece, the one `zavizov-remix piece.mid out.mid Nbeats randomSeed` writes.
Without Nbeats, or with --endless, it plays until stopped (Ctrl-C).

Outputs (choose one):
  --alsa               a MIDI port "zavizov" on the ALSA sequencer (the default where
                       /dev/snd/seq exists)
  --jack               a MIDI port "zavizov:out" on JACK (the default elsewhere); the
                       server is JACK_DEFAULT_SERVER's, or "default"
  --synth              FluidSynth with a General MIDI SoundFont (ZAVIZOV_SOUNDFONT:
                       fluidr3 (default), timgm6mb or a .sf2/.sf3 path)
  --dry-run            generate at full speed and play nothing
Output options:
  --connect PORT       connect the MIDI port to PORT (a name or its beginning, as
                       `aplaymidi -p` or `jack_connect` take them)
  --audio-driver NAME  FluidSynth's audio driver: jack, pulseaudio, alsa, ...
Piece (as zavizov-remix takes it):
  --piece FILE         recombine the half-bars of this MIDI file instead of the built-in
                       piece
  --labels FILE        one label per half-bar of the --piece, as zavizov-label prints
                       them; without it the piece is labelled as zavizov-label does
  --keep-durations     keep the --piece's written key durations instead of folding the
                       sustain pedal into them
  --parts LIST         play these parts of the --piece only (numbers from
                       `zavizov-remix --list-parts`, as 1,3)
  --plain              choose as zavizov does over the --piece: any half-bar of a label,
                       every part, two quarter notes a half-bar, the seed's tempo
Choices (the seed still decides everything else):
  --key NAME           play in this key (C, F#, Bb; for a minor piece Am, C#m) instead
                       of the seed's transposition
  --tempo QPM          play at QPM quarter notes per minute (20 to 400) instead of the
                       seed's tempo
  --form               give the piece form: it opens on the tonic, its phrases end on
                       cadences, its opening returns after a louder middle, and it ends
                       on the tonic chord held (needs Nbeats)
  --perform            play it performed, as zavizov-perform would: a tempo map that
                       breathes (around --tempo when given), pedal, phrasing; needs Nbeats
Other options:
  --follow             follow the chords played into the JACK port zavizov:in: each chord
                       is answered at once with a segment that bears it (from --piece when
                       given), and the chord now and the next two are printed; takes
                       randomSeed alone, plays until stopped, at --tempo (120 by default)
  --list               list the ports --connect takes (with --synth: the audio drivers)
  --endless            play until stopped; Nbeats then only comes before randomSeed
  -q, --quiet          no line per 8 bars, no notice about moved notes
  -h, --help           show this help
  --version            show the version
Nbeats is a whole number from 1 to the longest run the piece allows; randomSeed a whole
number from -2147483648 to 2147483647, drawn at random when absent and printed either way.
Exit status: 0 when played to the end or stopped, 1 on an error, 2 on a usage error.
)";
}
