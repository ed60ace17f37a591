#include "sheet_notation.h"

#include "corpus/segment_table.h"
#include "run/own_piece.h"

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

// A key change of `semitones` that moves the letters by `letters`.
struct Move
{
    int semitones = 0;
    int letters = 0;
};

Spelling moved(Spelling spelling, Move move)
{
    const int step = spelling.step + move.letters;
    return {step, spelledPitch(spelling) + move.semitones - naturalPitch(step)};
}

// The letters a move of `semitones` from the key of `fromFifths` to that of `toFifths` takes:
// from tonic letter to tonic letter, the way the semitones go.
Move keyMove(int semitones, int fromFifths, int toFifths)
{
    const int letters = ((tonicOf(toFifths).step - tonicOf(fromFifths).step) % 7 + 7) % 7;
    Move move{semitones, letters};
    for (int octaves = -12; octaves <= 12; ++octaves)
    {
        const int candidate = letters + 7 * octaves;
        if (std::abs(12 * candidate - 7 * semitones) < std::abs(12 * move.letters - 7 * semitones))
            move.letters = candidate;
    }
    return move;
}

Spelling writable(Spelling spelling, int fifths);

ChordSymbol transposeChord(ChordSymbol chord, Move move, int fifths)
{
    chord.root = writable(moved(chord.root, move), fifths);
    chord.root.step = 28 + ((chord.root.step % 7) + 7) % 7;
    if (chord.bass)
    {
        chord.bass = writable(moved(*chord.bass, move), fifths);
        chord.bass->step = 28 + ((chord.bass->step % 7) + 7) % 7;
    }
    return chord;
}

int snapTo(double ticks, int unit)
{
    return static_cast<int>(std::lround(ticks / unit)) * unit;
}

// The spelling no staff can write (three sharps or flats, which a key far from the piece's
// own can give) taken again as the written key spells the pitch.
Spelling writable(Spelling spelling, int fifths)
{
    if (std::abs(spelling.alter) <= 2)
        return spelling;
    const int pitch = spelledPitch(spelling);
    return inKey(pitch, fifths);
}

Spelling spellNote(int pitch, Move move, const std::optional<ChordSymbol>& sourceChord,
                   int sourceFifths, int fifths)
{
    const int sourcePitch = pitch - move.semitones;
    std::optional<Spelling> spelled;
    if (sourceChord)
        spelled = spellChordTone(*sourceChord, ((sourcePitch % 12) + 12) % 12);
    const Spelling source =
        spelled ? onLetter(sourcePitch, spelled->step % 7) : inKey(sourcePitch, sourceFifths);
    return writable(moved(source, move), fifths);
}

// Where the notes of a half-bar part between the hands: at the widest gap between
// middle-range notes when it is a fourth or more, below middle C otherwise; all to one
// hand, by register, when they lie within a tenth and no gap parts them.
int splitPitchOf(const std::vector<WrittenNote>& notes)
{
    std::vector<int> pitches;
    for (const WrittenNote& note : notes)
        pitches.push_back(note.pitch);
    std::sort(pitches.begin(), pitches.end());
    pitches.erase(std::unique(pitches.begin(), pitches.end()), pitches.end());
    if (pitches.empty())
        return MIDDLE_C;
    constexpr int LOWEST_SPLIT = 48;  // C3
    constexpr int HIGHEST_SPLIT = 76; // E5
    constexpr int PARTING_GAP = 5;    // a fourth
    int widest = 0;
    int split = MIDDLE_C;
    for (std::size_t i = 1; i < pitches.size(); ++i)
    {
        const int gap = pitches[i] - pitches[i - 1];
        const int middle = pitches[i - 1] + gap / 2 + 1;
        if (gap >= PARTING_GAP && gap > widest && middle >= LOWEST_SPLIT && middle <= HIGHEST_SPLIT)
        {
            widest = gap;
            split = pitches[i];
        }
    }
    if (widest > 0)
        return split;
    if (pitches.back() - pitches.front() <= HAND_SPAN)
    {
        double sum = 0;
        for (const int pitch : pitches)
            sum += pitch;
        return sum / static_cast<double>(pitches.size()) < MIDDLE_C ? 128 : 0;
    }
    return MIDDLE_C;
}

