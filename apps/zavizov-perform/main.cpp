// zavizov-perform: plays any MIDI file as a pianist would: a tempo map that breathes, pedal
// changed with the harmony, phrased dynamics and timing, and no note cut short by its own
// key. A file that is performed already is copied as it is unless --force.

#include "output/file_save.h"
#include "output/same_file.h"
#include "perform/performed_sequence.h"
#include "piece/piece_input.h"
#include "run/command_line.h"
#include "run/run_arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
// Passed as the program name to ::failure and to companionMain, so it is the name that messages
// from this program carry.
constexpr char PROGRAM[] = "zavizov-perform";

// Filled in by the option callbacks while readCommandLine runs. An empty seed leaves the choice of
// seed to performFileImage.
struct Arguments
{
    std::optional<std::uint32_t> seed;
    bool force = false;
    bool quiet = false;
};

// The returned Command holds lambdas and switches bound by reference to `arguments`. run therefore
// keeps both in one scope and reads the fields only after readCommandLine has returned.
Command performCommand(Arguments& arguments)
{
    return {
        PROGRAM,
        "usage: zavizov-perform [--seed N] [--force] [-q] in.mid out.mid\n",
        "Writes a performance of in.mid to out.mid: a tempo map (a base tempo suited to the\n"
        "piece's density, phrases that hurry and settle, a final ritardando and fermata),\n"
        "sustain pedal changed with the harmony, phrase arcs and a melody above its chord,\n"
        "the melody's lead, breaths between phrases, and no note cut short by its own key.\n"
        "Every track goes into one; the notes keep their pitches and channels. A file with\n"
        "a tempo map and a sustain pedal of its own is taken as performed already and copied\n"
        "unchanged.\n\n",
        {
            {"--seed", "N",
             "the seed of the performance's small liberties (default: one drawn\n"
             "from the notes, so a file is always performed alike)",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 // A value that parseSeed rejects becomes the message returned below. A value it
                 // accepts is stored as 32 bits.
                 const auto parsed = parseSeed(value);
                 if (!parsed)
                     return "--seed takes a whole number";
                 arguments.seed = static_cast<std::uint32_t>(*parsed);
                 return std::nullopt;
             }},
            switchOption("--force", "perform a file that is performed already", arguments.force),
            switchOption("-q, --quiet", "print nothing but errors", arguments.quiet),
        },
    };
}

// The leading :: reaches the shared failure that takes the program name, not this overload, so the
// call does not recurse. The QString is converted to std::string on the way.
int failure(const char* where, const QString& what)
{
    return ::failure(PROGRAM, where, what.toStdString());
}

int run(int argc, char** argv)
{
    Arguments arguments;
    const Command command = performCommand(arguments);
    std::vector<const char*> paths;
    // A status here means readCommandLine has already dealt with the command line, for instance by
    // printing help or an option error, and run ends with that exit code.
    if (const auto status = readCommandLine(command, argc, argv, paths))
        return *status;
    // Exactly two paths are accepted. Fewer and more get different messages, so the user sees
    // which way the command line is wrong.
    if (paths.size() != 2)
        return usageError(command, paths.size() < 2 ? "give the piece and the file to write"
                                                    : "too many arguments");
    const char* input = paths[0];
    const char* output = paths[1];
    // Checked before anything is read or written, so a run that names the piece as its own output
    // stops before the save could replace it.
    if (outputOverwritesInput(output, {input}))
        return failure(output, QStringLiteral("is the piece itself; give another output file"));

    QByteArray bytes;
    if (const auto problem = readFileBytes(input, MAX_PIECE_BYTES, bytes))
        return failure(input, *problem);
    // A read that reports no problem but still comes back longer than MAX_PIECE_BYTES is refused
    // here rather than performed.
    if (bytes.size() > MAX_PIECE_BYTES)
        return failure(input, QStringLiteral("is larger than %1 bytes").arg(MAX_PIECE_BYTES));
    QByteArray image;
    bool kept = false;
    // `kept` is set when the image is the input copied unchanged. It only decides the note printed
    // after the save; the image is written either way.
    if (const auto problem = performFileImage(bytes, arguments.seed, arguments.force, image, &kept))
        return failure(input, *problem);
    int error = 0;
    // A failed save may leave `error` at 0. EIO is used then, so the message never shows the text
    // for error 0.
    if (!saveFileImage(output, image, &error))
        return failure(output,
                       QStringLiteral("cannot write: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO))));
    // Printed only after the save has succeeded, and never with -q, so a quiet run prints nothing
    // but errors.
    if (!arguments.quiet && kept)
        std::fprintf(stderr,
                     "zavizov-perform: %s has a tempo map and pedal of its own: copied as it "
                     "is (--force performs it)\n",
                     input);
    return 0;
}
} // namespace

// companionMain receives run and the program name, so run's return value is the process's exit
// status.
int main(int argc, char** argv)
{
    return companionMain(PROGRAM, argc, argv, run);
}
