// zavizov-score: turns the reference piece's score text into its MIDI file, and reports
// the figures of any piece against a label text.
//
//   zavizov-score build SCORE OUT.mid
//   zavizov-score report PIECE.mid LABELS
//
// Exit status 0 on success, 1 on a usage, reading or writing error (with a message on
// standard error).

#include "score/piece_figures.h"
#include "score/piece_writer.h"
#include "score/score_text.h"

#include <cstdio>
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

bool writeFileBytes(const char* path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int build(const char* scorePath, const char* outPath)
{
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
} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "build")
        return build(argv[2], argv[3]);
    if (argc == 4 && command == "report")
        return report(argv[2], argv[3]);
    std::fprintf(stderr, "usage: zavizov-score build SCORE OUT.mid\n"
                         "       zavizov-score report PIECE.mid LABELS\n");
    return 1;
}
