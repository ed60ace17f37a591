// zavizov-score: turns the reference piece's score text into its MIDI file, and reports
// the figures of any piece against a label text.
//
//   zavizov-score build SCORE OUT.mid
//   zavizov-score report PIECE.mid LABELS
//   zavizov-score seams REFERENCE.mid LABELS [PIECE.mid ...] [--pieces N] [--list] [--as-remix]
//                       [--form]
//   zavizov-score form REFERENCE.mid LABELS [--pieces N]
//   zavizov-score form --remix PIECE.mid [--pieces N]
//   zavizov-score perform [--performed] [--form] [--runs REFERENCE.mid LABELS N] [PIECE.mid ...]
//
// `seams` measures how the half-bars join in the reference piece and in pieces the program
// made from it: the given files, and with --pieces the default runs of seeds 1..N made
// here by the program's own stages; then how much the pieces live (the variety table:
// loudness, register, top line and silent seams, each against its goal), then how much of
// what the reference piece sounds with its pedal its keys hold alone. --list names every
// patched seam after that. --as-remix
// reads the reference piece as zavizov-remix does: its default parts, cut by its meter.
// --form makes the generated runs with form, as the companions' --form does.
//
// `form` measures whether the default runs of seeds 1..N (30 unless --pieces says) have form
// (the form table: tonic opening and ending, cadences, a return, no chord loops, a climax
// past the middle), made as they are and with form. --remix makes them as zavizov-remix
// makes them from PIECE.mid, labelled as it labels it.
//
// `perform` measures how pieces are played (tempo, pedal, dynamics, timing, clipped notes)
// against the goals of a performance: the given files, and with --runs the default runs of
// seeds 1..N of the program over that pair; --performed performs each first (a run with
// its seed, a file as zavizov-perform --force does); --form makes the runs with form, and
// performs them phrased by the form's plan.
//
// Exit status 0 on success, 1 on a usage, reading or writing error (with a message on
// standard error).

#include "run/corpus.h"
#include "score/form_report.h"
#include "score/generated_pieces.h"
#include "score/performance_report.h"
#include "score/piece_figures.h"
#include "score/piece_writer.h"
#include "score/remix_reading.h"
#include "score/score_text.h"
#include "score/seam_report.h"
#include "score/variety_report.h"

#include "perform/performed_sequence.h"

#include "output/file_save.h"
#include "output/same_file.h"
#include "output/standard_output.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Largest input the tool takes: as much as the program's own reader takes in (2 MiB).
constexpr size_t maxInputBytes = 2 * 1024 * 1024;

// The file's bytes; nothing when it cannot be opened or is larger than maxInputBytes (so
// that a device that never ends is refused rather than read forever).
std::optional<std::vector<uint8_t>> readFileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
    {
        if (bytes.size() == maxInputBytes)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*it));
    }
    return bytes;
}

// Through the project's save, as every program writes its files: an old file is replaced
// whole or left as it was.
bool writeFileBytes(const char* path, const std::vector<uint8_t>& bytes)
{
    return saveFileImage(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size())));
}

