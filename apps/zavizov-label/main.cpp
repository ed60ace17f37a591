// zavizov-label: prints the harmony of a piano piece as a label text, one label per
// half-bar, for zavizov-remix to read back (or for a person to correct first).

#include "harmony/chord_labels.h"
#include "output/standard_output.h"
#include "piece/piece_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
constexpr int LABELS_PER_LINE = 10;
constexpr int EXIT_FAILURE_LINE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int PERCENT = 100;

const char USAGE[] = "usage: zavizov-label [--table] [--parts LIST] [--plain] piece.mid\n";

void printHelp()
{
    std::printf("%s", USAGE);
    std::printf("Prints the harmony of a MIDI piece as a label text: one chord label per "
                "half-bar\n(two quarter notes, counted from the start), ten to a line. "
                "zavizov-remix reads it\nback with --labels; correct a label by editing "
                "the text.\n\n"
                "  --table     one line per half-bar instead: bar and beat (by the piece's "
                "time\n              signature), the label, the chord of each half and how "
                "sure the choice was\n"
                "  --parts LIST, --plain\n"
                "              read the piece as zavizov-remix does with these options (the\n"
                "              harmony still comes from every part that is not drums)\n"
                "In a meter other than 2/4 and 4/4 a label stands for a bar (or the half or "
                "beat of a long\nbar), as zavizov-remix cuts the piece.\n"
                "  -h, --help  show this help and exit\n"
                "  --version   show the version and exit\n");
}

int usageError(const char* what)
{
    std::fprintf(stderr, "zavizov-label: %s\n%s", what, USAGE);
    return EXIT_USAGE;
}

void printLabels(const QList<LabelledHalfBar>& halfBars)
{
    for (qsizetype i = 0; i < halfBars.size(); ++i)
    {
        const bool lineEnds = (i + 1) % LABELS_PER_LINE == 0 || i + 1 == halfBars.size();
        std::printf("%s%c", halfBars[i].label.toUtf8().constData(), lineEnds ? '\n' : ' ');
    }
}

// Bars by the piece's meter: with n segments to a bar, segment h starts in bar h / n + 1,
// on the beat that the bar's beats divided among its segments give.
void printTable(const QList<LabelledHalfBar>& halfBars, PieceKey key, const Piece& piece)
{
    const int perBar = segmentsPerBar(piece);
    const int beatsPerSegment = std::max(1, piece.meter.numerator / perBar);
    std::printf("key: %s\n", keyName(key).toUtf8().constData());
    std::printf("%5s %4s  %-14s %-8s %-8s %5s\n", "bar", "beat", "label", "beat 1", "beat 2",
                "sure");
    for (qsizetype h = 0; h < halfBars.size(); ++h)
    {
        const LabelledHalfBar& halfBar = halfBars[h];
        std::printf("%5lld %4d  %-14s %-8s %-8s %4d%%\n", static_cast<long long>(h / perBar + 1),
                    static_cast<int>(h % perBar) * beatsPerSegment + 1,
                    halfBar.label.toUtf8().constData(),
                    chordName(halfBar.beats[0], key).toUtf8().constData(),
                    chordName(halfBar.beats[1], key).toUtf8().constData(),
                    static_cast<int>(halfBar.sureness * PERCENT + 0.5));
    }
}

int run(int argc, char** argv)
{
    bool table = false;
    PieceChoice choice;
    const char* path = nullptr;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (!optionsEnd && std::strcmp(argument, "--") == 0)
            optionsEnd = true;
        else if (!optionsEnd &&
                 (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0))
        {
            printHelp();
            return 0;
        }
        else if (!optionsEnd && std::strcmp(argument, "--version") == 0)
        {
            std::printf("zavizov-label %s\n", ZAVIZOV_VERSION);
            return 0;
        }
        else if (!optionsEnd && std::strcmp(argument, "--table") == 0)
            table = true;
        else if (!optionsEnd && std::strcmp(argument, "--plain") == 0)
            choice.plain = true;
        else if (!optionsEnd && (std::strcmp(argument, "--parts") == 0 ||
                                 std::strncmp(argument, "--parts=", 8) == 0))
        {
            const char* value =
                argument[7] == '=' ? argument + 8 : (++i < argc ? argv[i] : nullptr);
            choice.parts =
                value == nullptr ? std::nullopt : parsePartList(QString::fromLocal8Bit(value));
            if (!choice.parts)
                return usageError("--parts takes part numbers from 1 with commas between");
        }
        else if (!optionsEnd && argument[0] == '-' && argument[1] != '\0')
            return usageError((QByteArray("unknown option ") + argument).constData());
        else if (path == nullptr)
            path = argument;
        else
            return usageError("one piece at a time");
    }
    if (path == nullptr)
        return usageError("no piece given");

    Piece piece;
    if (const auto problem = readPieceFile(path, piece, choice))
    {
        std::fprintf(stderr, "zavizov-label: %s: %s\n", path, problem->toUtf8().constData());
        return EXIT_FAILURE_LINE;
    }
    // The harmony is that of every part but the drums, whichever parts are chosen, as
    // zavizov-remix reads it: the chords of a bass alone are not the piece's.
    Piece harmony;
    if (!choice.parts || readPieceFile(path, harmony, PieceChoice{choice.plain, {}}))
        harmony = piece;
    const PieceKey key = estimateKey(harmony.notes);
    QList<LabelledHalfBar> halfBars = labelHalfBars(harmony, key);
    halfBars.resize(piece.halfBars, LabelledHalfBar{REST_LABEL, {}, 1.0});
    if (table)
        printTable(halfBars, key, piece);
    else
        printLabels(halfBars);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    holdClosedStandardStreams();
    // A run that cannot get memory ends with one line rather than an abort.
    int status = EXIT_FAILURE_LINE;
    try
    {
        status = run(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "zavizov-label: out of memory\n");
    }
    return endStandardOutput("zavizov-label", status);
}
