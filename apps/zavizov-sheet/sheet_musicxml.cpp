/*
 * Turns a Sheet into a MusicXML 3.1 partwise score with one two-staff piano part. musicXmlScore
 * first sorts the notes into half-bars per staff. It lays each half-bar out in voices with
 * voicesOf and in written values with voiceValues, files every value under the measure where it
 * starts, and pads the last bar with rests. It then writes measure by measure: attributes and
 * metronome in the first, then chord symbols, dynamics and performance marks where they fall, then
 * the notes. Backup and forward elements move the writing position between them, and hairpin state
 * carries from one measure to the next.
 */
#include "sheet_musicxml.h"

#include "sheet_lilypond.h"

#include "corpus/segment_table.h"

#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace
{
// Twenty-four divisions to the quarter give whole numbers for eighths (12), sixteenths (6),
// triplet eighths (8) and triplet sixteenths (4); a triplet eighth of 320 ticks is 8 divisions.
constexpr int DIVISIONS = 24;                        // per quarter note
constexpr int TICKS_PER_DIVISION = BEAT / DIVISIONS; // 40
// Indexed by a spelling's step modulo 7, so step 0 and every seventh step after it is C.
constexpr std::array<char, 7> LETTERS = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};

// The MusicXML type of an undotted value's ticks.
const char* typeOf(int plainTicks)
{
    // The first entry not longer than plainTicks wins: 480 is "eighth", 700 is also "eighth", and
    // anything under 60 falls through to "128th". A triplet value gives its plain ticks here, so
    // the type stays a standard one and the 3:2 goes into time-modification.
    constexpr std::array<std::pair<int, const char*>, 7> TYPES = {{{3840, "whole"},
                                                                   {1920, "half"},
                                                                   {960, "quarter"},
                                                                   {480, "eighth"},
                                                                   {240, "16th"},
                                                                   {120, "32nd"},
                                                                   {60, "64th"}}};
    for (const auto& [ticks, type] : TYPES)
        if (plainTicks >= ticks)
            return type;
    return "128th";
}

void writePitch(QXmlStreamWriter& xml, Spelling spelling)
{
    // Floor division for negative steps: step -1 gives (-1 - 6) / 7 = -1, the B an octave below
    // step 0's C, where plain division would give 0.
    const int octave = (spelling.step >= 0 ? spelling.step : spelling.step - 6) / 7;
    xml.writeStartElement(QStringLiteral("pitch"));
    xml.writeTextElement(
        QStringLiteral("step"),
        QString(QLatin1Char(LETTERS[static_cast<size_t>(((spelling.step % 7) + 7) % 7)])));
    // A natural writes no alter element.
    if (spelling.alter != 0)
        xml.writeTextElement(QStringLiteral("alter"), QString::number(spelling.alter));
    xml.writeTextElement(QStringLiteral("octave"), QString::number(octave));
    xml.writeEndElement();
}

// An empty element with only a type attribute, as tie, tied, wedge, pedal and fermata are written.
void typedElement(QXmlStreamWriter& xml, const char* name, const char* type)
{
    xml.writeEmptyElement(QString::fromLatin1(name));
    xml.writeAttribute(QStringLiteral("type"), QString::fromLatin1(type));
}

