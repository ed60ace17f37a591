#include "sheet_musicxml.h"

#include "sheet_lilypond.h"

#include "corpus/segment_table.h"

#include <QXmlStreamWriter>

#include <cmath>
#include <functional>
#include <map>

namespace
{
constexpr int DIVISIONS = 24;                        // per quarter note
constexpr int TICKS_PER_DIVISION = BEAT / DIVISIONS; // 40
constexpr std::array<char, 7> LETTERS = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};

struct Value
{
    int ticks;
    const char* type;
    bool dotted;
    int alignment;
};

constexpr std::array<Value, 8> VALUES = {{
    {3840, "whole", false, 3840},
    {2880, "half", true, 1920},
    {1920, "half", false, 1920},
    {1440, "quarter", true, 960},
    {960, "quarter", false, 480},
    {720, "eighth", true, 960},
    {480, "eighth", false, 240},
    {240, "16th", false, 1},
}};

// One written value of an event: its length, type and where ties go.
struct Piece
{
    int ticks;
    const char* type;
    bool dotted;
    bool triplet;
    bool tieStart;
    bool tieStop;
};

std::vector<Piece> plainPieces(int start, int end, bool tied)
{
    std::vector<Piece> pieces;
    int position = start;
    while (position < end)
    {
        const Value* value = &VALUES.back();
        for (const Value& candidate : VALUES)
            if (candidate.ticks <= end - position && position % candidate.alignment == 0)
            {
                value = &candidate;
                break;
            }
        pieces.push_back(
            {value->ticks, value->type, value->dotted, false, false, position > start && tied});
        position += value->ticks;
    }
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        pieces[i].tieStart = tied;
    return pieces;
}

// The written values of one voice in a half-bar starting `barOffset` ticks into its bar,
// paired with the event each belongs to; events cut at the beat where triplets are about,
// as the LilyPond score does.
std::vector<std::pair<const VoiceEvent*, Piece>> voicePieces(const std::vector<VoiceEvent>& voice,
                                                             int barOffset,
                                                             const std::array<bool, 2>& triplets)
{
    std::vector<std::pair<const VoiceEvent*, Piece>> out;
    const bool cut = triplets[0] || triplets[1];
    for (const VoiceEvent& event : voice)
    {
        const bool tied = !event.pitches.empty();
        std::vector<std::pair<int, int>> spans;
        if (cut && event.start < BEAT && event.end > BEAT)
            spans = {{event.start, BEAT}, {BEAT, event.end}};
        else
            spans = {{event.start, event.end}};
        std::vector<Piece> pieces;
        for (const auto& [from, to] : spans)
        {
            const int beat = from / BEAT;
            const bool tuplet = triplets[static_cast<size_t>(beat)] &&
                                !(from == beat * BEAT && to == (beat + 1) * BEAT);
            if (tuplet)
                for (int at = from; at < to;)
                {
                    const int length = std::min(
                        to - at, (to - at) % (BEAT / 3 * 2) == 0 ? BEAT / 3 * 2 : BEAT / 3);
                    pieces.push_back({length, length == BEAT / 3 ? "eighth" : "quarter", false,
                                      true, false, false});
                    at += length;
                }
            else
                for (const Piece& piece : plainPieces(barOffset + from, barOffset + to, tied))
                    pieces.push_back(piece);
        }
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            pieces[i].tieStart = tied && i + 1 < pieces.size();
            pieces[i].tieStop = tied && i > 0;
            out.emplace_back(&event, pieces[i]);
        }
    }
    return out;
}

void writePitch(QXmlStreamWriter& xml, Spelling spelling)
{
    const int octave = (spelling.step >= 0 ? spelling.step : spelling.step - 6) / 7;
    xml.writeStartElement(QStringLiteral("pitch"));
    xml.writeTextElement(
        QStringLiteral("step"),
        QString(QLatin1Char(LETTERS[static_cast<size_t>(((spelling.step % 7) + 7) % 7)])));
    if (spelling.alter != 0)
        xml.writeTextElement(QStringLiteral("alter"), QString::number(spelling.alter));
    xml.writeTextElement(QStringLiteral("octave"), QString::number(octave));
    xml.writeEndElement();
}

void typedElement(QXmlStreamWriter& xml, const char* name, const char* type)
{
    xml.writeEmptyElement(QString::fromLatin1(name));
    xml.writeAttribute(QStringLiteral("type"), QString::fromLatin1(type));
}

