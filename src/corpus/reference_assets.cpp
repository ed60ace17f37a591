#include "reference_assets.h"

#include "output/midi_output.h"
#include "output/midi_sequence_reading.h"

#include <QFile>

#include <algorithm>

namespace
{
// The label text's separators: tab, line feed, vertical tab, form feed, carriage return,
// space and no-break space. Qt's own notion of space also takes in U+0085, which here is
// an ordinary label character, so the set is spelled out.
bool isLabelSeparator(unsigned char byte)
{
    constexpr unsigned char TAB = 9;
    constexpr unsigned char CARRIAGE_RETURN = 13;
    constexpr unsigned char SPACE = 32;
    constexpr unsigned char NO_BREAK_SPACE = 160;
    return (byte >= TAB && byte <= CARRIAGE_RETURN) || byte == SPACE || byte == NO_BREAK_SPACE;
}

QByteArray readResource(const char* path)
{
    // The assets are compiled into the program, so opening them cannot fail in a correct
    // build; a failed open simply yields no bytes, which the parsers and the start-up check
    // turn into a clear outcome.
    QFile file(QString::fromLatin1(path));
    [[maybe_unused]] const bool opened = file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    file.close();
    return bytes;
}
} // namespace

int parseReferencePiece(const QByteArray& bytes, juce::MidiMessageSequence& referenceSequence)
{
    const auto usable = std::min<qint64>(bytes.size(), MAX_REFERENCE_PIECE_BYTES);
    // A damaged file still yields the tracks read before the damage; whether anything
    // usable arrived is decided by the track count. The notes are paired once, below, in
    // one linear pass.
    SequenceFile file = readSequenceFile(MidiBytes{
        reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<size_t>(usable)});
    if (file.tracks.empty())
        return -1;
    referenceSequence.swapWith(file.tracks.front());
    updateMatchedPairs(referenceSequence);
    return referenceSequence.getNumEvents();
}

QStringList parseLabelText(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype end = nul < 0 ? bytes.size() : nul;

    QStringList labels;
    qsizetype tokenStart = 0;
    for (qsizetype i = 0; i <= end; ++i)
    {
        if (i < end && !isLabelSeparator(static_cast<unsigned char>(bytes[i])))
            continue;
        if (i > tokenStart)
            labels.append(QString::fromLatin1(bytes.constData() + tokenStart, i - tokenStart));
        tokenStart = i + 1;
    }
    // The list is never empty: a text without labels names one segment with the empty label.
    if (labels.isEmpty())
        labels.append(QString());
    return labels;
}

std::optional<QString> prepareUserLabelText(QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    qsizetype line = 1, lineStart = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\n')
        {
            ++line;
            lineStart = i + 1;
        }
        const bool printable = byte > ' ' && byte < 0x7F;
        const bool whitespace = byte == ' ' || (byte >= '\t' && byte <= '\r');
        if (!printable && !whitespace)
            return QStringLiteral("line %1, column %2: byte 0x%3 is not ASCII text (a no-break "
                                  "or invisible space, a letter outside ASCII or a control "
                                  "character); labels are ASCII, separated by spaces and line "
                                  "breaks")
                .arg(line)
                .arg(i - lineStart + 1)
                .arg(byte, 2, 16, QLatin1Char('0'));
    }
    return std::nullopt;
}

int loadReferencePiece(juce::MidiMessageSequence& referenceSequence)
{
    return parseReferencePiece(readResource(REFERENCE_PIECE_RESOURCE), referenceSequence);
}

QStringList loadLabelList()
{
    return parseLabelText(readResource(LABEL_TEXT_RESOURCE));
}