// Writes one note element per pitch of the value's event, or a single rest. Every note after the
// first carries chord so it sounds with the first. tieStop comes from the previous value of the
// same voice, tieStart from this one.
void writeNotes(QXmlStreamWriter& xml, const WrittenValue& value, bool tieStop, int voice,
                int staff, bool hidden, bool fermata = false)
{
    const VoiceEvent& event = *value.event;
    // A rest still writes one element.
    const qsizetype count =
        event.pitches.empty() ? 1 : static_cast<qsizetype>(event.pitches.size());
    const bool tieStart = value.tie;
    for (qsizetype i = 0; i < count; ++i)
    {
        xml.writeStartElement(QStringLiteral("note"));
        // Rests of the second and later voices are only spacers and are kept out of print; they
        // still take up their duration.
        if (event.pitches.empty() && hidden)
            xml.writeAttribute(QStringLiteral("print-object"), QStringLiteral("no"));
        if (i > 0)
            xml.writeEmptyElement(QStringLiteral("chord"));
        if (event.pitches.empty())
            xml.writeEmptyElement(QStringLiteral("rest"));
        else
            writePitch(xml, event.pitches[static_cast<size_t>(i)]);
        // Ticks to divisions at 40 a division: a dotted quarter of 1440 ticks is 36.
        xml.writeTextElement(QStringLiteral("duration"),
                             QString::number(value.ticks / TICKS_PER_DIVISION));
        // tie carries the sound of a tie and tied below draws it; each value writes both.
        if (tieStop)
            typedElement(xml, "tie", "stop");
        if (tieStart)
            typedElement(xml, "tie", "start");
        xml.writeTextElement(QStringLiteral("voice"), QString::number(voice));
        xml.writeTextElement(QStringLiteral("type"), QString::fromLatin1(typeOf(value.plainTicks)));
        if (value.dotted)
            xml.writeEmptyElement(QStringLiteral("dot"));
        // Every tuplet here is a triplet: three in the time of two.
        if (value.tuplet >= 0)
        {
            xml.writeStartElement(QStringLiteral("time-modification"));
            xml.writeTextElement(QStringLiteral("actual-notes"), QStringLiteral("3"));
            xml.writeTextElement(QStringLiteral("normal-notes"), QStringLiteral("2"));
            xml.writeEndElement();
        }
        xml.writeTextElement(QStringLiteral("staff"), QString::number(staff));
        // The arpeggio sign goes only on the first value of a rolled chord of two or more pitches,
        // not on its tied continuations.
        const bool arpeggio = event.rolled && count > 1 && value.first;
        // A fermata over the right hand's chord, under the left hand's: one for the chord.
        const bool held = fermata && i == 0;
        if (tieStart || tieStop || arpeggio || held)
        {
            xml.writeStartElement(QStringLiteral("notations"));
            if (tieStop)
                typedElement(xml, "tied", "stop");
            if (tieStart)
                typedElement(xml, "tied", "start");
            if (arpeggio)
                xml.writeEmptyElement(QStringLiteral("arpeggiate"));
            if (held)
                typedElement(xml, "fermata", staff == 1 ? "upright" : "inverted");
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
}

// Maps a chord symbol's quality to a MusicXML kind; a quality missing from the table is written as
// major, like the empty quality.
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

// Root, kind and an optional bass written as one harmony, always attached to staff 1 so the names
// sit above the music.
void writeHarmony(QXmlStreamWriter& xml, const ChordSymbol& chord)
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
    xml.writeTextElement(QStringLiteral("staff"), QStringLiteral("1"));
    xml.writeEndElement();
}

// Wraps whatever `type` writes in direction and direction-type, with a placement and a staff (the
// upper staff unless given).
void writeDirection(QXmlStreamWriter& xml, const std::function<void()>& type, const char* placement,
                    int staff = 1)
{
    xml.writeStartElement(QStringLiteral("direction"));
    xml.writeAttribute(QStringLiteral("placement"), QString::fromLatin1(placement));
    xml.writeStartElement(QStringLiteral("direction-type"));
    type();
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("staff"), QString::number(staff));
    xml.writeEndElement();
}

void writeWedge(QXmlStreamWriter& xml, const char* type)
{
    // Hairpins are written below the upper staff, between the two staves.
    writeDirection(
        xml, [&] { typedElement(xml, "wedge", type); }, "below");
}