void writeNotes(QXmlStreamWriter& xml, const VoiceEvent& event, const Piece& piece, int voice,
                int staff, bool hidden)
{
    const qsizetype count =
        event.pitches.empty() ? 1 : static_cast<qsizetype>(event.pitches.size());
    for (qsizetype i = 0; i < count; ++i)
    {
        xml.writeStartElement(QStringLiteral("note"));
        if (event.pitches.empty() && hidden)
            xml.writeAttribute(QStringLiteral("print-object"), QStringLiteral("no"));
        if (i > 0)
            xml.writeEmptyElement(QStringLiteral("chord"));
        if (event.pitches.empty())
            xml.writeEmptyElement(QStringLiteral("rest"));
        else
            writePitch(xml, event.pitches[static_cast<size_t>(i)]);
        xml.writeTextElement(QStringLiteral("duration"),
                             QString::number(piece.ticks / TICKS_PER_DIVISION));
        if (piece.tieStop)
            typedElement(xml, "tie", "stop");
        if (piece.tieStart)
            typedElement(xml, "tie", "start");
        xml.writeTextElement(QStringLiteral("voice"), QString::number(voice));
        xml.writeTextElement(QStringLiteral("type"), QString::fromLatin1(piece.type));
        if (piece.dotted)
            xml.writeEmptyElement(QStringLiteral("dot"));
        if (piece.triplet)
        {
            xml.writeStartElement(QStringLiteral("time-modification"));
            xml.writeTextElement(QStringLiteral("actual-notes"), QStringLiteral("3"));
            xml.writeTextElement(QStringLiteral("normal-notes"), QStringLiteral("2"));
            xml.writeEndElement();
        }
        xml.writeTextElement(QStringLiteral("staff"), QString::number(staff));
        const bool arpeggio = event.rolled && count > 1 && !piece.tieStop;
        if (piece.tieStart || piece.tieStop || arpeggio)
        {
            xml.writeStartElement(QStringLiteral("notations"));
            if (piece.tieStop)
                typedElement(xml, "tied", "stop");
            if (piece.tieStart)
                typedElement(xml, "tied", "start");
            if (arpeggio)
                xml.writeEmptyElement(QStringLiteral("arpeggiate"));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
}

const char* harmonyKind(const std::string& quality)
{
    static const std::map<std::string, const char*> kinds = {
        {"", "major"},
        {"m", "minor"},
        {"7", "dominant"},
        {"maj7", "major-seventh"},
        {"m7", "minor-seventh"},
        {"m6", "minor-sixth"},
        {"dim", "diminished"},
        {"dim7", "diminished-seventh"},
        {"m7b5", "half-diminished"},
        {"aug", "augmented"},
        {"sus4", "suspended-fourth"},
    };
    const auto kind = kinds.find(quality);
    return kind != kinds.end() ? kind->second : "major";
}

void writeHarmony(QXmlStreamWriter& xml, const ChordSymbol& chord, int offsetTicks)
{
    const auto step = [](Spelling s)
    { return QString(QLatin1Char(LETTERS[static_cast<size_t>(((s.step % 7) + 7) % 7)])); };
    xml.writeStartElement(QStringLiteral("harmony"));
    xml.writeStartElement(QStringLiteral("root"));
    xml.writeTextElement(QStringLiteral("root-step"), step(chord.root));
    if (chord.root.alter != 0)
        xml.writeTextElement(QStringLiteral("root-alter"), QString::number(chord.root.alter));
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("kind"), QString::fromLatin1(harmonyKind(chord.quality)));
    if (chord.bass)
    {
        xml.writeStartElement(QStringLiteral("bass"));
        xml.writeTextElement(QStringLiteral("bass-step"), step(*chord.bass));
        if (chord.bass->alter != 0)
            xml.writeTextElement(QStringLiteral("bass-alter"), QString::number(chord.bass->alter));
        xml.writeEndElement();
    }
    if (offsetTicks > 0)
        xml.writeTextElement(QStringLiteral("offset"),
                             QString::number(offsetTicks / TICKS_PER_DIVISION));
    xml.writeTextElement(QStringLiteral("staff"), QStringLiteral("1"));
    xml.writeEndElement();
}

void writeDirection(QXmlStreamWriter& xml, const std::function<void()>& type, const char* placement)
{
    xml.writeStartElement(QStringLiteral("direction"));
    xml.writeAttribute(QStringLiteral("placement"), QString::fromLatin1(placement));
    xml.writeStartElement(QStringLiteral("direction-type"));
    type();
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("staff"), QStringLiteral("1"));
    xml.writeEndElement();
}

