/*
 * Reads zavizov-play's command line into a PlayOptions. playCommand builds the option table, whose
 * handlers write straight into that PlayOptions and count the output choices. readPlayOptions then
 * runs the table over argv and reads the leftover operands: Nbeats and the seed, or the seed alone
 * when following or answering. Last it checks the options against one another. Only the first
 * problem found is reported, as a usage error. The handlers hold references, so the PlayOptions
 * and the count must outlive the Command.
 */
#include "play_options.h"

#include "run/run_arguments.h"

#include <string_view>
#include <vector>

namespace
{
std::string NbeatsRangeError(std::string_view arg, std::int32_t maxNbeats)
{
    // The bound in the message is the one that was applied, so with --piece it reads INT32_MAX
    // rather than the built-in piece's maximum.
    return "Nbeats must be a whole number from 1 to " + std::to_string(maxNbeats) + ", not \"" +
           std::string(arg) + "\"";
}

// Nbeats, then the seed. Nbeats is read up to INT32_MAX: --piece lifts the bound of the
// built-in piece, and its own bound is known only once the piece is read.
std::optional<std::string> readNumbers(const std::vector<const char*>& operands,
                                       std::int32_t maxNbeats, PlayOptions& o)
{
    // Only the first surplus operand is named, as the third operand.
    if (operands.size() > 2)
        return "too many arguments: \"" + std::string(operands[2]) + "\"";
    if (!operands.empty())
    {
        // Example: maxNbeats 1000 and operand "2000". Without --piece this parses, then fails
        // against 1000 with "from 1 to 1000". With --piece it passes here and is left for the
        // piece's own bound.
        const std::optional<std::int64_t> Nbeats = parseWholeNumber(operands[0], 1, INT32_MAX);
        if (!Nbeats || (!o.piece && *Nbeats > maxNbeats))
            return NbeatsRangeError(operands[0], o.piece ? INT32_MAX : maxNbeats);
        // The parse bounded the value to 1..INT32_MAX, so the narrowing cannot overflow.
        o.Nbeats = static_cast<std::int32_t>(*Nbeats);
    }
    if (operands.size() > 1)
    {
        // The seed is left empty when its operand is absent; a bad one is reported by seedProblem
        // in place of a value.
        o.seed = parseSeed(operands[1]);
        if (!o.seed)
            return seedProblem(operands[1]);
    }
    return std::nullopt;
}

// Following and answering have no length: their one number is the seed.
std::optional<std::string> readFollowSeed(const std::vector<const char*>& operands, PlayOptions& o)
{
    // The message names whichever mode is set; when both are set it says --answer, and mismatch
    // later rejects the pair.
    if (operands.size() > 1)
        return std::string(o.answer ? "--answer" : "--follow") +
               " takes randomSeed alone, no Nbeats";
    if (!operands.empty())
    {
        o.seed = parseSeed(operands[0]);
        if (!o.seed)
            return seedProblem(operands[0]);
    }
    return std::nullopt;
}

// The combinations of options that cannot go together.
std::optional<std::string> mismatch(PlayOptions& o, int targets)
{
    // The order of these checks matters. An explicit target is tested against --answer/--follow
    // before those modes force JACK. The forced JACK then makes --audio-driver fail as not
    // --synth, while --connect stays allowed.
    if (o.follow && o.answer)
        return "choose one of --follow and --answer";
    if (o.saveLearnt && !o.answer)
        return "--save-learnt goes with --answer";
    // A positive `targets` means an output option was given. `o.target` holds the last one given,
    // so "--jack --alsa --answer" fails here, while "--alsa --jack --answer" passes this check and
    // fails at the count below.
    if (o.answer && targets > 0 && o.target != PlayTarget::Jack)
        return "--answer reads from JACK: it goes with --jack only";
    if (o.answer)
        o.target = PlayTarget::Jack;
    // Unlike --follow, --answer refuses --piece, because it remixes only the player's own phrases.
    if (o.answer && (o.form || o.perform || o.endless || o.key || o.piece))
        return "--answer plays the player's own phrases: no --piece, --form, --perform, "
               "--endless or --key";
    if (o.follow && targets > 0 && o.target != PlayTarget::Jack)
        return "--follow reads from JACK: it goes with --jack only";
    if (o.follow)
        o.target = PlayTarget::Jack;
    if (o.follow && (o.form || o.perform || o.endless || o.key))
        return "--follow plays the player's chords: no --form, --perform, --endless or --key";
    // This count is checked only after the modes have forced JACK, so a conflicting target paired
    // with --follow or --answer is reported by the mode's message first.
    if (targets > 1)
        return "choose one of --alsa, --jack, --synth and --dry-run";
    if (o.audioDriver && o.target != PlayTarget::Synth)
        return "--audio-driver goes with --synth";
    if (o.connectTo && (o.target == PlayTarget::Synth || o.target == PlayTarget::DryRun))
        return "--connect goes with --alsa or --jack";
    if (o.labels && !o.piece)
        return "--labels goes with --piece";
    if (o.keepDurations && !o.piece)
        return "--keep-durations goes with --piece";
    if (o.plain && !o.piece)
        return "--plain goes with --piece";
    if (o.parts && !o.piece)
        return "--parts goes with --piece";
    // Both need an end: a given Nbeats and no --endless. For --perform the message names only
    // Nbeats, though the test is the same.
    if (o.form && (o.endless || !o.Nbeats))
        return "--form needs Nbeats and no --endless: a piece with form has an end";
    if (o.perform && (o.endless || !o.Nbeats))
        return "--perform needs Nbeats: a performance is shaped over the whole piece";
    return std::nullopt;
}
} // namespace

