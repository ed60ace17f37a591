#include "sheet_lilypond.h"

#include "corpus/segment_table.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr std::array<char, 7> LETTERS = {'c', 'd', 'e', 'f', 'g', 'a', 'b'};

// A plain note value: its length in ticks and its LilyPond duration.
struct Value
{
    int ticks;
    const char* text;
    int alignment; // the value may start only where the bar's position is a multiple of this
};

constexpr std::array<Value, 8> VALUES = {{
    {3840, "1", 3840},
    {2880, "2.", 1920},
    {1920, "2", 1920},
    {1440, "4.", 960},
    {960, "4", 480},
    {720, "8.", 960},
    {480, "8", 240},
    {240, "16", 1},
}};

std::string pitchName(Spelling spelling)
{
    const int letter = ((spelling.step % 7) + 7) % 7;
    std::string text(1, LETTERS[static_cast<size_t>(letter)]);
    for (int i = 0; i < spelling.alter; ++i)
        text += "is";
    for (int i = 0; i < -spelling.alter; ++i)
        text += "es";
    return text;
}

std::string eventText(const VoiceEvent& event, bool spacer)
{
    if (event.pitches.empty())
        return spacer ? "s" : "r";
    if (event.pitches.size() == 1)
        return lilyPitch(event.pitches[0]);
    std::string text = "<";
    for (size_t i = 0; i < event.pitches.size(); ++i)
    {
        if (i > 0)
            text += ' ';
        text += lilyPitch(event.pitches[i]);
    }
    text += '>';
    return text;
}

// Writes one event from `start` to `end` (ticks into the bar) as tied plain values.
void writePlain(std::string& out, const VoiceEvent& event, int start, int end, bool spacer)
{
    const std::string text = eventText(event, spacer);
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
        const bool first = position == start;
        position += value->ticks;
        out += text + value->text;
        if (first && event.rolled && event.pitches.size() > 1)
            out += "\\arpeggio";
        if (position < end && !event.pitches.empty())
            out += "~";
        out += ' ';
    }
}

// One voice of a half-bar that starts `barOffset` ticks into its bar.
std::string voiceText(const std::vector<VoiceEvent>& voice, int barOffset,
                      const std::array<bool, 2>& triplets, bool spacer)
{
    std::string out;
    if (!triplets[0] && !triplets[1])
    {
        for (const VoiceEvent& event : voice)
            writePlain(out, event, barOffset + event.start, barOffset + event.end, spacer);
        return out;
    }
    // With triplets about, every event is cut at the beat, so that a beat in triplets
    // holds whole tuplets.
    for (int beat = 0; beat < 2; ++beat)
    {
        const int from = beat * BEAT;
        const int to = from + BEAT;
        std::vector<VoiceEvent> pieces;
        for (const VoiceEvent& event : voice)
            if (event.start < to && event.end > from)
                pieces.push_back({std::max(event.start, from), std::min(event.end, to),
                                  event.pitches, event.rolled && event.start >= from});
        const bool tuplet = triplets[static_cast<size_t>(beat)] && pieces.size() > 1;
        if (tuplet)
            out += "\\tuplet 3/2 { ";
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            const VoiceEvent& piece = pieces[i];
            // A cut event carries on into the next beat: tie it there.
            const bool carries =
                piece.end == to && beat == 0 && !piece.pitches.empty() &&
                std::any_of(voice.begin(), voice.end(),
                            [&](const VoiceEvent& e)
                            { return e.start < to && e.end > to && e.pitches == piece.pitches; });
            if (tuplet)
            {
                const int units = (piece.end - piece.start) / (BEAT / 3);
                const std::string text = eventText(piece, spacer);
                out += text;
                out += units == 2 ? "4" : "8";
                if (piece.rolled && piece.pitches.size() > 1)
                    out += "\\arpeggio";
                out += carries ? "~ " : " ";
            }
            else
            {
                writePlain(out, piece, barOffset + piece.start, barOffset + piece.end, spacer);
                // writePlain ends on a space: the tie goes before it.
                if (carries)
                {
                    out.pop_back();
                    out += "~ ";
                }
            }
        }
        if (tuplet)
            out += "} ";
    }
    return out;
}

std::string staffHalfBar(const std::vector<WrittenNote>& notes, int barOffset,
                         const WrittenHalfBar& half)
{
    const std::vector<std::vector<VoiceEvent>> voices = voicesOf(notes);
    if (voices.size() == 1)
        return voiceText(voices[0], barOffset, half.tripletBeats, false);
    std::string out = "<< ";
    for (size_t v = 0; v < voices.size(); ++v)
    {
        out += v == 0 ? "{ " : "\\\\ { ";
        out += voiceText(voices[v], barOffset, half.tripletBeats, v > 0);
        out += "} ";
    }
    return out + ">> ";
}

std::string chordModeText(const ChordSymbol& chord, const char* duration)
{
    static const std::map<std::string, std::string> modifiers = {
        {"", ""},           {"m", ":m"},     {"7", ":7"},       {"maj7", ":maj7"},
        {"m7", ":m7"},      {"m6", ":m6"},   {"dim", ":dim"},   {"dim7", ":dim7"},
        {"m7b5", ":m7.5-"}, {"aug", ":aug"}, {"sus4", ":sus4"},
    };
    std::string text = pitchName(chord.root);
    text += duration;
    const auto modifier = modifiers.find(chord.quality);
    if (modifier != modifiers.end())
        text += modifier->second;
    if (chord.bass)
    {
        text += '/';
        text += pitchName(*chord.bass);
    }
    text += ' ';
    return text;
}

std::string escaped(const QString& text)
{
    std::string out;
    for (const char c : text.toStdString())
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out;
}
} // namespace

