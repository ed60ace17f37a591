/*
 * Reads label text into the chords of a half-bar's two beats and its texture letter, and judges a
 * chord's function in a key. readPart first matches the whole suffix against the labeller's chord
 * names, giving the same chord on both beats, and otherwise reads the built-in piece's letters and
 * marks, recursing once for a second root. labelMeaning splits a "to" label into two such reads.
 * The tonic and dominant tests only read the flags a LabelChord carries, so sevenths and sixths
 * never change their answer.
 */
#include "label_meaning.h"

#include <array>
#include <utility>

namespace
{
constexpr std::array<int, 7> LETTER_PITCH_CLASSES = {9, 11, 0, 2, 4, 5, 7}; // A..G

bool isRootLetter(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('G');
}

// The labeller's chord suffixes, with the chord each makes of its root.
struct Suffix
{
    const char* text;
    bool minor;
    bool diminished;
    bool suspended;
};
constexpr std::array<Suffix, 10> CHORD_SUFFIXES = {{{"", false, false, false},
                                                    {"m", true, false, false},
                                                    {"7", false, false, false},
                                                    {"maj7", false, false, false},
                                                    {"m7", true, false, false},
                                                    {"dim", true, true, false},
                                                    {"m7b5", true, true, false},
                                                    {"dim7", true, true, false},
                                                    {"aug", false, false, false},
                                                    {"sus4", false, false, true}}};

bool isTextureLetter(QChar c)
{
    return QStringView(u"phvtu").contains(c);
}

// Reads one chord name and what follows it from `text`, which starts with a root letter.
std::optional<LabelMeaning> readPart(QStringView text)
{
    if (text.isEmpty() || !isRootLetter(text[0]))
        return std::nullopt;
    // The root letter indexes the table from 'A', so 'C' (index 2) gives 0.
    int root = LETTER_PITCH_CLASSES[static_cast<size_t>(text[0].unicode() - 'A')];
    qsizetype at = 1;
    // A flat adds 11 so the modulo below stays non-negative: "Cb" gives 11, B.
    if (at < text.size() && text[at] == QLatin1Char('#'))
        root += 1, ++at;
    else if (at < text.size() && text[at] == QLatin1Char('b'))
        root += 11, ++at;
    root %= 12;
    const QStringView rest = text.mid(at);
    for (const Suffix& suffix : CHORD_SUFFIXES)
        if (rest == QLatin1String(suffix.text))
        {
            const LabelChord chord{root, suffix.minor, suffix.diminished, suffix.suspended};
            return LabelMeaning{chord, chord, QChar()};
        }

    LabelMeaning meaning;
    meaning.first.root = root;
    qsizetype i = 0;
    // An 'm' right after the root is copied into both beats at the next step; a later 'm' makes
    // only beat two minor ("Fhm").
    if (i < rest.size() && rest[i] == QLatin1Char('m'))
        meaning.first.minor = true, ++i;
    meaning.last = meaning.first;
    for (; i < rest.size(); ++i)
    {
        const QChar c = rest[i];
        if (isTextureLetter(c))
            meaning.texture = c;
        else if (c == QLatin1Char('x') || c == QLatin1Char('7') || c == QLatin1Char('z'))
            continue;
        else if (c == QLatin1Char('s'))
            meaning.first.suspended = true;
        else if (c == QLatin1Char('m'))
            meaning.last.minor = true;
        else if (isRootLetter(c))
        {
            // The rest of the text is read as beat two's chord, and its texture, when it has one,
            // replaces any read so far.
            const std::optional<LabelMeaning> second = readPart(rest.mid(i));
            if (!second)
                return std::nullopt;
            meaning.last = second->first;
            if (!second->texture.isNull())
                meaning.texture = second->texture;
            break;
        }
        else
            return std::nullopt;
    }
    return meaning;
}
} // namespace

std::optional<LabelMeaning> labelMeaning(const QString& label)
{
    // Only a "to" after at least one character splits the label; "CtoF" takes beat one from "C"
    // and beat two from "F".
    const qsizetype to = label.indexOf(QLatin1String("to"));
    if (to > 0)
    {
        const std::optional<LabelMeaning> before = readPart(QStringView(label).left(to));
        const std::optional<LabelMeaning> after = readPart(QStringView(label).mid(to + 2));
        if (!before || !after)
            return std::nullopt;
        return LabelMeaning{before->first, after->last,
                            after->texture.isNull() ? before->texture : after->texture};
    }
    return readPart(label);
}

bool isTonicChord(const LabelChord& chord, FormKey key)
{
    // The seventh suffixes set no flag, so "G7" passes as tonic in G major.
    return chord.root == key.tonic && chord.minor == key.minor && !chord.diminished &&
           !chord.suspended;
}

bool isDominantChord(const LabelChord& chord, FormKey key)
{
    // In C, G or G7 counts (root 7, not minor), Bdim or Bm7b5 counts (root 11, diminished), Bm
    // does not.
    if (chord.suspended)
        return false;
    if (chord.root == (key.tonic + 7) % 12)
        return !chord.minor;
    return chord.root == (key.tonic + 11) % 12 && (chord.diminished || !chord.minor);
}