// A performance mark as a direction; a fermata is the notes' own.
void writePerformanceMark(QXmlStreamWriter& xml, const PerformanceMark& mark, bool& wedgeOpen)
{
    using Kind = PerformanceMark::Kind;
    // Pedal marks go below the lower staff, with line="yes" asking for a bracket line rather than
    // pedal signs.
    const auto pedal = [&](const char* type)
    {
        writeDirection(
            xml,
            [&]
            {
                typedElement(xml, "pedal", type);
                xml.writeAttribute(QStringLiteral("line"), QStringLiteral("yes"));
            },
            "below", 2);
    };
    switch (mark.kind)
    {
    case Kind::PedalDown:
        pedal("start");
        break;
    case Kind::PedalChange:
        pedal("change");
        break;
    case Kind::PedalUp:
        pedal("stop");
        break;
    case Kind::Crescendo:
    case Kind::Diminuendo:
    case Kind::HairpinEnd:
        // Any new hairpin or hairpin end first stops an open one. Crescendo then Diminuendo writes
        // stop then diminuendo, and HairpinEnd writes only the stop and leaves wedgeOpen false.
        // wedgeOpen is the caller's, so this holds across measures.
        if (wedgeOpen)
            writeWedge(xml, "stop");
        wedgeOpen = mark.kind != Kind::HairpinEnd;
        if (wedgeOpen)
            writeWedge(xml, mark.kind == Kind::Crescendo ? "crescendo" : "diminuendo");
        break;
    case Kind::Ritardando:
        writeDirection(
            xml,
            [&]
            {
                xml.writeStartElement(QStringLiteral("words"));
                xml.writeAttribute(QStringLiteral("font-style"), QStringLiteral("italic"));
                xml.writeCharacters(QStringLiteral("rit."));
                xml.writeEndElement();
            },
            "above");
        break;
    // Written by writeNotes on the chord itself.
    case Kind::Fermata:
        break;
    }
}