// Puts the notes of one half-bar in two hands, as a pianist shares them: by register, a
// chord wider than a tenth shared with the other hand where it is free, else without the
// fewest of its doublings that let the hands share it (removed from `notes`), else rolled. Counts
// each in `counts`.
void putInHands(std::vector<WrittenNote>& notes, HandCounts& counts)
{
    const int splitPitch = splitPitchOf(notes);
    std::map<int, std::vector<std::size_t>> struckAt;
    for (std::size_t i = 0; i < notes.size(); ++i)
        struckAt[notes[i].onset].push_back(i);
    std::vector<bool> dropped(notes.size(), false);
    for (auto& [onset, struck] : struckAt)
    {
        std::sort(struck.begin(), struck.end(),
                  [&](std::size_t a, std::size_t b) { return notes[a].pitch < notes[b].pitch; });
        std::array<std::vector<int>, 2> held;
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (!dropped[i] && notes[i].onset < onset && notes[i].onset + notes[i].duration > onset)
                held[static_cast<std::size_t>(notes[i].staff)].push_back(notes[i].pitch);
        const auto pitchesOf = [&](const std::vector<std::size_t>& indices)
        {
            std::vector<int> pitches;
            for (const std::size_t i : indices)
                pitches.push_back(notes[i].pitch);
            return pitches;
        };
        const auto place = [&](const std::vector<std::size_t>& indices, const HandSplit& split)
        {
            for (std::size_t k = 0; k < indices.size(); ++k)
            {
                WrittenNote& note = notes[indices[k]];
                const bool left = k < split.leftCount;
                note.staff = left ? 1 : 0;
                note.rolled = left ? split.leftRolled : split.rightRolled;
            }
        };
        std::vector<int> pitches = pitchesOf(struck);
        const auto natural = static_cast<std::size_t>(
            std::lower_bound(pitches.begin(), pitches.end(), splitPitch) - pitches.begin());
        const bool naturalFits =
            (natural == 0 || pitches[natural - 1] - pitches[0] <= HAND_SPAN) &&
            (natural == pitches.size() || pitches.back() - pitches[natural] <= HAND_SPAN);
        HandSplit split = splitHands(pitches, splitPitch, held);
        if (!split.leftRolled && !split.rightRolled)
        {
            counts.split += naturalFits ? 0 : 1;
            place(struck, split);
            continue;
        }
        const std::vector<std::size_t> doublings = doublingsToDrop(pitches, splitPitch, held);
        if (!doublings.empty())
        {
            std::vector<std::size_t> thinned;
            for (std::size_t k = 0; k < struck.size(); ++k)
                if (std::find(doublings.begin(), doublings.end(), k) == doublings.end())
                    thinned.push_back(struck[k]);
            const HandSplit thinnedSplit = splitHands(pitchesOf(thinned), splitPitch, held);
            if (!thinnedSplit.leftRolled && !thinnedSplit.rightRolled)
            {
                for (const std::size_t k : doublings)
                    dropped[struck[k]] = true;
                counts.dropped += static_cast<int>(doublings.size());
                place(thinned, thinnedSplit);
                continue;
            }
        }
        ++counts.rolled;
        place(struck, split);
    }
    std::vector<WrittenNote> kept;
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (!dropped[i])
            kept.push_back(notes[i]);
    notes = std::move(kept);
}

// The written end of a note at `onset` (ticks into its half-bar) that sounds to `release`:
// the first grid point not before the release, then loosened to the half-beat where that
// makes a plainer value and meets no later strike (`nextOnset`).
int writtenEnd(int onset, double release, int nextOnset, const std::vector<bool>& triplets,
               int beat, int halfBarTicks)
{
    int end = halfBarTicks;
    for (int from = 0; from < halfBarTicks && end == halfBarTicks; from += beat)
    {
        const bool triplet = triplets.at(static_cast<std::size_t>(from / beat));
        const int unit = triplet ? beat / 3 : std::min(beat, BEAT) / 4;
        for (int point = from + unit; point <= from + beat; point += unit)
            if (point > onset && point >= release)
            {
                end = point;
                break;
            }
    }
    const bool triplet =
        triplets.at(static_cast<std::size_t>(std::min(end - 1, halfBarTicks - 1) / beat));
    if (triplet || end - onset <= BEAT / 4)
        return end;
    const int coarse = beat == BEAT ? BEAT / 2 : std::min(beat, BEAT / 2);
    const int rounded = std::min(halfBarTicks, (end + coarse / 2) / coarse * coarse);
    if (rounded <= onset || (rounded > end && end <= nextOnset && rounded > nextOnset))
        return end;
    return rounded;
}

