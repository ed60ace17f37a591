// zavizov-perform: plays any MIDI file as a pianist would: a tempo map that breathes, pedal
// changed with the harmony, phrased dynamics and timing, and no note cut short by its own
// key. A file that is performed already is copied as it is unless --force.

#include "output/file_save.h"
#include "output/standard_output.h"
#include "perform/performed_sequence.h"
#include "piece/piece_input.h"
#include "run/run_arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace
{
constexpr int EXIT_FAILURE_LINE = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] = "usage: zavizov-perform [--seed N] [--force] [-q] in.mid out.mid\n";

void printHelp()
{
    std::printf("%s", USAGE);
    std::printf(
        "Writes a performance of in.mid to out.mid: a tempo map (a base tempo suited to the\n"
        "piece's density, phrases that hurry and settle, a final ritardando and fermata),\n"
        "sustain pedal changed with the harmony, phrase arcs and a melody above its chord,\n"
        "the melody's lead, breaths between phrases, and no note cut short by its own key.\n"
        "Every track goes into one; the notes keep their pitches and channels. A file with\n"
        "a tempo map and a sustain pedal of its own is taken as performed already and copied\n"
        "unchanged.\n\n"
        "  --seed N    the seed of the performance's small liberties (default: one drawn\n"
        "              from the notes, so a file is always performed alike)\n"
        "  --force     perform a file that is performed already\n"
        "  -q, --quiet print nothing but errors\n"
        "  -h, --help  show this help and exit\n"
        "  --version   show the version and exit\n");
}

int usageError(const char* what)
{
    std::fprintf(stderr, "zavizov-perform: %s\n%s", what, USAGE);
    return EXIT_USAGE;
}

int failure(const char* where, const QString& what)
{
    std::fprintf(stderr, "zavizov-perform: %s: %s\n", where, what.toUtf8().constData());
    return EXIT_FAILURE_LINE;
}

// Whether the two paths name one file, through any path or link.
bool sameFile(const char* a, const char* b)
{
    struct stat first, second;
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int run(int argc, char** argv)
{
    std::vector<const char*> paths;
    std::optional<std::uint32_t> seed;
    bool force = false, quiet = false, optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument = argv[i];
        if (optionsEnd || argument == "-" || !argument.starts_with('-'))
            paths.push_back(argv[i]);
        else if (argument == "--")
            optionsEnd = true;
        else if (argument == "-h" || argument == "--help")
        {
            printHelp();
            return 0;
        }
        else if (argument == "--version")
        {
            std::printf("zavizov-perform %s\n", ZAVIZOV_VERSION);
            return 0;
        }
        else if (argument == "--force")
            force = true;
        else if (argument == "-q" || argument == "--quiet")
            quiet = true;
        else if (argument == "--seed" || argument.starts_with("--seed="))
        {
            const char* value = argument == "--seed" ? (++i < argc ? argv[i] : nullptr)
                                                     : argv[i] + std::strlen("--seed=");
            const auto parsed = value != nullptr ? parseSeed(value) : std::nullopt;
            if (!parsed)
                return usageError("--seed takes a whole number");
            seed = static_cast<std::uint32_t>(*parsed);
        }
        else
        {
            std::fprintf(stderr, "zavizov-perform: unknown option %s\n%s", argv[i], USAGE);
            return EXIT_USAGE;
        }
    }
    if (paths.size() != 2)
        return usageError(paths.size() < 2 ? "give the piece and the file to write"
                                           : "too many arguments");
    const char* input = paths[0];
    const char* output = paths[1];
    if (sameFile(input, output))
        return failure(output, QStringLiteral("is the piece itself; give another output file"));

    QByteArray bytes;
    if (const auto problem = readFileBytes(input, MAX_PIECE_BYTES, bytes))
        return failure(input, *problem);
    if (bytes.size() > MAX_PIECE_BYTES)
        return failure(input, QStringLiteral("is larger than %1 bytes").arg(MAX_PIECE_BYTES));
    QByteArray image;
    bool kept = false;
    if (const auto problem = performFileImage(bytes, seed, force, image, &kept))
        return failure(input, *problem);
    int error = 0;
    if (!saveFileImage(output, image, &error))
        return failure(output,
                       QStringLiteral("cannot write: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO))));
    if (!quiet && kept)
        std::fprintf(stderr,
                     "zavizov-perform: %s has a tempo map and pedal of its own: copied as it "
                     "is (--force performs it)\n",
                     input);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    holdClosedStandardStreams();
    int status = EXIT_FAILURE_LINE;
    try
    {
        status = run(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "zavizov-perform: out of memory\n");
    }
    return endStandardOutput("zavizov-perform", status);
}
