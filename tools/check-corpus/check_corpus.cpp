// Checks a reference piece and label text before they are built into the program, and
// writes the length limit that follows from the piece. Usage:
//   zavizov-check-corpus piece.mid labels [--limits-header out.h]
// Prints nothing and exits 0 when the pair serves; otherwise prints one line naming the
// problem and where it lies, and exits 1. The checks are the program's own start-up checks.

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <optional>

namespace
{
std::optional<QByteArray> readFile(const char* path, qint64 limit)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit is enough to tell that the file is too large.
    return file.read(limit + 1);
}

int fail(const char* path, const QString& problem)
{
    std::fprintf(stderr, "zavizov-check-corpus: %s: %s\n", path, problem.toLocal8Bit().constData());
    return 1;
}

bool writeLimitsHeader(const char* path, std::int32_t longestRun)
{
    QSaveFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("// Written by zavizov-check-corpus from the embedded reference piece.\n"
               "#pragma once\n#include <cstdint>\n"
               "inline constexpr std::int32_t EMBEDDED_MAX_NBEATS = " +
               QByteArray::number(longestRun) + ";\n");
    return file.commit();
}
} // namespace

int main(int argc, char** argv)
{
    const bool withHeader = argc == 5 && QByteArray(argv[3]) == "--limits-header";
    if (argc != 3 && !withHeader)
    {
        std::fprintf(stderr,
                     "usage: zavizov-check-corpus piece.mid labels [--limits-header out.h]\n");
        return 2;
    }
    const char* piecePath = argv[1];
    const char* labelPath = argv[2];

    const auto pieceBytes = readFile(piecePath, MAX_REFERENCE_PIECE_BYTES);
    if (!pieceBytes)
        return fail(piecePath, QStringLiteral("cannot read the reference piece."));
    if (pieceBytes->size() > MAX_REFERENCE_PIECE_BYTES)
        return fail(piecePath, QStringLiteral("the reference piece is larger than %1 bytes.")
                                   .arg(MAX_REFERENCE_PIECE_BYTES));
    const auto labelBytes = readFile(labelPath, MAX_REFERENCE_PIECE_BYTES);
    if (!labelBytes)
        return fail(labelPath, QStringLiteral("cannot read the label text."));

    juce::MidiMessageSequence referenceSequence;
    const int eventCount = parseReferencePiece(*pieceBytes, referenceSequence);
    const QStringList labels = parseLabelText(*labelBytes);
    if (const auto problem = findCorpusProblem(eventCount, referenceSequence, labels))
        return fail(piecePath, *problem);

    const std::int32_t longestRun = longestRunFor(referenceSequence);
    if (longestRun < 1)
        return fail(piecePath, QStringLiteral("its notes reach too far for even one bar."));
    if (withHeader && !writeLimitsHeader(argv[4], longestRun))
        return fail(argv[4], QStringLiteral("cannot write the limits header."));
    return 0;
}
