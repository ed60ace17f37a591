#include "sheet_notation.h"

#include "corpus/segment_table.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr std::array<int, 7> LETTER_PITCH = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<char, 7> LETTER_NAME = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};

// For transpositions -4..+7: the letters the tonic moves by, and the key's fifths.
constexpr std::array<int, 12> TRANSPOSED_LETTERS = {-2, -2, -1, -1, 0, 1, 1, 2, 2, 3, 3, 4};
constexpr std::array<int, 12> TRANSPOSED_FIFTHS = {-4, 3, -2, 5, 0, -5, 2, -3, 4, -1, 6, 1};

// Tolerance, in ticks, for a performed length that stops a little short of the written one.
constexpr double SHORT_RELEASE = 20;

int floorDiv(int a, int b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

int naturalPitch(int step)
{
    return 12 * (floorDiv(step, 7) + 1) +
           LETTER_PITCH[static_cast<size_t>(step - 7 * floorDiv(step, 7))];
}

// The spelling of `pitch` on a given letter (0..6), in the octave that keeps the alteration
// smallest.
Spelling onLetter(int pitch, int letter)
{
    Spelling best{letter, 99};
    for (int octave = -2; octave <= 10; ++octave)
    {
        const int step = octave * 7 + letter;
        const int alter = pitch - naturalPitch(step);
        if (std::abs(alter) < std::abs(best.alter))
            best = {step, alter};
    }
    return best;
}

// Major-key tonic of a key signature, as a spelling in octave 4.
Spelling tonicOf(int fifths)
{
    const int pitchClass = ((7 * fifths) % 12 + 12) % 12;
    // Each fifth up moves the letter by four.
    const int letter = ((4 * fifths) % 7 + 7) % 7;
    return onLetter(60 + pitchClass, letter);
}

// The key's own spelling of a pitch class: its scale letter when diatonic, else the
// sharp or flat the signature leans to.
Spelling inKey(int pitch, int fifths)
{
    const Spelling tonic = tonicOf(fifths);
    const int tonicClass = ((spelledPitch(tonic) % 12) + 12) % 12;
    constexpr std::array<int, 7> MAJOR = {0, 2, 4, 5, 7, 9, 11};
    const int degreeClass = ((pitch - tonicClass) % 12 + 12) % 12;
    for (int degree = 0; degree < 7; ++degree)
        if (MAJOR[static_cast<size_t>(degree)] == degreeClass)
            return onLetter(pitch, (tonic.step + degree) % 7);
    // A chromatic tone lies between two scale tones: below the upper one as a flat, above
    // the lower one as a sharp.
    for (int degree = 0; degree < 7; ++degree)
        if (MAJOR[static_cast<size_t>(degree)] == degreeClass - 1)
        {
            const int letter = (tonic.step + degree + (fifths >= 0 ? 0 : 1)) % 7;
            return onLetter(pitch, letter);
        }
    return onLetter(pitch, 0);
}

struct Quality
{
    const char* name;
    std::vector<std::pair<int, int>> tones; // (semitones, letters) above the root
};

const std::vector<Quality>& qualities()
{
    static const std::vector<Quality> table = {
        {"", {{0, 0}, {4, 2}, {7, 4}}},
        {"m", {{0, 0}, {3, 2}, {7, 4}}},
        {"7", {{0, 0}, {4, 2}, {7, 4}, {10, 6}}},
        {"maj7", {{0, 0}, {4, 2}, {7, 4}, {11, 6}}},
        {"m7", {{0, 0}, {3, 2}, {7, 4}, {10, 6}}},
        {"m6", {{0, 0}, {3, 2}, {7, 4}, {9, 5}}},
        {"dim", {{0, 0}, {3, 2}, {6, 4}}},
        {"dim7", {{0, 0}, {3, 2}, {6, 4}, {9, 6}}},
        {"m7b5", {{0, 0}, {3, 2}, {6, 4}, {10, 6}}},
        {"aug", {{0, 0}, {4, 2}, {8, 4}}},
        {"sus4", {{0, 0}, {5, 3}, {7, 4}}},
    };
    return table;
}

const Quality* qualityNamed(const std::string& name)
{
    for (const Quality& quality : qualities())
        if (name == quality.name)
            return &quality;
    return nullptr;
}

// "C", "G#dim7", "Bm7b5", "C/G": a root letter, an optional '#' or 'b', a quality, an
// optional bass.
std::optional<ChordSymbol> parseChord(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([A-G])([#b]?)(m7b5|maj7|dim7|dim|aug|sus4|m7|m6|m|7|)(?:/([A-G])([#b]?))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto spell = [](const QString& letterText, const QString& accidental)
    {
        const int letter = static_cast<int>(
            std::find(LETTER_NAME.begin(), LETTER_NAME.end(), letterText[0].toLatin1()) -
            LETTER_NAME.begin());
        const int alter = accidental == QLatin1String("#")   ? 1
                          : accidental == QLatin1String("b") ? -1
                                                             : 0;
        return Spelling{28 + letter, alter};
    };
    ChordSymbol chord{
        spell(match.captured(1), match.captured(2)), match.captured(3).toStdString(), {}};
    if (!match.captured(4).isEmpty())
        chord.bass = spell(match.captured(4), match.captured(5));
    return chord;
}

// The built-in piece's labels, by what their beats sound (a texture letter changes no
// chord).
const QHash<QString, QString>& builtInChords()
{
    static const QHash<QString, QString> table = []
    {
        const std::vector<std::pair<const char*, const char*>> groups = {
            {"C Ch Cp Cph Cpv Ct", "C"},
            {"Cx Cxh Cxv", "Cmaj7"},
            {"Cs", "Csus4 C"},
            {"CtoDm", "C Dm"},
            {"CtoF", "C F"},
            {"CA", "C A"},
            {"CG", "C/G G7"},
            {"Dm Dmp Dmph Dmpv Dmt", "Dm"},
            {"Dmxh", "Dm7"},
            {"Dmz", "Dm6"},
            {"Dp Dph", "D"},
            {"Dx", "D7"},
            {"DtoC", "D C"},
            {"DG", "D G"},
            {"E Ep", "E"},
            {"Ex Exh", "E7"},
            {"Emph", "Em"},
            {"Emxv", "Em7"},
            {"F Fp Fph Ft", "F"},
            {"Fxh", "Fmaj7"},
            {"Fmph Fmpv", "Fm"},
            {"Fmxh", "Fm7"},
            {"Fhm", "F Fm"},
            {"FD", "F D"},
            {"G Gh Gp Gph Gv Gu", "G"},
            {"Gp7 Gp7h Gx", "G7"},
            {"GtoAmv", "G Am"},
            {"Gmp Gmph", "Gm"},
            {"G#xh", "G#dim7"},
            {"A Aph", "A"},
            {"Axh", "A7"},
            {"Am Amh Amp Amph Ampv", "Am"},
            {"Amx", "Am7"},
            {"Bph Bpv Bt", "Bdim"},
            {"Bx", "Bm7b5"},
        };
        QHash<QString, QString> built;
        for (const auto& [labels, chords] : groups)
            for (const QString& label : QString::fromLatin1(labels).split(QLatin1Char(' ')))
                built.insert(label, QString::fromLatin1(chords));
        return built;
    }();
    return table;
}

ChordSymbol transposeChord(ChordSymbol chord, int semitones)
{
    chord.root = transposeSpelling(chord.root, semitones);
    chord.root.step = 28 + ((chord.root.step % 7) + 7) % 7;
    if (chord.bass)
    {
        chord.bass = transposeSpelling(*chord.bass, semitones);
        chord.bass->step = 28 + ((chord.bass->step % 7) + 7) % 7;
    }
    return chord;
}

int snapTo(double ticks, int unit)
{
    return static_cast<int>(std::lround(ticks / unit)) * unit;
}

// The written end of a note that starts at `onset` (ticks into its half-bar) and sounds
// `length` ticks: the first grid point not before its release, allowing a short release,
// never past the half-bar.
int writtenEnd(int onset, double length, const std::array<bool, 2>& triplets)
{
    const double release = onset + length - SHORT_RELEASE;
    for (int beat = 0; beat < 2; ++beat)
    {
        const int unit = triplets[static_cast<size_t>(beat)] ? BEAT / 3 : BEAT / 4;
        for (int point = beat * BEAT + unit; point <= (beat + 1) * BEAT; point += unit)
            if (point > onset && point >= release)
                return point;
    }
    return SEGMENT_TICKS;
}

// Puts the notes struck together in two hands, as a pianist shares them.
void putInHands(std::vector<WrittenNote*>& struck)
{
    std::sort(struck.begin(), struck.end(),
              [](const WrittenNote* a, const WrittenNote* b) { return a->pitch < b->pitch; });
    std::vector<int> pitches;
    for (const WrittenNote* note : struck)
        pitches.push_back(note->pitch);
    const HandSplit split = splitHands(pitches);
    for (std::size_t i = 0; i < struck.size(); ++i)
    {
        const bool left = i < split.leftCount;
        struck[i]->staff = left ? 1 : 0;
        struck[i]->rolled = left ? split.leftRolled : split.rightRolled;
    }
}

Spelling spellNote(int pitch, int transposition, const std::optional<ChordSymbol>& sourceChord,
                   int sourceFifths)
{
    const int sourcePitch = pitch - transposition;
    std::optional<Spelling> spelled;
    if (sourceChord)
        spelled = spellChordTone(*sourceChord, ((sourcePitch % 12) + 12) % 12);
    const Spelling source =
        spelled ? onLetter(sourcePitch, spelled->step % 7) : inKey(sourcePitch, sourceFifths);
    return transposeSpelling(source, transposition);
}
} // namespace

int spelledPitch(Spelling spelling)
{
    return naturalPitch(spelling.step) + spelling.alter;
}

Spelling transposeSpelling(Spelling spelling, int semitones)
{
    const int index = std::clamp(semitones, -4, 7) + 4;
    const int step = spelling.step + TRANSPOSED_LETTERS[static_cast<size_t>(index)];
    return {step, spelledPitch(spelling) + semitones - naturalPitch(step)};
}

int keyFifths(int semitones)
{
    return TRANSPOSED_FIFTHS[static_cast<size_t>(std::clamp(semitones, -4, 7) + 4)];
}

std::array<std::optional<ChordSymbol>, 2> chordsOfLabel(const QString& label)
{
    QString text = builtInChords().value(label);
    if (text.isEmpty())
    {
        text = label;
        const qsizetype to = label.indexOf(QLatin1String("to"));
        if (to > 0)
            text = label.left(to) + QLatin1Char(' ') + label.mid(to + 2);
    }
    const QStringList names = text.split(QLatin1Char(' '));
    std::array<std::optional<ChordSymbol>, 2> chords;
    chords[0] = parseChord(names[0]);
    chords[1] = names.size() > 1 ? parseChord(names[1]) : chords[0];
    return chords;
}

std::string chordText(const ChordSymbol& chord)
{
    const auto name = [](Spelling spelling)
    {
        std::string text(1, LETTER_NAME[static_cast<size_t>(((spelling.step % 7) + 7) % 7)]);
        text += spelling.alter > 0 ? std::string(static_cast<size_t>(spelling.alter), '#')
                                   : std::string(static_cast<size_t>(-spelling.alter), 'b');
        return text;
    };
    std::string text = name(chord.root);
    text += chord.quality;
    if (chord.bass)
    {
        text += '/';
        text += name(*chord.bass);
    }
    return text;
}

std::optional<Spelling> spellChordTone(const ChordSymbol& chord, int pitchClass)
{
    const Quality* quality = qualityNamed(chord.quality);
    if (quality == nullptr)
        return std::nullopt;
    const int rootPitch = spelledPitch(chord.root);
    for (const auto& [semitones, letters] : quality->tones)
        if ((rootPitch + semitones) % 12 == pitchClass)
            return onLetter(60 + pitchClass, (chord.root.step + letters) % 7);
    return std::nullopt;
}

std::string dynamicFor(double meanVelocity)
{
    if (meanVelocity < 40)
        return "pp";
    if (meanVelocity < 52)
        return "p";
    if (meanVelocity < 64)
        return "mp";
    if (meanVelocity < 78)
        return "mf";
    if (meanVelocity < 94)
        return "f";
    return "ff";
}

Sheet writeSheet(const RunGrid& grid, int sourceFifths)
{
    Sheet sheet;
    const int t = grid.transposition;
    sheet.fifths = sourceFifths + keyFifths(t);
    sheet.tonic = transposeSpelling(tonicOf(sourceFifths), t);
    sheet.microsPerQuarter = grid.microsPerQuarter;

    std::vector<std::vector<const GridNote*>> bySegment(grid.segments.size());
    for (const GridNote& note : grid.notes)
        bySegment[static_cast<size_t>(note.segment)].push_back(&note);

    std::string lastDynamic;
    for (size_t s = 0; s < grid.segments.size(); ++s)
    {
        const GridSegment& segment = grid.segments[s];
        WrittenHalfBar half;
        half.label = segment.label.toStdString();
        const auto sourceChords = chordsOfLabel(segment.label);
        for (size_t beat = 0; beat < 2; ++beat)
            if (sourceChords[beat])
                half.chords[beat] = transposeChord(*sourceChords[beat], t);

        double velocitySum = 0;
        for (const GridNote* note : bySegment[s])
        {
            velocitySum += note->velocity;
            const double offset = note->onset - segment.start;
            const double inBeat = std::fmod(offset, BEAT);
            const auto beat =
                static_cast<size_t>(std::clamp(static_cast<int>(offset / BEAT), 0, 1));
            if (std::abs(inBeat - BEAT / 3.0) < SHORT_RELEASE ||
                std::abs(inBeat - 2 * BEAT / 3.0) < SHORT_RELEASE)
                half.tripletBeats[beat] = true;
        }
        if (!bySegment[s].empty())
        {
            const std::string dynamic =
                dynamicFor(velocitySum / static_cast<double>(bySegment[s].size()));
            if (dynamic != lastDynamic)
                half.dynamic = dynamic;
            lastDynamic = dynamic;
        }

        std::vector<WrittenNote> written;
        for (const GridNote* note : bySegment[s])
        {
            const double offset = note->onset - segment.start;
            const int beat = std::clamp(static_cast<int>(offset / BEAT), 0, 1);
            const int unit = half.tripletBeats[static_cast<size_t>(beat)] ? BEAT / 3 : BEAT / 4;
            const int onset = std::clamp(beat * BEAT + snapTo(offset - beat * BEAT, unit), 0,
                                         SEGMENT_TICKS - unit);
            const int end = writtenEnd(onset, note->duration, half.tripletBeats);
            const auto& chord = sourceChords[static_cast<size_t>(onset / BEAT)];
            written.push_back({onset, end - onset, note->pitch,
                               spellNote(note->pitch, t, chord, sourceFifths), note->velocity, 0});
        }
        // One key sounds once at a time: a note struck again cuts the earlier one short,
        // and a second strike at the same moment is dropped.
        std::sort(written.begin(), written.end(),
                  [](const WrittenNote& a, const WrittenNote& b)
                  {
                      return a.pitch != b.pitch   ? a.pitch < b.pitch
                             : a.onset != b.onset ? a.onset < b.onset
                                                  : a.duration > b.duration;
                  });
        std::vector<WrittenNote> kept;
        for (const WrittenNote& note : written)
        {
            if (!kept.empty() && kept.back().pitch == note.pitch)
            {
                if (kept.back().onset == note.onset)
                    continue;
                kept.back().duration =
                    std::min(kept.back().duration, note.onset - kept.back().onset);
            }
            kept.push_back(note);
        }
        std::map<int, std::vector<WrittenNote*>> struckAt;
        for (WrittenNote& note : kept)
            struckAt[note.onset].push_back(&note);
        for (auto& [onset, struck] : struckAt)
            putInHands(struck);
        for (WrittenNote& note : kept)
        {
            note.onset += segment.start;
            sheet.notes.push_back(note);
        }
        sheet.halfBars.push_back(half);
    }
    std::stable_sort(sheet.notes.begin(), sheet.notes.end(),
                     [](const WrittenNote& a, const WrittenNote& b)
                     { return a.onset != b.onset ? a.onset < b.onset : a.pitch < b.pitch; });
    return sheet;
}