std::vector<std::vector<VoiceEvent>> voicesOf(std::vector<WrittenNote> notes)
{
    std::sort(notes.begin(), notes.end(),
              [](const WrittenNote& a, const WrittenNote& b)
              { return a.onset != b.onset ? a.onset < b.onset : a.pitch > b.pitch; });
    std::vector<std::vector<VoiceEvent>> voices;
    for (const WrittenNote& note : notes)
    {
        const int end = note.onset + note.duration;
        bool placed = false;
        for (auto& voice : voices)
            if (!voice.empty() && voice.back().start == note.onset && voice.back().end == end)
            {
                voice.back().pitches.insert(voice.back().pitches.begin(), note.spelling);
                voice.back().rolled = voice.back().rolled || note.rolled;
                placed = true;
                break;
            }
        for (size_t v = 0; v < voices.size() && !placed; ++v)
            if (voices[v].empty() || voices[v].back().end <= note.onset)
            {
                voices[v].push_back({note.onset, end, {note.spelling}, note.rolled});
                placed = true;
            }
        if (!placed)
            voices.push_back({{note.onset, end, {note.spelling}, note.rolled}});
    }
    if (voices.empty())
        voices.emplace_back();
    // Rests fill every gap, so that each voice spans the half-bar.
    for (auto& voice : voices)
    {
        std::vector<VoiceEvent> filled;
        int position = 0;
        for (VoiceEvent& event : voice)
        {
            if (event.start > position)
                filled.push_back({position, event.start, {}});
            position = event.end;
            filled.push_back(std::move(event));
        }
        if (position < SEGMENT_TICKS)
            filled.push_back({position, SEGMENT_TICKS, {}});
        voice = std::move(filled);
    }
    return voices;
}

std::string lilyPitch(Spelling spelling)
{
    const int octave = (spelling.step >= 0 ? spelling.step : spelling.step - 6) / 7;
    std::string text = pitchName(spelling);
    for (int i = octave; i > 3; --i)
        text += '\'';
    for (int i = octave; i < 3; ++i)
        text += ',';
    return text;
}

QByteArray lilypondScore(const Sheet& sheet, const QString& title, const QString& subtitle)
{
    std::vector<std::array<std::vector<WrittenNote>, 2>> byHalf(sheet.halfBars.size());
    for (const WrittenNote& note : sheet.notes)
    {
        const auto half = static_cast<size_t>(note.onset / SEGMENT_TICKS);
        WrittenNote relative = note;
        relative.onset -= static_cast<int>(half) * SEGMENT_TICKS;
        byHalf[half][static_cast<size_t>(note.staff)].push_back(relative);
    }
    std::array<std::string, 2> staves;
    std::string chords;
    std::string dynamics;
    for (size_t h = 0; h < sheet.halfBars.size(); ++h)
    {
        const WrittenHalfBar& half = sheet.halfBars[h];
        const int barOffset = static_cast<int>(h % 2) * SEGMENT_TICKS;
        for (size_t staff = 0; staff < 2; ++staff)
        {
            staves[staff] += staffHalfBar(byHalf[h][staff], barOffset, half);
            if (h % 2 == 1)
                staves[staff] += "|\n  ";
        }
        if (!half.chords[0] && !half.chords[1])
            chords += "s2 ";
        else if (half.chords[0] == half.chords[1])
            chords += chordModeText(*half.chords[0], "2");
        else
            for (const auto& chord : half.chords)
                chords += chord ? chordModeText(*chord, "4") : std::string("s4 ");
        dynamics += half.dynamic.empty() ? "s2 " : "s2\\" + half.dynamic + " ";
        if (h % 2 == 1)
        {
            chords += "\n  ";
            dynamics += "\n  ";
        }
    }
    if (sheet.halfBars.size() % 2 == 1)
    {
        for (auto& staff : staves)
            staff += "r2 ";
        chords += "s2 ";
        dynamics += "s2 ";
    }
    const int bpm = static_cast<int>(std::lround(60e6 / std::max(sheet.microsPerQuarter, 1)));
    std::string tonic = pitchName(sheet.tonic);
    std::string out;
    out += "\\version \"2.24.0\"\n\n";
    out += "\\header {\n  title = \"" + escaped(title) + "\"\n  subtitle = \"" + escaped(subtitle) +
           "\"\n  tagline = ##f\n}\n\n";
    out += "\\paper {\n  #(set-paper-size \"a4\")\n}\n\n";
    out += "global = {\n  \\key " + tonic +
           " \\major\n  \\time 4/4\n  \\tempo 4 = " + std::to_string(bpm) + "\n}\n\n";
    out += "right = {\n  \\clef treble\n  " + staves[0] + "\\bar \"|.\"\n}\n\n";
    out += "left = {\n  \\clef bass\n  " + staves[1] + "\\bar \"|.\"\n}\n\n";
    out += "harmony = \\chordmode {\n  " + chords + "\n}\n\n";
    out += "loudness = {\n  " + dynamics + "\n}\n\n";
    out += "\\score {\n  <<\n    \\new ChordNames \\with { chordChanges = ##t } \\harmony\n    "
           "\\new PianoStaff \\with { "
           "instrumentName = "
           "\"Piano\" } <<\n      \\new Staff = \"right\" << \\global \\right >>\n      \\new "
           "Dynamics "
           "\\loudness\n      \\new Staff = \"left\" << \\global \\left >>\n    >>\n  >>\n  "
           "\\layout { }\n}\n\n";
    out += "\\score {\n  \\new PianoStaff <<\n    \\new Staff << \\global \\right >>\n    \\new "
           "Staff << "
           "\\global \\left >>\n  >>\n  \\midi { }\n}\n";
    return QByteArray::fromStdString(out);
}