int build(const char* scorePath, const char* outPath)
{
    if (outputOverwritesInput(outPath, {scorePath}))
    {
        std::fprintf(stderr, "zavizov-score: cannot write %s: it is the score itself\n", outPath);
        return 1;
    }
    const auto text = readFileBytes(scorePath);
    if (!text)
    {
        std::fprintf(stderr, "zavizov-score: cannot read %s\n", scorePath);
        return 1;
    }
    int errorLine = 0;
    const auto score = parseScore(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), errorLine);
    if (!score)
    {
        std::fprintf(stderr, "zavizov-score: %s:%d: cannot read this line\n", scorePath, errorLine);
        return 1;
    }
    if (!writeFileBytes(outPath, serialisePiece(*score)))
    {
        std::fprintf(stderr, "zavizov-score: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}

int report(const char* piecePath, const char* labelsPath)
{
    const auto bytes = readFileBytes(piecePath);
    const auto labelText = readFileBytes(labelsPath);
    const auto piece = bytes ? readPiece(*bytes) : std::nullopt;
    if (!piece || !labelText)
    {
        std::fprintf(stderr, "zavizov-score: cannot read %s as a MIDI file or %s\n", piecePath,
                     labelsPath);
        return 1;
    }
    const auto labels = splitLabels(
        std::string_view(reinterpret_cast<const char*>(labelText->data()), labelText->size()));
    const auto figures = measurePiece(*piece);
    const auto segments = measureSegments(pairNotes(piece->events), labels);
    std::fputs(formatReport(figures, segments).c_str(), stdout);
    return 0;
}

std::vector<HalfBar> halfBarsOfFile(const std::vector<uint8_t>& bytes)
{
    const auto events = mergedTrackEvents(bytes);
    return events ? referenceHalfBars(soundingNotes(pairNotes(*events))) : std::vector<HalfBar>{};
}

// The largest --pieces value taken: runs are made one after another in this process.
constexpr int maxGeneratedPieces = 10000;

// The value of --pieces, or nothing (with a message) when it is not 0..maxGeneratedPieces.
std::optional<int> pieceCount(const char* count)
{
    char* end = nullptr;
    const long n = std::strtol(count, &end, 10);
    if (*count == '\0' || *end != '\0' || n < 0 || n > maxGeneratedPieces)
    {
        std::fprintf(stderr, "zavizov-score: --pieces takes 0..%d, not \"%s\"\n",
                     maxGeneratedPieces, count);
        return std::nullopt;
    }
    return static_cast<int>(n);
}

int seams(int argc, char** argv)
{
    const char* referencePath = argv[2];
    const char* labelsPath = argv[3];
    std::vector<const char*> piecePaths;
    int generatedRuns = 0;
    bool list = false;
    bool asRemix = false;
    bool form = false;
    for (int i = 4; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--list")
            list = true;
        else if (arg == "--form")
            form = true;
        else if (arg == "--as-remix")
            asRemix = true;
        else if (arg == "--pieces")
        {
            const auto n = pieceCount(i + 1 < argc ? argv[++i] : "");
            if (!n)
                return 1;
            generatedRuns = *n;
        }
        else
            piecePaths.push_back(argv[i]);
    }
    const auto referenceBytes = readFileBytes(referencePath);
    const auto labelText = readFileBytes(labelsPath);
    const auto reference = !referenceBytes ? std::vector<HalfBar>{}
                           : asRemix       ? remixHalfBarsOfFile(*referenceBytes)
                                           : halfBarsOfFile(*referenceBytes);
    if (reference.empty() || !labelText)
    {
        std::fprintf(stderr, "zavizov-score: cannot read %s as a MIDI file with notes or %s\n",
                     referencePath, labelsPath);
        return 1;
    }
    const auto labels = splitLabels(
        std::string_view(reinterpret_cast<const char*>(labelText->data()), labelText->size()));

    std::string listing;
    std::string* listed = list ? &listing : nullptr;
    SeamShares referenceShares, generatedShares;
    VarietySums referenceVariety, generatedVariety;
    measureSeams(reference, labels, "reference", referenceShares, listed);
    // A piece read as the remix reads it is its half-bars' notes, from every track; the
    // first track alone may be a tempo track without a note.
    std::vector<SoundingNote> referenceNotes;
    for (const HalfBar& bar : reference)
        referenceNotes.insert(referenceNotes.end(), bar.notes.begin(), bar.notes.end());
    addVariety(measureVariety(asRemix
                                  ? referenceNotes
                                  : soundingNotes(pairNotes(readPiece(*referenceBytes)->events))),
               referenceVariety);
    WalkFigures walk;
    walk.played.assign(reference.size(), false);
    const auto measureGenerated = [&](const std::vector<uint8_t>& bytes, const std::string& name)
    {
        const auto events = mergedTrackEvents(bytes);
        if (!events)
            return false;
        auto notes = soundingNotes(pairNotes(*events));
        // A remix moves a half-bar's loudness toward the one before it.
        const auto bars = generatedHalfBars(notes, reference, !asRemix);
        measureSeams(bars, labels, name, generatedShares, listed);
        measureWalk(bars, walk);
        // Register figures are those of the reference half-bars played.
        const int transposition = runTransposition(notes, reference);
        for (SoundingNote& n : notes)
            n.pitch -= transposition;
        addVariety(measureVariety(notes), generatedVariety);
        return true;
    };
    for (const char* path : piecePaths)
    {
        const auto bytes = readFileBytes(path);
        if (!bytes || !measureGenerated(*bytes, path))
        {
            std::fprintf(stderr, "zavizov-score: cannot read %s as a MIDI file\n", path);
            return 1;
        }
    }
    for (int seed = 1; seed <= generatedRuns; ++seed)
    {
        const auto bytes = generatePiece(*referenceBytes, *labelText, DEFAULT_RUN_BEATS,
                                         static_cast<uint32_t>(seed), form);
        if (!bytes)
        {
            std::fprintf(stderr, "zavizov-score: %s and %s: the program cannot use this pair\n",
                         referencePath, labelsPath);
            return 1;
        }
        measureGenerated(*bytes, "seed " + std::to_string(seed));
    }
    const int pieces = static_cast<int>(piecePaths.size()) + generatedRuns;
    std::fputs(formatSeamTable(referenceShares, generatedShares, pieces).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(formatVarietyTable(referenceVariety, generatedVariety).c_str(), stdout);
    std::fputs("\n", stdout);
    std::printf("Without its pedal the reference piece's keys hold %.0f %% of what sounds with "
                "it.\n",
                100.0 * keyShareOfPedalSound(*mergedTrackEvents(*referenceBytes)));
    if (asRemix && pieces > 0)
    {
        // Half-bars of the same notes are one: a remix matches each to the first of them.
        const std::vector<HalfBar> first = generatedHalfBars(referenceNotes, reference, false);
        const std::vector<int> top = topNotesByHalfBar(reference);
        int topNotes = 0, heard = 0, used = 0, sounding = 0;
        for (size_t k = 0; k < reference.size(); ++k)
        {
            const int same =
                k < first.size() && first[k].source >= 0 ? first[k].source : static_cast<int>(k);
            const bool played = walk.played[static_cast<size_t>(same)];
            topNotes += top[k];
            heard += played ? top[k] : 0;
            if (reference[k].notes.empty() || same != static_cast<int>(k))
                continue;
            ++sounding;
            used += played ? 1 : 0;
        }
        std::printf("\nThe pieces play %d of the reference's %d sounding half-bars of their own "
                    "notes (%.1f %%), "
                    "which hold %.1f %% of its top notes; one half-bar plays at most %d times "
                    "running, and a pair alternates three times %d times.\n",
                    used, sounding, sounding ? 100.0 * used / sounding : 0.0,
                    topNotes ? 100.0 * heard / topNotes : 0.0, walk.longestRepeat,
                    walk.alternations);
    }
    std::fputs(listing.c_str(), stdout);
    return 0;
}
int formTable(int argc, char** argv)
{
    std::vector<const char*> paths;
    bool remix = false;
    int runs = 30;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--remix")
            remix = true;
        else if (arg == "--pieces")
        {
            const auto n = pieceCount(i + 1 < argc ? argv[++i] : "");
            if (!n)
                return 1;
            runs = *n;
        }
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != (remix ? 1u : 2u))
    {
        std::fprintf(stderr,
                     "zavizov-score: form takes REFERENCE.mid LABELS, or --remix PIECE.mid\n");
        return 1;
    }
    std::string table;
    if (remix)
    {
        std::string problem;
        const auto remixTable = remixFormTable(paths[0], runs, problem);
        if (!remixTable)
        {
            std::fprintf(stderr, "zavizov-score: %s\n", problem.c_str());
            return 1;
        }
        table = *remixTable;
    }
    else
    {
        const auto referenceBytes = readFileBytes(paths[0]);
        const auto labelText = readFileBytes(paths[1]);
        const auto corpus =
            referenceBytes && labelText ? corpusOfBytes(*referenceBytes, *labelText) : std::nullopt;
        if (!corpus)
        {
            std::fprintf(stderr, "zavizov-score: %s and %s: the program cannot use this pair\n",
                         paths[0], paths[1]);
            return 1;
        }
        table = formTableOfRuns(*corpus, DEFAULT_RUN_BEATS, runs, nullptr);
    }
    std::fputs(table.c_str(), stdout);
    return 0;
}

QByteArray byteArray(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

int perform(int argc, char** argv)
{
    bool performed = false;
    bool form = false;
    const char* referencePath = nullptr;
    const char* labelsPath = nullptr;
    long runs = 0;
    std::vector<const char*> piecePaths;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--performed")
            performed = true;
        else if (arg == "--form")
            form = true;
        else if (arg == "--runs" && i + 3 < argc)
        {
            referencePath = argv[++i];
            labelsPath = argv[++i];
            char* end = nullptr;
            runs = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || runs < 1 || runs > maxGeneratedPieces)
            {
                std::fprintf(stderr, "zavizov-score: --runs takes 1..%d runs, not \"%s\"\n",
                             maxGeneratedPieces, argv[i]);
                return 1;
            }
        }
        else if (arg.starts_with("--"))
        {
            std::fprintf(stderr, "zavizov-score: perform: unknown option %s\n", argv[i]);
            return 1;
        }
        else
            piecePaths.push_back(argv[i]);
    }
    std::vector<std::string> names;
    std::vector<PerformanceFigures> figures;
    const auto measure = [&](const QByteArray& bytes, const std::string& name)
    {
        juce::MidiMessageSequence merged;
        if (readMergedSequence(bytes, merged))
            return false;
        names.push_back(name);
        figures.push_back(measurePerformance(merged));
        return true;
    };
    for (const char* path : piecePaths)
    {
        const auto bytes = readFileBytes(path);
        QByteArray image = bytes ? byteArray(*bytes) : QByteArray();
        if (bytes && performed && performFileImage(byteArray(*bytes), std::nullopt, true, image))
            image.clear();
        if (image.isEmpty() || !measure(image, path))
        {
            std::fprintf(stderr, "zavizov-score: cannot read %s as a MIDI file with notes\n", path);
            return 1;
        }
    }
    if (runs > 0)
    {
        const auto referenceBytes = readFileBytes(referencePath);
        const auto labelText = readFileBytes(labelsPath);
        for (long seed = 1; seed <= runs; ++seed)
        {
            const auto bytes =
                !referenceBytes || !labelText ? std::nullopt
                : performed ? generatePerformedPiece(*referenceBytes, *labelText, DEFAULT_RUN_BEATS,
                                                     static_cast<uint32_t>(seed), form)
                            : generatePiece(*referenceBytes, *labelText, DEFAULT_RUN_BEATS,
                                            static_cast<uint32_t>(seed), form);
            if (!bytes || !measure(byteArray(*bytes), "seed " + std::to_string(seed)))
            {
                std::fprintf(stderr, "zavizov-score: %s and %s: the program cannot use this pair\n",
                             referencePath, labelsPath);
                return 1;
            }
        }
    }
    std::fputs(formatPerformanceTable(names, figures).c_str(), stdout);
    return 0;
}
} // namespace