// The piece's dynamics as an editor marks them: a level where the loudness settles there for
// `settle` sounding half-bars in a row (a wobble of a half-bar or two is left alone), and a
// hairpin before it where the loudness climbed or fell to it half-bar by half-bar.
// `sums` and `counts` are each half-bar's velocities and notes.
std::vector<DynamicMark> markDynamics(const std::vector<double>& sums,
                                      const std::vector<int>& counts, int settle, int halfBarTicks)
{
    constexpr std::array<const char*, 6> NAMES = {"pp", "p", "mp", "mf", "f", "ff"};
    const auto index = [&](double velocity)
    {
        const std::string name = dynamicFor(velocity);
        return static_cast<int>(std::find(NAMES.begin(), NAMES.end(), name) - NAMES.begin());
    };
    std::vector<int> sounding;
    for (std::size_t h = 0; h < sums.size(); ++h)
        if (counts[h] > 0)
            sounding.push_back(static_cast<int>(h));
    const auto mean = [&](int h)
    { return sums[static_cast<std::size_t>(h)] / counts[static_cast<std::size_t>(h)]; };
    std::vector<DynamicMark> marks;
    if (sounding.empty())
        return marks;
    // The opening level: the loudness of the first half-bars together.
    double opening = 0;
    int openingNotes = 0;
    for (std::size_t k = 0; k < sounding.size() && k < static_cast<std::size_t>(settle); ++k)
    {
        opening += sums[static_cast<std::size_t>(sounding[k])];
        openingNotes += counts[static_cast<std::size_t>(sounding[k])];
    }
    int current = index(opening / openingNotes);
    marks.push_back({sounding.front() * halfBarTicks, NAMES[static_cast<std::size_t>(current)]});
    std::size_t lastMark = 0;
    for (std::size_t k = 1; k + static_cast<std::size_t>(settle) <= sounding.size(); ++k)
    {
        const int here = index(mean(sounding[k]));
        // A level holds for `settle` half-bars before the next is marked.
        if (here == current || k < lastMark + static_cast<std::size_t>(settle))
            continue;
        bool holds = true;
        for (std::size_t j = k; j < k + static_cast<std::size_t>(settle) && holds; ++j)
            holds = index(mean(sounding[j])) == here;
        if (!holds)
            continue;
        const bool louder = here > current;
        std::size_t from = k;
        while (from > lastMark + 1 && (louder ? mean(sounding[from - 1]) < mean(sounding[from])
                                              : mean(sounding[from - 1]) > mean(sounding[from])))
            --from;
        if (k - from >= 2)
            marks.push_back({sounding[from] * halfBarTicks, louder ? "<" : ">"});
        marks.push_back({sounding[k] * halfBarTicks, NAMES[static_cast<std::size_t>(here)]});
        current = here;
        lastMark = k;
    }
    return marks;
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

std::string keyName(const Sheet& sheet)
{
    Spelling tonic = sheet.tonic;
    if (sheet.minor)
        tonic = onLetter(spelledPitch(tonic) - 3, ((tonic.step - 2) % 7 + 7) % 7);
    std::string name(1, LETTER_NAME[static_cast<std::size_t>(((tonic.step % 7) + 7) % 7)]);
    for (int i = 0; i < std::abs(tonic.alter); ++i)
        name += tonic.alter > 0 ? "\u266F" : "\u266D";
    return name + (sheet.minor ? " minor" : " major");
}

std::string subtitleOf(const Sheet& sheet, std::uint32_t seed)
{
    const int bar = sheet.meter.barTicks();
    const int bars = (sheet.endTicks() + bar - 1) / bar;
    return "seed " + std::to_string(seed) + ", " + std::to_string(bars) +
           (bars == 1 ? " bar, " : " bars, ") + keyName(sheet);
}

Sheet writeSheet(const RunGrid& grid)
{
    Sheet sheet;
    const int t = grid.transposition;
    const int sourceFifths = grid.sourceKey.first;
    // A remix writes the key signature its file carries; zavizov's own piece, in C, the
    // key its transposition names.
    const int fifths = grid.remix || t < -4 || t > 7
                           ? transposedKeySignature(grid.sourceKey, t).first
                           : keyFifths(t);
    const Move move = keyMove(t, sourceFifths, fifths);
    sheet.fifths = fifths;
    sheet.tonic = tonicOf(fifths);
    sheet.minor = grid.sourceKey.second;
    sheet.microsPerQuarter = grid.microsPerQuarter;
    sheet.meter = {std::max(1, grid.meterNumerator), std::max(1, grid.meterDenominator)};
    // The run's ticks on the page's: a quarter note is BEAT.
    const double scale = static_cast<double>(BEAT) / std::max(1, grid.quarterTicks);
    sheet.halfBarTicks = std::max(1, static_cast<int>(std::lround(SEGMENT_TICKS * scale)));
    const int halfBarTicks = sheet.halfBarTicks;
    const int beat = sheet.meter.beatTicks();
    // Triplets only where the beat is a quarter and the half-bar holds whole beats.
    const bool tripletsAllowed = beat == BEAT && halfBarTicks % BEAT == 0;
    const auto beats = static_cast<std::size_t>(std::max(1, halfBarTicks / beat));
    const int fine = std::min(beat, BEAT) / 4 > 0 && halfBarTicks % (std::min(beat, BEAT) / 4) == 0
                         ? std::min(beat, BEAT) / 4
                         : 1;

    std::vector<std::vector<const GridNote*>> bySegment(grid.segments.size());
    for (const GridNote& note : grid.notes)
        bySegment[static_cast<size_t>(note.segment)].push_back(&note);

    std::vector<double> velocitySums(grid.segments.size(), 0);
    std::vector<int> velocityCounts(grid.segments.size(), 0);
    std::optional<ChordSymbol> lastShown;
    for (size_t s = 0; s < grid.segments.size(); ++s)
    {
        const GridSegment& segment = grid.segments[s];
        const int halfStart = static_cast<int>(s) * halfBarTicks;
        WrittenHalfBar half;
        half.label = segment.label.toStdString();
        half.tripletBeats.assign(beats, false);
        const auto sourceChords = chordsOfLabel(segment.label);
        for (size_t part = 0; part < 2; ++part)
            if (sourceChords[part])
                half.chords[part] = transposeChord(*sourceChords[part], move, fifths);
        // One symbol at most: the first chord, or where it repeats the last one shown, the
        // second where it comes on a beat.
        const int secondAt = halfBarTicks / 2 / beat * beat;
        if (half.chords[0] && half.chords[0] != lastShown)
            half.shownChord = half.chords[0];
        else if (half.chords[1] && half.chords[1] != lastShown && secondAt > 0)
        {
            half.shownChord = half.chords[1];
            half.shownAt = secondAt;
        }
        if (half.shownChord)
            lastShown = half.shownChord;

        for (const GridNote* note : bySegment[s])
        {
            velocitySums[s] += note->velocity;
            ++velocityCounts[s];
            if (!tripletsAllowed)
                continue;
            const double offset = (note->onset - segment.start) * scale;
            const double inBeat = std::fmod(offset, BEAT);
            const auto at = static_cast<size_t>(
                std::clamp(static_cast<int>(offset / BEAT), 0, static_cast<int>(beats) - 1));
            if (std::abs(inBeat - BEAT / 3.0) < SHORT_RELEASE ||
                std::abs(inBeat - 2 * BEAT / 3.0) < SHORT_RELEASE)
                half.tripletBeats[at] = true;
        }

        std::vector<std::pair<int, double>> placed; // onset and release, ticks into the half
        for (const GridNote* note : bySegment[s])
        {
            const double offset = (note->onset - segment.start) * scale;
            const int at =
                std::clamp(static_cast<int>(offset / beat), 0, static_cast<int>(beats) - 1);
            const int unit = half.tripletBeats[static_cast<size_t>(at)] ? beat / 3 : fine;
            const int onset =
                std::clamp(at * beat + snapTo(offset - at * beat, unit), 0, halfBarTicks - unit);
            placed.push_back({onset, offset + (note->duration - SHORT_RELEASE) * scale});
        }
        std::vector<WrittenNote> written;
        for (size_t i = 0; i < placed.size(); ++i)
        {
            const auto [onset, release] = placed[i];
            int nextOnset = halfBarTicks;
            for (const auto& [other, unused] : placed)
                if (other > onset)
                    nextOnset = std::min(nextOnset, other);
            const int end =
                writtenEnd(onset, release, nextOnset, half.tripletBeats, beat, halfBarTicks);
            const GridNote* note = bySegment[s][i];
            const auto& chord = sourceChords[onset < halfBarTicks / 2 ? 0 : 1];
            written.push_back({onset, end - onset, note->pitch,
                               spellNote(note->pitch, move, chord, sourceFifths, fifths),
                               note->velocity, 0});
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
        putInHands(kept, sheet.hands);
        for (WrittenNote& note : kept)
        {
            note.onset += halfStart;
            sheet.notes.push_back(note);
        }
        sheet.halfBars.push_back(std::move(half));
    }
    std::stable_sort(sheet.notes.begin(), sheet.notes.end(),
                     [](const WrittenNote& a, const WrittenNote& b)
                     { return a.onset != b.onset ? a.onset < b.onset : a.pitch < b.pitch; });
    std::map<std::pair<int, int>, int> struck;
    for (const WrittenNote& note : sheet.notes)
        ++struck[{note.onset, note.staff}];
    for (const auto& [where, count] : struck)
        sheet.hands.chords += count > 1 ? 1 : 0;
    // A level is marked where it holds for two bars.
    const int barHalves = std::max(1, sheet.meter.barTicks() / halfBarTicks);
    sheet.dynamics = markDynamics(velocitySums, velocityCounts, 2 * barHalves, halfBarTicks);
    return sheet;
}

void markPerformance(Sheet& sheet, const Performance& performance, int quarterTicks)
{
    using Kind = PerformanceMark::Kind;
    const double scale = static_cast<double>(BEAT) / std::max(1, quarterTicks);
    const int end = sheet.endTicks();
    const auto snapped = [&](std::int64_t tick, int unit)
    {
        const double page = static_cast<double>(tick) * scale;
        return std::clamp(static_cast<int>(std::lround(page / unit)) * unit, 0, end);
    };
    std::vector<PerformanceMark> marks;

    // The pedal: each span from press to release on the nearest eighth; a release and a press
    // that meet there are one change, a span that shrinks to nothing is left out.
    const int eighth = BEAT / 2;
    std::vector<std::pair<int, int>> spans;
    for (std::size_t i = 0; i + 1 < performance.pedal.size(); i += 2)
    {
        // Within the page: a mark needs a sixteenth after it.
        const int down = std::min(snapped(performance.pedal[i].tick, eighth), end - BEAT / 4);
        const int up = std::min(snapped(performance.pedal[i + 1].tick, eighth), end - BEAT / 4);
        if (up <= down)
            continue;
        if (!spans.empty() && down < spans.back().second)
            spans.back().second = std::max(spans.back().second, up);
        else
            spans.push_back({down, up});
    }
    for (std::size_t k = 0; k < spans.size(); ++k)
    {
        const bool joined = k > 0 && spans[k - 1].second == spans[k].first;
        marks.push_back({spans[k].first, joined ? Kind::PedalChange : Kind::PedalDown});
        if (k + 1 == spans.size() || spans[k + 1].first != spans[k].second)
            marks.push_back({spans[k].second, Kind::PedalUp});
    }

    // The last chord's written onset: the latest onset at or before the performance's.
    int last = -1;
    const double fermata = static_cast<double>(performance.fermataTick) * scale;
    for (const WrittenNote& note : sheet.notes)
        if (note.onset <= fermata + BEAT / 4.0)
            last = std::max(last, note.onset);

    // The phrase arcs, on the beat; the last closes on the last chord.
    const int beat = sheet.meter.beatTicks();
    const int close = last >= 0 ? last : end;
    for (const PerformedPhrase& phrase : performance.phrases)
    {
        const int from = snapped(phrase.start, beat);
        const int peak = std::min(snapped(phrase.peak, beat), close);
        const int to = std::min(snapped(phrase.end, beat), close);
        if (from < peak)
            marks.push_back({from, Kind::Crescendo});
        if (std::max(from, peak) < to)
            marks.push_back({std::max(from, peak), Kind::Diminuendo});
    }
    if (!performance.phrases.empty())
        marks.push_back({close, Kind::HairpinEnd});

    if (performance.ritardandoStart > 0 && performance.ritardandoStart < performance.fermataTick)
        marks.push_back({snapped(performance.ritardandoStart, beat), Kind::Ritardando});
    if (last >= 0)
        marks.push_back({last, Kind::Fermata});

    std::stable_sort(marks.begin(), marks.end(),
                     [](const PerformanceMark& a, const PerformanceMark& b)
                     { return a.at < b.at; });
    sheet.performance = std::move(marks);
    // The tempo written at the start is the one the performance breathes around: the median
    // of its beats before the final ritardando.
    std::vector<int> beats;
    for (std::size_t i = 0; i < performance.tempos.size(); ++i)
    {
        const PerformedTempo& tempo = performance.tempos[i];
        const std::int64_t until =
            std::min(i + 1 < performance.tempos.size() ? performance.tempos[i + 1].tick
                                                       : performance.ritardandoStart,
                     performance.ritardandoStart);
        for (std::int64_t t = tempo.tick; t < until; t += std::max(1, quarterTicks))
            beats.push_back(tempo.microsecondsPerQuarter);
    }
    if (!beats.empty())
    {
        std::nth_element(beats.begin(), beats.begin() + beats.size() / 2, beats.end());
        sheet.microsPerQuarter = beats[beats.size() / 2];
    }
    std::erase_if(sheet.dynamics,
                  [](const DynamicMark& mark) { return mark.text == "<" || mark.text == ">"; });
}
