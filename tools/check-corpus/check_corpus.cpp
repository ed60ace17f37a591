// Checks a reference piece and label text before they are built into the program, and
// writes the length limit that follows from the piece. Usage:
//   zavizov-check-corpus piece.mid labels [--limits-header out.h]
// Prints nothing and exits 0 when the pair serves; otherwise prints one line naming the
// problem and where it lies, and exits 1. The checks are the program's own start-up checks.

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "output/midi_sequence_reading.h"

#include <QFile>
#include <QSaveFile>

#include <juce_audio_basics/juce_audio_basics.h>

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

bool holdsNoteOn(const juce::MidiMessageSequence& track)
{
    for (const auto* event : track)
        if (event->message.isNoteOn())
            return true;
    return false;
}

// What the program's own check cannot see, because it reads only the first track and takes
// every tick as a 960th of a quarter note: a piece laid out another way. Returns the problem
// in the checker's words, or nothing when the layout is the program's.
std::optional<QString> findLayoutProblem(const QByteArray& pieceBytes)
{
    const SequenceFile file = readSequenceFile(pieceBytes);
    if (!file.complete)
        return std::nullopt;
    const int division = file.division;
    if (division != REFERENCE_PPQ)
        return division > 0 && division < 0x8000
                   ? QStringLiteral("Error: the reference piece counts %1 ticks per quarter "
                                    "note; the program cuts half-bars of 1920 ticks and needs "
                                    "%2 (write the piece again at %2).")
                         .arg(division)
                         .arg(REFERENCE_PPQ)
                   : QStringLiteral("Error: the reference piece counts its time in SMPTE "
                                    "frames; the program needs %1 ticks per quarter note.")
                         .arg(REFERENCE_PPQ);
    const auto tracks = static_cast<int>(file.tracks.size());
    if (tracks > 1 && !holdsNoteOn(file.tracks[0]))
        for (int track = 1; track < tracks; ++track)
            if (holdsNoteOn(file.tracks[static_cast<std::size_t>(track)]))
                return QStringLiteral("Error: the reference piece holds its notes in track %1 "
                                      "of %2; the program reads only the first track (merge "
                                      "the tracks into one, as a format-0 file has them).")
                    .arg(track + 1)
                    .arg(tracks);
    return std::nullopt;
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
    if (const auto problem = findLayoutProblem(*pieceBytes))
        return fail(piecePath, *problem);
    if (const auto problem = findCorpusProblem(eventCount, referenceSequence, labels))
        return fail(piecePath, *problem);

    const std::int32_t longestRun = longestRunFor(referenceSequence);
    if (longestRun < 1)
        return fail(piecePath, QStringLiteral("its notes reach too far for even one bar."));
    if (withHeader && !writeLimitsHeader(argv[4], longestRun))
        return fail(argv[4], QStringLiteral("cannot write the limits header."));
    return 0;
}
