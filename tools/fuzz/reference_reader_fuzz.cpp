// Feeds arbitrary bytes to the reference-piece reader and, when the start-up check accepts
// the result, to the table builders: none of them may crash, read out of bounds or hang on
// any input, however malformed.

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace
{
QStringList shippedLabels()
{
    QFile file(ZAVIZOV_LABEL_TEXT_FILE);
    file.open(QIODevice::ReadOnly);
    return parseLabelText(file.readAll());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QStringList labels = shippedLabels();
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    juce::MidiMessageSequence referenceSequence;
    const int count = parseReferencePiece(bytes, referenceSequence);
    if (findCorpusProblem(count, referenceSequence, labels))
        return 0;
    RandomSource random;
    SegmentTable segments;
    TransitionTable transitions;
    buildSegmentTable(segments, random, referenceSequence, labels);
    buildTransitionTable(transitions, random, labels);
    return 0;
}