void writeAttributes(QXmlStreamWriter& xml, const Sheet& sheet)
{
    xml.writeStartElement(QStringLiteral("attributes"));
    xml.writeTextElement(QStringLiteral("divisions"), QString::number(DIVISIONS));
    xml.writeStartElement(QStringLiteral("key"));
    xml.writeTextElement(QStringLiteral("fifths"), QString::number(sheet.fifths));
    xml.writeTextElement(QStringLiteral("mode"), QStringLiteral("major"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("time"));
    xml.writeTextElement(QStringLiteral("beats"), QStringLiteral("4"));
    xml.writeTextElement(QStringLiteral("beat-type"), QStringLiteral("4"));
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("staves"), QStringLiteral("2"));
    const std::array<std::pair<const char*, const char*>, 2> clefs = {{{"G", "2"}, {"F", "4"}}};
    for (size_t staff = 0; staff < 2; ++staff)
    {
        xml.writeStartElement(QStringLiteral("clef"));
        xml.writeAttribute(QStringLiteral("number"), QString::number(staff + 1));
        xml.writeTextElement(QStringLiteral("sign"), QString::fromLatin1(clefs[staff].first));
        xml.writeTextElement(QStringLiteral("line"), QString::fromLatin1(clefs[staff].second));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}
} // namespace

QByteArray musicXmlScore(const Sheet& sheet, const QString& title, const QString& subtitle)
{
    std::vector<std::array<std::vector<WrittenNote>, 2>> byHalf(sheet.halfBars.size());
    for (const WrittenNote& note : sheet.notes)
    {
        const auto half = static_cast<size_t>(note.onset / SEGMENT_TICKS);
        WrittenNote relative = note;
        relative.onset -= static_cast<int>(half) * SEGMENT_TICKS;
        byHalf[half][static_cast<size_t>(note.staff)].push_back(relative);
    }

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral(
        "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
        "\"http://www.musicxml.org/dtds/partwise.dtd\">"));
    xml.writeStartElement(QStringLiteral("score-partwise"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("3.1"));
    xml.writeStartElement(QStringLiteral("work"));
    xml.writeTextElement(QStringLiteral("work-title"), title);
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("movement-title"), subtitle);
    xml.writeStartElement(QStringLiteral("part-list"));
    xml.writeStartElement(QStringLiteral("score-part"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("P1"));
    xml.writeTextElement(QStringLiteral("part-name"), QStringLiteral("Piano"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("part"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("P1"));

    const size_t halves = sheet.halfBars.size() + sheet.halfBars.size() % 2;
    const int bpm = static_cast<int>(std::lround(60e6 / std::max(sheet.microsPerQuarter, 1)));
    std::string lastChord;
    for (size_t h = 0; h < std::max<size_t>(halves, 2); ++h)
    {
        if (h % 2 == 0)
        {
            xml.writeStartElement(QStringLiteral("measure"));
            xml.writeAttribute(QStringLiteral("number"), QString::number(h / 2 + 1));
            if (h == 0)
            {
                writeAttributes(xml, sheet);
                writeDirection(
                    xml,
                    [&]
                    {
                        xml.writeStartElement(QStringLiteral("metronome"));
                        xml.writeTextElement(QStringLiteral("beat-unit"),
                                             QStringLiteral("quarter"));
                        xml.writeTextElement(QStringLiteral("per-minute"), QString::number(bpm));
                        xml.writeEndElement();
                    },
                    "above");
            }
        }
        const WrittenHalfBar empty;
        const WrittenHalfBar& half = h < sheet.halfBars.size() ? sheet.halfBars[h] : empty;
        for (size_t beat = 0; beat < 2; ++beat)
        {
            const auto& chord = half.chords[beat];
            const std::string name = chord ? chordText(*chord) : std::string();
            if (chord && name != lastChord)
                writeHarmony(xml, *chord, static_cast<int>(beat) * BEAT);
            lastChord = name;
        }
        if (!half.dynamic.empty())
            writeDirection(
                xml,
                [&]
                {
                    xml.writeStartElement(QStringLiteral("dynamics"));
                    xml.writeEmptyElement(QString::fromStdString(half.dynamic));
                    xml.writeEndElement();
                },
                "below");
        const int barOffset = static_cast<int>(h % 2) * SEGMENT_TICKS;
        bool first = true;
        for (size_t staff = 0; staff < 2; ++staff)
        {
            const std::vector<std::vector<VoiceEvent>> voices =
                h < sheet.halfBars.size() ? voicesOf(byHalf[h][staff]) : voicesOf({});
            for (size_t v = 0; v < voices.size(); ++v)
            {
                if (!first)
                {
                    xml.writeStartElement(QStringLiteral("backup"));
                    xml.writeTextElement(QStringLiteral("duration"),
                                         QString::number(SEGMENT_TICKS / TICKS_PER_DIVISION));
                    xml.writeEndElement();
                }
                first = false;
                for (const auto& [event, piece] :
                     voicePieces(voices[v], barOffset, half.tripletBeats))
                    writeNotes(xml, *event, piece,
                               static_cast<int>(staff * 4 + std::min<size_t>(v, 3) + 1),
                               static_cast<int>(staff + 1), v > 0);
            }
        }
        if (h % 2 == 1)
            xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