// The score's only attributes, written in measure 1: key from the sheet's fifths with mode always
// major, its meter, two staves, treble clef on staff 1 and bass clef on staff 2.
void writeAttributes(QXmlStreamWriter& xml, const Sheet& sheet)
{
    xml.writeStartElement(QStringLiteral("attributes"));
    xml.writeTextElement(QStringLiteral("divisions"), QString::number(DIVISIONS));
    xml.writeStartElement(QStringLiteral("key"));
    xml.writeTextElement(QStringLiteral("fifths"), QString::number(sheet.fifths));
    xml.writeTextElement(QStringLiteral("mode"), QStringLiteral("major"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("time"));
    xml.writeTextElement(QStringLiteral("beats"), QString::number(sheet.meter.numerator));
    xml.writeTextElement(QStringLiteral("beat-type"), QString::number(sheet.meter.denominator));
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
// Moves the writing position of a measure from `from` to `to` (ticks).
void moveTo(QXmlStreamWriter& xml, int from, int to)
{
    // Equal positions write nothing. Going back writes backup, going ahead forward, each in
    // divisions: from 960 ticks to 0 is a backup of 24.
    if (to == from)
        return;
    xml.writeStartElement(to < from ? QStringLiteral("backup") : QStringLiteral("forward"));
    xml.writeTextElement(QStringLiteral("duration"),
                         QString::number(std::abs(to - from) / TICKS_PER_DIVISION));
    xml.writeEndElement();
}
} // namespace

QByteArray musicXmlScore(const Sheet& sheet, const QString& title, const QString& subtitle)
{
    // The half-bars' notes with onsets made relative to the start of their half-bar, for voicesOf;
    // a note that starts past the last half-bar is dropped.
    const int halfBarTicks = sheet.halfBarTicks;
    std::vector<std::array<std::vector<WrittenNote>, 2>> byHalf(sheet.halfBars.size());
    for (const WrittenNote& note : sheet.notes)
    {
        const auto half = static_cast<size_t>(note.onset / halfBarTicks);
        if (half >= byHalf.size())
            continue;
        WrittenNote relative = note;
        relative.onset -= static_cast<int>(half) * halfBarTicks;
        byHalf[half][static_cast<size_t>(note.staff)].push_back(relative);
    }
    // Every voice's values, with its staff and its number in the part; a measure takes
    // those that start in it.
    struct Placed
    {
        WrittenValue value;
        bool tieStop;
        int voice;
        int staff;
        bool hidden;
    };
    const int bar = sheet.meter.barTicks();
    // Ceiling of the piece's end over the bar, and at least one measure: a 3840-tick bar and an
    // end at 8000 give 3 measures.
    const int measures = std::max(1, (sheet.endTicks() + bar - 1) / bar);
    std::vector<std::vector<Placed>> inMeasure(static_cast<size_t>(measures));
    // Each written value points at an event in these vectors, so they have to outlive the writing
    // below.
    std::vector<std::vector<std::vector<VoiceEvent>>> voices; // kept for the values' events
    voices.reserve(2 * sheet.halfBars.size() + 2);
    for (size_t h = 0; h < sheet.halfBars.size(); ++h)
        for (size_t staff = 0; staff < 2; ++staff)
        {
            voices.push_back(voicesOf(byHalf[h][staff], halfBarTicks));
            const auto& halfVoices = voices.back();
            for (size_t v = 0; v < halfVoices.size(); ++v)
            {
                bool tieStop = false;
                for (const WrittenValue& value :
                     voiceValues(halfVoices[v], static_cast<int>(h) * halfBarTicks,
                                 sheet.halfBars[h], v > 0, sheet.meter))
                {
                    // Each value goes to the measure where it starts. The voice number is 1 to 4
                    // on the upper staff and 5 to 8 on the lower; a fifth or later voice shares
                    // number 4 or 8.
                    inMeasure[static_cast<size_t>(value.at / bar)].push_back(
                        {value, tieStop, static_cast<int>(staff * 4 + std::min<size_t>(v, 3) + 1),
                         static_cast<int>(staff + 1), v > 0});
                    // tieStop is reset for each voice and half-bar, and set from the previous
                    // value's tie within it.
                    tieStop = value.tie;
                }
            }
        }
    // The last bar filled with rests.
    const VoiceEvent silence;
    for (size_t staff = 0; staff < 2; ++staff)
    {
        WrittenHalfBar none;
        // One rest from the piece's end to the end of the last measure: with 3 bars of 3840 and an
        // end at 8000 it is 3520 ticks. When the piece fills its last bar, end is 0 and nothing is
        // added.
        const std::vector<VoiceEvent> rest = {{0, measures * bar - sheet.endTicks(), {}}};
        if (rest[0].end > 0)
            for (WrittenValue value : voiceValues(rest, sheet.endTicks(), none, false, sheet.meter))
            {
                value.event = &silence;
                inMeasure.back().push_back({value, false, static_cast<int>(staff * 4 + 1),
                                            static_cast<int>(staff + 1), false});
            }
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

    // Quarters per minute from microseconds per quarter, with a zero tempo taken as 1. A compound
    // meter counts its dotted beats instead: 500000 microseconds gives 120 quarters, and with a
    // 1440-tick beat 120 × 960 / 1440 = 80.
    const double quarters = 60e6 / std::max(sheet.microsPerQuarter, 1);
    const bool dotted = sheet.meter.compound();
    const int perMinute = static_cast<int>(
        std::lround(dotted ? quarters * BEAT / sheet.meter.beatTicks() : quarters));
    // Chord symbols keyed by their tick in the piece (half-bar start plus where it is shown);
    // where two fall on one tick only the first is written.
    std::map<int, std::vector<const WrittenHalfBar*>> chordsAt;
    for (size_t h = 0; h < sheet.halfBars.size(); ++h)
        if (sheet.halfBars[h].shownChord)
            chordsAt[static_cast<int>(h) * halfBarTicks + sheet.halfBars[h].shownAt].push_back(
                &sheet.halfBars[h]);
    // The fermata: over the right hand's highest voice that strikes the last chord, under
    // the left hand's lowest.
    int fermataAt = -1;
    // Only the last fermata mark counts.
    for (const PerformanceMark& mark : sheet.performance)
        if (mark.kind == PerformanceMark::Kind::Fermata)
            fermataAt = mark.at;
    // On the upper staff the lowest voice number, the voice with the highest notes, takes the
    // fermata. On the lower staff the highest number does. Only voices that strike pitches exactly
    // at the fermata's tick count.
    std::set<std::pair<int, int>> fermataVoices; // staff, voice
    if (fermataAt >= 0 && fermataAt / bar < measures)
        for (int staff = 1; staff <= 2; ++staff)
        {
            std::optional<int> chosen;
            for (const Placed& placed : inMeasure[static_cast<size_t>(fermataAt / bar)])
                if (placed.staff == staff && placed.value.at == fermataAt &&
                    placed.value.event != nullptr && !placed.value.event->pitches.empty())
                    chosen = !chosen      ? placed.voice
                             : staff == 1 ? std::min(*chosen, placed.voice)
                                          : std::max(*chosen, placed.voice);
            if (chosen)
                fermataVoices.insert({staff, *chosen});
        }
    // Two separate hairpin states, one for the sheet's dynamics and one for the performance marks,
    // each carried across measures.
    bool writtenWedge = false;
    bool performanceWedge = false;
    for (int m = 0; m < measures; ++m)
    {
        const int measureStart = m * bar;
        xml.writeStartElement(QStringLiteral("measure"));
        xml.writeAttribute(QStringLiteral("number"), QString::number(m + 1));
        if (m == 0)
        {
            writeAttributes(xml, sheet);
            writeDirection(
                xml,
                [&]
                {
                    xml.writeStartElement(QStringLiteral("metronome"));
                    // A dotted quarter when the compound beat is 1440 ticks, a dotted eighth for
                    // any other compound beat, a plain quarter for simple meter.
                    xml.writeTextElement(QStringLiteral("beat-unit"),
                                         dotted && sheet.meter.beatTicks() == 1440
                                             ? QStringLiteral("quarter")
                                         : dotted ? QStringLiteral("eighth")
                                                  : QStringLiteral("quarter"));
                    if (dotted)
                        xml.writeEmptyElement(QStringLiteral("beat-unit-dot"));
                    xml.writeTextElement(QStringLiteral("per-minute"), QString::number(perMinute));
                    xml.writeEndElement();
                },
                "above");
        }
        // Chord symbols and dynamics, each where it falls.
        int position = measureStart;
        for (auto chord = chordsAt.lower_bound(measureStart);
             chord != chordsAt.end() && chord->first < measureStart + bar; ++chord)
        {
            moveTo(xml, position - measureStart, chord->first - measureStart);
            position = chord->first;
            writeHarmony(xml, *chord->second.front()->shownChord);
        }
        // A hairpin of the sheet's own leads to the next level, where it stops.
        for (const DynamicMark& mark : sheet.dynamics)
            if (mark.at >= measureStart && mark.at < measureStart + bar)
            {
                moveTo(xml, position - measureStart, mark.at - measureStart);
                position = mark.at;
                if (writtenWedge)
                    writeWedge(xml, "stop");
                // A "<" or ">" opens a hairpin that the next dynamic mark stops. Any other text is
                // a level written as an empty element of that name inside dynamics, so "mf"
                // becomes mf.
                writtenWedge = mark.text == "<" || mark.text == ">";
                if (writtenWedge)
                {
                    writeWedge(xml, mark.text == "<" ? "crescendo" : "diminuendo");
                    continue;
                }
                writeDirection(
                    xml,
                    [&]
                    {
                        xml.writeStartElement(QStringLiteral("dynamics"));
                        xml.writeEmptyElement(QString::fromStdString(mark.text));
                        xml.writeEndElement();
                    },
                    "below");
            }
        for (const PerformanceMark& mark : sheet.performance)
            if (mark.at >= measureStart && mark.at < measureStart + bar)
            {
                moveTo(xml, position - measureStart, mark.at - measureStart);
                position = mark.at;
                writePerformanceMark(xml, mark, performanceWedge);
            }
        // Notes come after all directions, each value moving from the end of the last. A voice
        // that starts where an earlier voice began backs up: after voice 1 fills 0 to 1920, voice
        // 2 at 0 backs up 48 divisions.
        for (const Placed& placed : inMeasure[static_cast<size_t>(m)])
        {
            moveTo(xml, position - measureStart, placed.value.at - measureStart);
            writeNotes(xml, placed.value, placed.tieStop, placed.voice, placed.staff, placed.hidden,
                       fermataVoices.contains({placed.staff, placed.voice}) &&
                           placed.value.at == fermataAt);
            position = placed.value.at + placed.value.ticks;
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