// Returns the option table used by readPlayOptions; its handlers run during readCommandLine and
// fill `o` in argument order.
Command playCommand(PlayOptions& o, int& targets)
{
    // Builds one handler per output option, each remembering its own target in `chosen`.
    const auto target = [&o, &targets](PlayTarget chosen)
    {
        return [&o, &targets, chosen](std::string_view) -> std::optional<std::string>
        {
            o.target = chosen;
            // Each output option counts once, even when repeated, so "--alsa --alsa" gives 2 and
            // fails as a double choice.
            ++targets;
            return std::nullopt;
        };
    };
    // The fields are the program name, usage line, description, option table and closing text, as
    // --help prints them.
    return {
        "zavizov-play",
        "usage: zavizov-play [options] [Nbeats] [randomSeed]\n",
        "Plays the piece that `zavizov out.mid Nbeats randomSeed` writes, live, as it is "
        "generated;\n"
        "with --piece, the one `zavizov-remix piece.mid out.mid Nbeats randomSeed` writes.\n"
        "Without Nbeats, or with --endless, it plays until stopped (Ctrl-C).\n\n",
        {
            helpHeading("Outputs (choose one):"),
            {"--alsa", "",
             "a MIDI port \"zavizov\" on the ALSA sequencer (the default where\n"
             "/dev/snd/seq exists)",
             target(PlayTarget::Alsa)},
            {"--jack", "",
             "a MIDI port \"zavizov:out\" on JACK (the default elsewhere); the\n"
             "server is JACK_DEFAULT_SERVER's, or \"default\"",
             target(PlayTarget::Jack)},
            {"--synth", "",
             "FluidSynth with a General MIDI SoundFont (ZAVIZOV_SOUNDFONT:\n"
             "fluidr3 (default), timgm6mb or a .sf2/.sf3 path)",
             target(PlayTarget::Synth)},
            {"--dry-run", "", "generate at full speed and play nothing",
             target(PlayTarget::DryRun)},
            helpHeading("Output options:"),
            textOption("--connect", "PORT",
                       "connect the MIDI port to PORT (a name or its beginning, as\n"
                       "`aplaymidi -p` or `jack_connect` take them)",
                       o.connectTo),
            textOption("--audio-driver", "NAME",
                       "FluidSynth's audio driver: jack, pulseaudio, alsa, ...", o.audioDriver),
            helpHeading("Piece (as zavizov-remix takes it):"),
            textOption("--piece", "FILE",
                       "recombine the half-bars of this MIDI file instead of the built-in\n"
                       "piece",
                       o.piece),
            textOption("--labels", "FILE",
                       "one label per half-bar of the --piece, as zavizov-label prints\n"
                       "them; without it the piece is labelled as zavizov-label does",
                       o.labels),
            switchOption("--keep-durations",
                         "keep the --piece's written key durations instead of folding the\n"
                         "sustain pedal into them",
                         o.keepDurations),
            textOption("--parts", "LIST",
                       "play these parts of the --piece only (numbers from\n"
                       "`zavizov-remix --list-parts`, as 1,3)",
                       o.parts),
            switchOption("--plain",
                         "choose as zavizov does over the --piece: any half-bar of a label,\n"
                         "every part, two quarter notes a half-bar, the seed's tempo",
                         o.plain),
            helpHeading("Choices (the seed still decides everything else):"),
            textOption("--key", "NAME",
                       "play in this key (C, F#, Bb; for a minor piece Am, C#m) instead\n"
                       "of the seed's transposition",
                       o.key),
            {"--tempo", "QPM",
             "play at QPM quarter notes per minute (20 to 400) instead of the\n"
             "seed's tempo",
             [&o](std::string_view qpm) -> std::optional<std::string>
             {
                 // Stored before the check, so a failed parse leaves `tempo` empty; the text as
                 // given is kept for the command that writes the piece.
                 o.tempo = parseTempo(qpm);
                 o.tempoText = qpm;
                 if (!o.tempo)
                     return "--tempo takes quarter notes per minute from 20 to 400, not \"" +
                            std::string(qpm) + "\"";
                 return std::nullopt;
             }},
            switchOption("--form",
                         "give the piece form: it opens on the tonic, its phrases end on\n"
                         "cadences, its opening returns after a louder middle, and it ends\n"
                         "on the tonic chord held (needs Nbeats)",
                         o.form),
            switchOption("--perform",
                         "play it performed, as zavizov-perform would: a tempo map that\n"
                         "breathes (around --tempo when given), pedal, phrasing; needs Nbeats",
                         o.perform),
            helpHeading("Other options:"),
            switchOption("--list",
                         "list the ports --connect takes (with --synth: the audio drivers)",
                         o.list),
            switchOption("--endless",
                         "play until stopped; Nbeats then only comes before randomSeed", o.endless),
            switchOption("--follow",
                         "follow the chords played into the JACK port zavizov:in: each chord\n"
                         "is answered at once with a segment that bears it (from --piece when\n"
                         "given), and the chord now and the next two are printed; takes\n"
                         "randomSeed alone, plays until stopped, at --tempo or else at the\n"
                         "tempo of a count-in: two strikes a beat apart before the first chord",
                         o.follow),
            switchOption("--answer",
                         "answer the phrases played into the JACK port zavizov:in: after a\n"
                         "half-bar's rest, a phrase as long, remixed from the player's own\n"
                         "half-bars at the player's key, on zavizov:out; takes randomSeed\n"
                         "alone, plays until stopped, at --tempo or a count-in as --follow",
                         o.answer),
            textOption("--save-learnt", "STEM",
                       "with --answer: on the way out, save every phrase answered as\n"
                       "STEM.mid and its labels as STEM.txt, for zavizov-remix --labels",
                       o.saveLearnt),
            switchOption("-q, --quiet", "no line per 8 bars, no notice about moved notes", o.quiet),
        },
        "Nbeats is a whole number from 1 to the longest run the piece allows; randomSeed a whole\n"
        "number from -2147483648 to 2147483647, drawn at random when absent and printed either "
        "way.\n"
        "Exit status: 0 when played to the end or stopped, 1 on an error, 2 on a usage error.\n",
    };
}

// `targets` is taken by reference because the handlers increment it inside readCommandLine; its
// value is only meaningful after that call.
std::optional<int> readPlayOptions(const Command& command, const int& targets, int argc,
                                   char** argv, std::int32_t maxNbeats, PlayOptions& options)
{
    std::vector<const char*> operands;
    // A status here ends the run before any operand or combination check, for example after
    // --help.
    if (const auto status = readCommandLine(command, argc, argv, operands))
        return status;
    // The mode flags are already set by the parsed options, so the operands are read in the
    // matching shape. Operand errors are reported before combination errors.
    std::optional<std::string> problem = options.follow || options.answer
                                             ? readFollowSeed(operands, options)
                                             : readNumbers(operands, maxNbeats, options);
    // Combinations are checked only once the operands are valid; mismatch may also change
    // `options.target` to JACK.
    if (!problem)
        problem = mismatch(options, targets);
    if (problem)
        return usageError(command, *problem);
    return std::nullopt;
}
