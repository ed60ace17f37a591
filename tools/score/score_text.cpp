/*
 * Parses the line-based score text into a Score and names pitches. parseScore cuts the text at
 * line feeds, skips blank lines and '#' lines, and passes every other line to applyLine. applyLine
 * dispatches on the first word of the line: it sets a string or a resync number, opens a new
 * segment, or adds a note or pedal to the latest segment. The first line that fails stops parsing.
 */
#include "score/score_text.h"

#include "midi/pitch_names.h"

#include <array>
#include <charconv>

namespace
{
constexpr int maxTextBytes = 127;
constexpr int maxMidiValue = 127;

// Spaces, tabs and carriage returns separate words, so CRLF line ends and runs of blanks leave no
// empty words.
std::vector<std::string_view> splitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<int> parseInt(std::string_view word)
{
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be a number: "12x" fails, and so does "+5", which from_chars does not
    // accept.
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// The quoted text after the keyword, e.g. `copyright "(c) 2026"`; quotes cannot nest.
std::optional<std::string> parseQuoted(std::string_view line, std::string_view keyword)
{
    // Example: for `title "Air"`, rest is ` "Air"`, open is 1 and close is 5, which gives Air;
    // only blanks may stand before the first quote and after the last one.
    std::string_view rest = line.substr(keyword.size());
    const size_t open = rest.find('"');
    const size_t close = rest.rfind('"');
    if (open == std::string_view::npos || close == open)
        return std::nullopt;
    if (rest.substr(0, open).find_first_not_of(" \t") != std::string_view::npos ||
        rest.substr(close + 1).find_first_not_of(" \t\r") != std::string_view::npos)
        return std::nullopt;
    if (close - open - 1 > static_cast<size_t>(maxTextBytes))
        return std::nullopt;
    return std::string(rest.substr(open + 1, close - open - 1));
}

bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

std::optional<ScoreNote> parseNote(const std::vector<std::string_view>& words)
{
    if (words.size() != 5)
        return std::nullopt;
    const auto pitch = parsePitchName(words[1]);
    const auto onset = parseInt(words[2]);
    const auto duration = parseInt(words[3]);
    const auto velocity = parseInt(words[4]);
    if (!pitch || !onset || !duration || !velocity)
        return std::nullopt;
    // The onset must lie inside the segment and the duration has no upper bound; velocity 0, which
    // the writer uses for note ends, is refused.
    if (!inRange(*onset, 0, SCORE_SEGMENT_TICKS - 1) || *duration < 1 ||
        !inRange(*velocity, 1, maxMidiValue))
        return std::nullopt;
    return ScoreNote{*pitch, *onset, *duration, *velocity};
}

std::optional<ScorePedal> parsePedal(const std::vector<std::string_view>& words)
{
    if (words.size() != 3)
        return std::nullopt;
    const auto onset = parseInt(words[1]);
    if (!onset || !inRange(*onset, 0, SCORE_SEGMENT_TICKS - 1))
        return std::nullopt;
    if (words[2] == "down")
        return ScorePedal{*onset, PedalMark::down};
    if (words[2] == "up")
        return ScorePedal{*onset, PedalMark::up};
    if (words[2] == "change")
        return ScorePedal{*onset, PedalMark::change};
    return std::nullopt;
}

// Applies one non-blank, non-comment line to the score; false when it cannot be read.
bool applyLine(std::string_view line, Score& score)
{
    const auto words = splitWords(line);
    const std::string_view keyword = words.front();
    if (keyword == "title" || keyword == "copyright" || keyword == "text")
    {
        // Taking the line from the keyword onward drops any leading blanks, so parseQuoted's cut
        // at the keyword's length lands just after the keyword.
        const auto quoted = parseQuoted(line.substr(line.find(keyword)), keyword);
        if (!quoted)
            return false;
        (keyword == "title"       ? score.title
         : keyword == "copyright" ? score.copyright
                                  : score.text) = *quoted;
        return true;
    }
    if (keyword == "resync-every" || keyword == "resync-from")
    {
        const auto value = words.size() == 2 ? parseInt(words[1]) : std::nullopt;
        if (!value || *value < 0)
            return false;
        (keyword == "resync-every" ? score.resyncEvery : score.resyncFrom) = *value;
        return true;
    }
    if (keyword == "segment")
    {
        const auto index = words.size() == 3 ? parseInt(words[1]) : std::nullopt;
        // Segments must be numbered 0, 1, 2 and so on, in order, and the label must be a single
        // word.
        if (!index || *index != static_cast<int>(score.segments.size()))
            return false;
        score.segments.push_back(ScoreSegment{std::string(words[2]), {}, {}});
        return true;
    }
    if (score.segments.empty())
        return false;
    if (keyword == "note")
    {
        const auto note = parseNote(words);
        if (note)
            score.segments.back().notes.push_back(*note);
        return note.has_value();
    }
    if (keyword == "pedal")
    {
        const auto pedal = parsePedal(words);
        if (pedal)
            score.segments.back().pedals.push_back(*pedal);
        return pedal.has_value();
    }
    return false;
}
} // namespace

std::optional<int> parsePitchName(std::string_view name)
{
    const auto letter = readPitchName(name);
    // A name shorter than two characters cannot hold both a letter and an octave; the octave is
    // parsed from the offset that readPitchName returns.
    if (name.size() < 2 || !letter)
        return std::nullopt;
    int pitch = letter->first;
    const auto octave = parseInt(name.substr(letter->second));
    if (!octave || !inRange(*octave, -1, 9))
        return std::nullopt;
    // Octave -1 adds nothing and each higher octave adds PITCH_CLASSES; any result past 127 is
    // refused.
    pitch += (*octave + 1) * PITCH_CLASSES;
    if (!inRange(pitch, 0, maxMidiValue))
        return std::nullopt;
    return pitch;
}

std::string pitchName(int pitch)
{
    static constexpr std::array<const char*, 12> names{"C",  "C#", "D",  "Eb", "E",  "F",
                                                       "F#", "G",  "Ab", "A",  "Bb", "B"};
    // Example: 61 gives names[1], which is C#, and 61 / 12 - 1 = 4, so the name is C#4; the choice
    // of sharp or flat is fixed for each pitch class.
    return std::string(names[static_cast<size_t>(pitch % 12)]) + std::to_string(pitch / 12 - 1);
}

std::optional<Score> parseScore(std::string_view text, int& errorLine)
{
    Score score;
    errorLine = 0;
    int lineNumber = 0;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const auto words = splitWords(line);
        // A '#' as the first character of the first word makes the line a comment, even when
        // blanks come before it.
        if (words.empty() || words.front().front() == '#')
            continue;
        if (!applyLine(line, score))
        {
            errorLine = lineNumber;
            return std::nullopt;
        }
    }
    // A text with no segment fails with errorLine still 0, which sets it apart from a failure on a
    // given line.
    if (score.segments.empty())
        return std::nullopt;
    return score;
}
