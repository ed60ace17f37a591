// zavizov-label: prints the harmony of a piano piece as a label text, one label per
// half-bar, for zavizov-remix to read back (or for a person to correct first).

#include "harmony/chord_labels.h"
#include "piece/piece_input.h"
#include "run/command_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
constexpr char PROGRAM[] = "zavizov-label";
constexpr int LABELS_PER_LINE = 10;
constexpr int PERCENT = 100;

Command labelCommand(bool& table, PieceChoice& choice)
{
    return {
        PROGRAM,
        "usage: zavizov-label [--table] [--parts LIST] [--plain] piece.mid\n",
        "Prints the harmony of a MIDI piece as a label text: one chord label per half-bar\n"
        "(two quarter notes, counted from the start), ten to a line. zavizov-remix reads it\n"
        "back with --labels; correct a label by editing the text. In a meter other than 2/4\n"
        "and 4/4 a label stands for a bar (or the half or beat of a long bar), as\n"
        "zavizov-remix cuts the piece.\n\n",
        {
            switchOption("--table",
                         "one line per half-bar instead: bar and beat (by the piece's time\n"
                         "signature), the label, the chord of each half and how sure the\n"
                         "choice was",
                         table),
            {"--parts", "LIST",
             "read the piece as zavizov-remix does with these parts (the harmony\n"
             "still comes from every part that is not drums)",
             [&](std::string_view value) -> std::optional<std::string>
             {
                 choice.parts = parsePartList(QString::fromLocal8Bit(value.data()));
                 if (!choice.parts)
                     return "--parts takes part numbers from 1 with commas between";
                 return std::nullopt;
             }},
            switchOption("--plain", "read the piece as zavizov-remix --plain does", choice.plain),
        },
    };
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
    const Command command = labelCommand(table, choice);
    std::vector<const char*> paths;
    if (const auto status = readCommandLine(command, argc, argv, paths))
        return *status;
    if (paths.empty())
        return usageError(command, "no piece given");
    if (paths.size() > 1)
        return usageError(command, "one piece at a time");
    const char* path = paths.front();

    Piece piece;
    if (const auto problem = readPieceFile(path, piece, choice))
        return failure(PROGRAM, path, problem->toStdString());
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
    return companionMain(PROGRAM, argc, argv, run);
}