// Ends standard output after a command that returned `status`: a report that does not
// reach it is a failure, said with the reason of the write that failed.
int endReport(int status)
{
    errno = 0;
    if (status == 0 && std::fflush(stdout) != 0)
    {
        std::fprintf(stderr, "zavizov-score: standard output: cannot write: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return endStandardOutput("zavizov-score", status);
}

int main(int argc, char** argv)
{
    holdClosedStandardStreams();
    // The reports are held until the end, so that a write that fails is seen there with its
    // own reason (the stream keeps only that one failed).
    // The stream is closed before every return below, while the buffer lives.
    std::vector<char> reportBuffer(1 << 20);
    std::setvbuf(stdout, reportBuffer.data(), _IOFBF, reportBuffer.size());
    const std::string command = argc > 1 ? argv[1] : "";
    // The reports go to standard output: one that does not reach it is a failure.
    if (argc == 4 && command == "build")
        return endReport(build(argv[2], argv[3]));
    if (argc == 4 && command == "report")
        return endReport(report(argv[2], argv[3]));
    if (argc >= 4 && command == "seams")
        return endReport(seams(argc, argv));
    if (argc >= 3 && command == "form")
        return endReport(formTable(argc, argv));
    if (argc >= 3 && command == "perform")
        return endReport(perform(argc, argv));
    std::fprintf(
        stderr,
        "usage: zavizov-score build SCORE OUT.mid\n"
        "       zavizov-score report PIECE.mid LABELS\n"
        "       zavizov-score seams REFERENCE.mid LABELS [PIECE.mid ...] [--pieces N] "
        "[--list] [--as-remix] [--form]\n"
        "       zavizov-score form REFERENCE.mid LABELS [--pieces N]\n"
        "       zavizov-score form --remix PIECE.mid [--pieces N]\n"
        "       zavizov-score perform [--performed] [--form] [--runs REFERENCE.mid LABELS N] "
        "[PIECE.mid ...]\n");
    return endStandardOutput("zavizov-score", 1);
}
