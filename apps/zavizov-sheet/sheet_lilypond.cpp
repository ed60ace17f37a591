/*
 * Turns a Sheet into LilyPond source for a two-staff piano score. lilypondScore buckets written
 * notes by half-bar and staff; for each half-bar voicesOf splits a staff's notes into voices
 * padded with rests, voiceValues cuts each event at bars and triplet beats into values that fits
 * accepts, and tokensText joins them with ties and tuplet brackets. registersOf separately picks
 * clefs and octave signs by counting ledger lines. markLine and commandLine lay chord names,
 * dynamics, pedal and register changes on spacer lines that run alongside the music. The music is
 * emitted twice: one score for engraving, one for MIDI.
 */
#include "sheet_lilypond.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace
{
// Indexed by step mod 7, so a step that is a multiple of 7 is a c.
constexpr std::array<char, 7> LETTERS = {'c', 'd', 'e', 'f', 'g', 'a', 'b'};
constexpr int WHOLE = 4 * BEAT;

// A plain or dotted note value: its length in ticks and its LilyPond duration.
struct Value
{
    int ticks;
    const char* text;
    bool dotted;
};

// Longest first: plainTokens takes the first entry that fits, so the largest allowed value wins.
// Dotted entries hold their full length, and their plain part is two thirds of it.
constexpr std::array<Value, 10> VALUES = {{
    {3840, "1", false},
    {2880, "2.", true},
    {1920, "2", false},
    {1440, "4.", true},
    {960, "4", false},
    {720, "8.", true},
    {480, "8", false},
    {360, "16.", true},
    {240, "16", false},
    {120, "32", false},
}};

// The most ledger lines a note is written on outside an octave sign or a clef change.
constexpr int MOST_LEDGER_LINES = 3;

std::string pitchName(Spelling spelling)
{
    // The double modulo keeps negative steps in 0..6, e.g. step -3 gives index 4, a 'g'.
    const int letter = ((spelling.step % 7) + 7) % 7;
    std::string text(1, LETTERS[static_cast<size_t>(letter)]);
    // Positive alter appends one "is" per sharp, negative one "es" per flat, e.g. b with alter -2
    // becomes "beses".
    for (int i = 0; i < spelling.alter; ++i)
        text += "is";
    for (int i = 0; i < -spelling.alter; ++i)
        text += "es";
    return text;
}

// A length no plain value gives, as a multiple of a whole note: "1*3/7".
std::string scaledWhole(int ticks)
{
    // Reduces the fraction, so a length of three eighths of WHOLE is written "1*3/8".
    const int common = std::gcd(ticks, WHOLE);
    return "1*" + std::to_string(ticks / common) + "/" + std::to_string(WHOLE / common);
}

std::string eventText(const VoiceEvent& event, bool spacer)
{
    // A voice after the first shows its silences as invisible spacers rather than rests.
    if (event.pitches.empty())
        return spacer ? "s" : "r";
    if (event.pitches.size() == 1)
        return lilyPitch(event.pitches[0]);
    // Chord pitches are written in the order the event holds them.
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

// Whether `value` may be written at `barPos` (ticks into the bar) as engraving manuals
// group values by the beat: within a beat anything the beat's subdivision shows (a dotted
// value starting or ending the beat); across beats only from a beat, in whole beats or a
// dotted beat, and never over the middle of a four-beat bar unless from its start. A rest
// shows the beat more strictly still: within a beat on its own subdivision, across beats
// only as two beats from an even beat, or the whole bar.
bool fits(const Value& value, int barPos, bool rest, const SheetMeter& meter)
{
    const int beat = meter.beatTicks();
    const int bar = meter.barTicks();
    const int beatStart = barPos / beat * beat;
    // The undotted value beneath a dotted one, e.g. 720 gives 480.
    const int plain = value.dotted ? value.ticks * 2 / 3 : value.ticks;
    // The value stays inside the beat it starts in.
    if (barPos + value.ticks <= beatStart + beat)
    {
        // A rest must start on a multiple of its own plain value, so at 240 ticks into a 960-tick
        // beat an eighth rest (480) fails and a sixteenth is taken.
        if (rest)
            return (barPos - beatStart) % plain == 0 && (!value.dotted || barPos == beatStart);
        if (value.dotted)
            return barPos == beatStart || barPos + value.ticks == beatStart + beat;
        // A plain note may start on any multiple of half its value: an eighth (480) fits 240 ticks
        // into the beat.
        return (barPos - beatStart) % std::max(1, plain / 2) == 0;
    }
    // Any value crossing a beat must start on one.
    if (barPos % beat != 0)
        return false;
    // A rest across beats is either the whole bar from its start or two beats from an even beat in
    // a bar longer than two beats.
    if (rest)
        return (value.ticks == bar && barPos == 0) ||
               (value.ticks == 2 * beat && barPos % value.ticks == 0 && bar > value.ticks);
    // With a 960-tick beat in a 3840-tick bar, a half note (1920) starting at 960 crosses the
    // middle and is refused, so a quarter is written and tied.
    const bool beats = value.ticks % beat == 0 || 2 * value.ticks == 3 * beat;
    const bool overMiddle =
        bar == 4 * beat && barPos != 0 && barPos < bar / 2 && barPos + value.ticks > bar / 2;
    return beats && !overMiddle;
}

// Writes an event's span from `from` to `to` (ticks from the piece's start) as values the
// meter groups, tied where they are one note.
void plainTokens(std::vector<WrittenValue>& out, const VoiceEvent& event, int from, int to,
                 bool spacer, const SheetMeter& meter, bool arpeggio)
{
    const std::string text = eventText(event, spacer);
    const bool rest = event.pitches.empty();
    const int bar = meter.barTicks();
    int position = from;
    // Example, beat 960 and bar 3840: a note from 480 to 1920 becomes an eighth at 480, tied to a
    // quarter at 960.
    while (position < to)
    {
        const int barPos = position % bar;
        // The span left before both `to` and the next barline, so no value ever crosses a barline.
        const int limit = std::min(to, position - barPos + bar) - position;
        const Value* chosen = nullptr;
        for (const Value& value : VALUES)
            if (value.ticks <= limit && fits(value, barPos, rest, meter))
            {
                chosen = &value;
                break;
            }
        // What the grid cannot give otherwise: the rest of the span, as a scaled value.
        const int length = chosen != nullptr ? chosen->ticks : limit;
        // When no table value fits, the whole remaining span becomes one scaled value.
        std::string token = text + (chosen != nullptr ? chosen->text : scaledWhole(length));
        // Only the first piece of a chord carries the arpeggio.
        if (arpeggio && position == from && event.pitches.size() > 1)
            token += "\\arpeggio";
        WrittenValue value;
        value.at = position;
        value.ticks = length;
        // The undotted length of the chosen value; a scaled value counts as its full length.
        value.plainTicks = chosen == nullptr ? length
                           : chosen->dotted  ? chosen->ticks * 2 / 3
                                             : chosen->ticks;
        value.dotted = chosen != nullptr && chosen->dotted;
        value.event = &event;
        value.first = position == from && arpeggio;
        value.text = token;
        position += length;
        // Pieces are tied only while more of a pitched span follows; rests are never tied.
        value.tie = position < to && !rest;
        out.push_back(value);
    }
}

} // namespace

std::vector<WrittenValue> voiceValues(const std::vector<VoiceEvent>& voice, int halfStart,
                                      const WrittenHalfBar& half, bool spacer,
                                      const SheetMeter& meter)
{
    std::vector<WrittenValue> out;
    const int beat = meter.beatTicks();
    // Beat index counted from the half-bar's start; beats beyond the flag list count as plain.
    const auto triplet = [&](int at)
    {
        const auto index = static_cast<size_t>(at / beat);
        return index < half.tripletBeats.size() && half.tripletBeats[index];
    };
    for (const VoiceEvent& event : voice)
    {
        int from = event.start;
        while (from < event.end)
        {
            // Triplet beats hold whole tuplets: an event is cut at their edges.
            const int beatStart = from / beat * beat;
            int to = event.end;
            // Inside a triplet beat a piece stops at that beat's end; otherwise it stops at the
            // first later triplet beat it would enter.
            if (triplet(beatStart))
                to = std::min(to, beatStart + beat);
            else
                for (int edge = beatStart + beat; edge < to; edge += beat)
                    if (triplet(edge))
                    {
                        to = edge;
                        break;
                    }
            const std::size_t first = out.size();
            // Only the piece that starts the event carries its roll.
            const bool rolled = event.rolled && from == event.start;
            // A part of a triplet beat is counted in thirds: two thirds is written "4" and one
            // third "8" inside a 3/2 tuplet. A piece filling the whole beat takes the plain path.
            if (triplet(beatStart) && to - from < beat)
            {
                const int units = (to - from) / (beat / 3);
                WrittenValue value;
                value.at = halfStart + from;
                value.ticks = to - from;
                value.plainTicks = units == 2 ? BEAT : BEAT / 2;
                // The tuplet's beat start in piece ticks; tokensText groups consecutive tokens
                // sharing it into one bracket.
                value.tuplet = halfStart + beatStart;
                value.event = &event;
                value.first = rolled;
                value.text = eventText(event, spacer) + (units == 2 ? "4" : "8") +
                             (rolled && event.pitches.size() > 1 ? "\\arpeggio" : "");
                out.push_back(value);
            }
            else
                plainTokens(out, event, halfStart + from, halfStart + to, spacer, meter, rolled);
            // Ties the last token of a cut piece to the next piece of the same pitched event.
            if (to < event.end && !event.pitches.empty() && out.size() > first)
                out.back().tie = true;
            from = to;
        }
    }
    return out;
}

namespace
{
std::string tokensText(const std::vector<WrittenValue>& tokens)
{
    std::string out;
    // -1 means no tuplet is open.
    int open = -1;
    for (const WrittenValue& token : tokens)
    {
        // Closes the open bracket whenever the tuplet key changes, then opens a new one if the
        // next token is in a tuplet.
        if (token.tuplet != open && open >= 0)
            out += "} ";
        if (token.tuplet != open && token.tuplet >= 0)
            out += "\\tuplet 3/2 { ";
        open = token.tuplet;
        out += token.text;
        out += token.tie ? "~ " : " ";
    }
    if (open >= 0)
        out += "} ";
    return out;
}

// One staff's half-bar; a fermata on the chord struck at `fermataAt` (ticks from the
// piece's start), over it in the right hand's highest voice that strikes there, under it in
// the left hand's lowest.
std::string staffHalfBar(const std::vector<WrittenNote>& notes, int halfStart,
                         const WrittenHalfBar& half, const Sheet& sheet, int staff, int fermataAt)
{
    const std::vector<std::vector<VoiceEvent>> voices = voicesOf(notes, sheet.halfBarTicks);
    std::vector<std::vector<WrittenValue>> values;
    for (size_t v = 0; v < voices.size(); ++v)
        values.push_back(voiceValues(voices[v], halfStart, half, v > 0, sheet.meter));
    WrittenValue* fermata = nullptr;
    // Right hand keeps the first pitched value at the fermata's time, searching voice 0 first;
    // left hand keeps the last one found, in the latest voice.
    for (std::vector<WrittenValue>& voice : values)
        for (WrittenValue& value : voice)
            if (value.at == fermataAt && value.event != nullptr && !value.event->pitches.empty() &&
                (fermata == nullptr || staff == 1))
                fermata = &value;
    if (fermata != nullptr)
        fermata->text += staff == 0 ? "^\\fermata" : "_\\fermata";
    if (values.size() == 1)
        return tokensText(values[0]);
    std::string out = "<< ";
    for (size_t v = 0; v < values.size(); ++v)
    {
        // Separates simultaneous voices with LilyPond's "\\" so each gets its own stem direction.
        out += v == 0 ? "{ " : "\\\\ { ";
        out += tokensText(values[v]);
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
    // A quality missing from the table adds nothing, leaving the bare root.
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
        // Backslash-escapes quotes and backslashes inside the LilyPond string.
        if (c == '"' || c == '\\')
            out += '\\';
        // Drops control bytes; bytes of 0x80 and above, as in UTF-8, pass through.
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out;
}

// A line of marks at times (chord names, dynamics): each mark on a short spacer or chord,
// spacers between, to `end`.
std::string markLine(const std::vector<std::pair<int, std::string>>& marks, int end,
                     const char* spacer = "s")
{
    // Each mark takes this many ticks of the line, matching the "16" durations the callers give
    // their marks.
    constexpr int MARK_TICKS = 240; // a sixteenth, the shortest gap between two marks
    std::string out;
    int position = 0;
    const auto skip = [&](int to)
    {
        if (to > position)
            out += std::string(spacer) + scaledWhole(to - position) + " ";
        position = std::max(position, to);
    };
    for (const auto& [at, text] : marks)
    {
        // Marks are taken in the order given; one falling before the current position or without
        // room before `end` is dropped.
        if (at < position || at + MARK_TICKS > end)
            continue;
        skip(at);
        out += text + " ";
        position = at + MARK_TICKS;
    }
    skip(end);
    return out;
}

std::string spacer(int ticks)
{
    std::string out(1, 's');
    out += scaledWhole(ticks);
    out += ' ';
    return out;
}

// Commands at times between spacers, to `end`.
std::string commandLine(const std::vector<std::pair<int, std::string>>& commands, int end)
{
    std::string out;
    int position = 0;
    for (const auto& [at, text] : commands)
    {
        // Commands take no time: several at one moment run together, and a command earlier than
        // the position is written at the position.
        if (at > position)
            out += spacer(at - position);
        position = std::max(position, at);
        out += text;
    }
    if (end > position)
        out += spacer(end - position);
    return out;
}

StaffRegister homeRegister(int staff)
{
    // Right hand: treble clef, no octave sign; left hand: bass clef.
    return {staff == 0, 0};
}
} // namespace

int ledgerLines(int step, StaffRegister shown)
{
    // Bottom and top lines: E4 and F5 in the treble clef, G2 and A3 in the bass clef.
    const int bottom = shown.treble ? 30 : 18;
    const int top = bottom + 8;
    // Each octave sign moves the written step by 7, e.g. step 47 under ottava 1 is written at 40;
    // with the treble top line at 38 that is 1 ledger line.
    const int written = step - 7 * shown.ottava;
    // Lines come every second step, truncated: treble step 26 gives (30 - 26) / 2 = 2.
    if (written < bottom)
        return (bottom - written) / 2;
    if (written > top)
        return (written - top) / 2;
    return 0;
}

StaffRegister shownAt(const std::vector<RegisterChange>& changes, int at, int staff)
{
    StaffRegister shown = homeRegister(staff);
    for (const RegisterChange& change : changes)
    {
        // Expects changes ordered by time; the last one at or before `at` wins, else the staff's
        // home register.
        if (change.at > at)
            break;
        shown = change.shown;
    }
    return shown;
}

std::array<std::vector<RegisterChange>, 2> registersOf(const Sheet& sheet)
{
    const int beat = sheet.meter.beatTicks();
    // The steps struck in each beat, by onset, for each staff.
    std::array<std::map<int, std::map<int, std::vector<int>>>, 2> struck;
    // The ordered maps give each staff's beats, and the onsets within each beat, in time order.
    for (const WrittenNote& note : sheet.notes)
        struck[static_cast<size_t>(note.staff)][note.onset / beat][note.onset].push_back(
            note.spelling.step);
    // In order of preference: the right hand reaches up with octave signs, the left hand
    // changes clef first.
    const std::array<std::vector<StaffRegister>, 2> choices = {{
        {{true, 0}, {true, 1}, {true, 2}, {true, -1}, {false, 0}, {false, -1}},
        {{false, 0}, {true, 0}, {false, -1}, {true, 1}, {false, -2}, {true, 2}},
    }};
    std::array<std::vector<RegisterChange>, 2> changes;
    for (size_t staff = 0; staff < 2; ++staff)
    {
        const StaffRegister home = homeRegister(static_cast<int>(staff));
        StaffRegister shown = home;
        // Home where it serves, else what the staff shows while it serves, else the choice
        // that leaves fewest notes beyond.
        const auto choose = [&](const std::vector<int>& steps)
        {
            // Counts the steps needing more than MOST_LEDGER_LINES under a given register.
            const auto beyond = [&](StaffRegister register_)
            {
                int count = 0;
                for (const int step : steps)
                    count += ledgerLines(step, register_) > MOST_LEDGER_LINES ? 1 : 0;
                return count;
            };
            // Home is kept whenever it serves. Otherwise the current register is kept if it
            // serves, so an octave sign stays on rather than flickering. Failing both, the first
            // choice with strictly fewer notes beyond wins, with ties staying with the current
            // register.
            StaffRegister chosen = home;
            if (beyond(chosen) > 0)
            {
                chosen = shown;
                if (beyond(shown) > 0)
                    for (const StaffRegister& choice : choices[staff])
                        if (beyond(choice) < beyond(chosen))
                            chosen = choice;
            }
            return std::pair{chosen, beyond(chosen)};
        };
        const auto show = [&](int at, StaffRegister wanted)
        {
            // A change is recorded only when the register differs from the one in force.
            if (wanted != shown)
                changes[staff].push_back({at, wanted});
            shown = wanted;
        };
        for (const auto& [beatIndex, onsets] : struck[staff])
        {
            std::vector<int> steps;
            for (const auto& [onset, atOnset] : onsets)
                steps.insert(steps.end(), atOnset.begin(), atOnset.end());
            const auto [chosen, beyond] = choose(steps);
            // The whole beat shares one register when that register serves or the beat has one
            // onset; otherwise each onset gets its own choice, which may switch registers inside
            // the beat.
            if (beyond == 0 || onsets.size() == 1)
            {
                show(beatIndex * beat, chosen);
                continue;
            }
            // A beat that no one register serves changes within it, note by note.
            for (const auto& [onset, atOnset] : onsets)
                show(onset, choose(atOnset).first);
        }
    }
    return changes;
}

std::vector<std::vector<VoiceEvent>> voicesOf(std::vector<WrittenNote> notes, int halfBarTicks)
{
    // Onset order, higher pitch first within one onset, so the first voice takes the top notes.
    std::sort(notes.begin(), notes.end(),
              [](const WrittenNote& a, const WrittenNote& b)
              { return a.onset != b.onset ? a.onset < b.onset : a.pitch > b.pitch; });
    std::vector<std::vector<VoiceEvent>> voices;
    for (const WrittenNote& note : notes)
    {
        const int end = note.onset + note.duration;
        bool placed = false;
        // A note starting and ending with a voice's last event joins it as a chord. Inserting at
        // the front leaves the chord's pitches in ascending order, because higher notes arrive
        // first.
        for (auto& voice : voices)
            if (!voice.empty() && voice.back().start == note.onset && voice.back().end == end)
            {
                voice.back().pitches.insert(voice.back().pitches.begin(), note.spelling);
                voice.back().rolled = voice.back().rolled || note.rolled;
                placed = true;
                break;
            }
        // Otherwise the note goes to the first voice whose last event has ended by its onset.
        for (size_t v = 0; v < voices.size() && !placed; ++v)
            if (voices[v].empty() || voices[v].back().end <= note.onset)
            {
                voices[v].push_back({note.onset, end, {note.spelling}, note.rolled});
                placed = true;
            }
        // With every voice still sounding, the note opens a new voice.
        if (!placed)
            voices.push_back({{note.onset, end, {note.spelling}, note.rolled}});
    }
    // A staff with no notes still gets one voice, which becomes a single full-length rest.
    if (voices.empty())
        voices.emplace_back();
    // Rests fill every gap, so that each voice spans the half-bar.
    for (auto& voice : voices)
    {
        std::vector<VoiceEvent> filled;
        int position = 0;
        for (VoiceEvent& event : voice)
        {
            // Event times are relative to the half-bar, so the rests run from 0 to halfBarTicks.
            if (event.start > position)
                filled.push_back({position, event.start, {}});
            position = event.end;
            filled.push_back(std::move(event));
        }
        if (position < halfBarTicks)
            filled.push_back({position, halfBarTicks, {}});
        voice = std::move(filled);
    }
    return voices;
}

std::string lilyPitch(Spelling spelling)
{
    // Floor division, with LilyPond's unmarked octave as 3: step 28 gives octave 4 and "c'", step
    // -1 gives octave -1 and four commas.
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
    const int halfBarTicks = sheet.halfBarTicks;
    std::vector<std::array<std::vector<WrittenNote>, 2>> byHalf(sheet.halfBars.size());
    for (const WrittenNote& note : sheet.notes)
    {
        // Notes starting past the last half-bar are dropped; the rest are kept with onsets
        // relative to their half-bar.
        const auto half = static_cast<size_t>(note.onset / halfBarTicks);
        if (half >= byHalf.size())
            continue;
        WrittenNote relative = note;
        relative.onset -= static_cast<int>(half) * halfBarTicks;
        byHalf[half][static_cast<size_t>(note.staff)].push_back(relative);
    }
    const std::array<std::vector<RegisterChange>, 2> registers = registersOf(sheet);
    // Only one fermata is shown: the last one in the performance list.
    int fermataAt = -1;
    for (const PerformanceMark& mark : sheet.performance)
        if (mark.kind == PerformanceMark::Kind::Fermata)
            fermataAt = mark.at;
    const int bar = sheet.meter.barTicks();
    const int end = sheet.endTicks();
    // The end rounded up to a whole bar, e.g. end 5000 in a 3840-tick bar gives 7680.
    const int padded = (end + bar - 1) / bar * bar;
    std::array<std::string, 2> staves;
    for (size_t staff = 0; staff < 2; ++staff)
    {
        int line = 0;
        for (size_t h = 0; h < sheet.halfBars.size(); ++h)
        {
            const int halfStart = static_cast<int>(h) * halfBarTicks;
            staves[staff] += staffHalfBar(byHalf[h][staff], halfStart, sheet.halfBars[h], sheet,
                                          static_cast<int>(staff), fermataAt);
            // Starts a new source line after each half-bar that completes a bar; this affects only
            // how the text reads.
            if ((halfStart + halfBarTicks) / bar > line)
            {
                line = (halfStart + halfBarTicks) / bar;
                staves[staff] += "\n  ";
            }
        }
        // Fills the last bar with rests written as the meter groups them.
        if (padded > end)
        {
            const VoiceEvent silence;
            std::vector<WrittenValue> rest;
            plainTokens(rest, silence, end, padded, false, sheet.meter, false);
            staves[staff] += tokensText(rest);
        }
    }

    // Clefs and octave signs run beside each staff's music, changing before a beat.
    std::array<std::string, 2> shownLines;
    for (size_t staff = 0; staff < 2; ++staff)
    {
        std::vector<std::pair<int, std::string>> changes;
        StaffRegister shown = homeRegister(static_cast<int>(staff));
        for (const RegisterChange& change : registers[staff])
        {
            std::string text;
            // A change writes only what differs from the register in force: the clef, the octave
            // sign, or both.
            if (change.shown.treble != shown.treble)
                text += change.shown.treble ? "\\clef treble " : "\\clef bass ";
            if (change.shown.ottava != shown.ottava)
                text += "\\ottava #" + std::to_string(change.shown.ottava) + " ";
            changes.push_back({change.at, text});
            shown = change.shown;
        }
        shownLines[staff] = commandLine(changes, padded);
        // Closes an octave sign still open at the end.
        if (shown.ottava != 0)
            shownLines[staff] += "\\ottava #0 ";
    }

    std::vector<std::pair<int, std::string>> chords;
    // Each half-bar's shown chord goes at the half-bar start plus its own offset, as a sixteenth
    // in chord mode.
    for (size_t h = 0; h < sheet.halfBars.size(); ++h)
        if (const auto& chord = sheet.halfBars[h].shownChord)
            chords.push_back({static_cast<int>(h) * halfBarTicks + sheet.halfBars[h].shownAt,
                              chordModeText(*chord, "16")});
    // Dynamics and the performance's hairpins and words share the line between the staves;
    // marks at one moment go on one spacer: a hairpin's end, the level, what starts there.
    // A level inside a hairpin ends it, so the hairpin is opened again after it.
    std::map<int, std::array<std::string, 3>> between;
    // The slots are: 0, a hairpin's end; 1, the level; 2, whatever starts at that moment.
    for (const DynamicMark& mark : sheet.dynamics)
        between[mark.at][1] += "\\" + mark.text;
    std::vector<std::pair<int, PerformanceMark::Kind>> hairpins;
    std::vector<std::pair<int, std::string>> pedal;
    for (const PerformanceMark& mark : sheet.performance)
        switch (mark.kind)
        {
        case PerformanceMark::Kind::Crescendo:
        case PerformanceMark::Kind::Diminuendo:
            // A later hairpin start at the same moment replaces an earlier one.
            between[mark.at][2] = mark.kind == PerformanceMark::Kind::Crescendo ? "\\<" : "\\>";
            hairpins.push_back({mark.at, mark.kind});
            break;
        case PerformanceMark::Kind::HairpinEnd:
            between[mark.at][0] = "\\!";
            hairpins.push_back({mark.at, mark.kind});
            break;
        case PerformanceMark::Kind::Ritardando:
            between[mark.at][2] += "-\\markup { \\italic \"rit.\" }";
            break;
        case PerformanceMark::Kind::PedalDown:
            pedal.push_back({mark.at, "s16\\sustainOn"});
            break;
        case PerformanceMark::Kind::PedalChange:
            pedal.push_back({mark.at, "s16\\sustainOff\\sustainOn"});
            break;
        case PerformanceMark::Kind::PedalUp:
            pedal.push_back({mark.at, "s16\\sustainOff"});
            break;
        case PerformanceMark::Kind::Fermata:
            break;
        }
    for (auto& [at, parts] : between)
    {
        // Only a level that lacks a hairpin end and a new hairpin at its moment is considered;
        // rit. starts with "-", so it does not count as a new hairpin.
        if (parts[1].empty() || !parts[0].empty() || parts[2].starts_with("\\"))
            continue;
        const auto running = std::find_if(hairpins.rbegin(), hairpins.rend(),
                                          [at = at](const auto& h) { return h.first < at; });
        // If the latest hairpin mark before this time, in list order, is a start, the same hairpin
        // is reopened after the level.
        if (running != hairpins.rend() && running->second != PerformanceMark::Kind::HairpinEnd)
            parts[2].insert(0, running->second == PerformanceMark::Kind::Crescendo ? "\\<" : "\\>");
    }
    std::vector<std::pair<int, std::string>> marks;
    for (const auto& [at, parts] : between)
        marks.push_back({at, "s16" + parts[0] + parts[1] + parts[2]});

    const SheetMeter& meter = sheet.meter;
    const bool dottedBeat = meter.compound();
    // Quarters per minute, with the clamp guarding against zero, e.g. 500000 microseconds gives
    // 120.
    const double quarters = 60e6 / std::max(sheet.microsPerQuarter, 1);
    const int perMinute =
        static_cast<int>(std::lround(dottedBeat ? quarters * BEAT / meter.beatTicks() : quarters));
    const std::string beatUnit = !dottedBeat ? "4" : meter.beatTicks() == 1440 ? "4." : "8.";
    std::string out;
    out += "\\version \"2.24.0\"\n\n";
    out += "\\header {\n  title = \"" + escaped(title) + "\"\n  subtitle = \"" + escaped(subtitle) +
           "\"\n  tagline = ##f\n}\n\n";
    out += "\\paper {\n  #(set-paper-size \"a4\")\n}\n\n";
    out += "global = {\n  \\key " + pitchName(sheet.tonic) + " \\major\n  \\time " +
           std::to_string(meter.numerator) + "/" + std::to_string(meter.denominator) +
           "\n  \\tempo " + beatUnit + " = " + std::to_string(perMinute) + "\n}\n\n";
    // The register lines run alongside each hand's music inside the same staff.
    out += "right = {\n  \\clef treble\n  " + staves[0] + "\\bar \"|.\"\n}\n\n";
    out += "left = {\n  \\clef bass\n  " + staves[1] + "\\bar \"|.\"\n}\n\n";
    out += "rightShown = {\n  " + shownLines[0] + "\n}\n\n";
    out += "leftShown = {\n  " + shownLines[1] + "\n}\n\n";
    out += "harmony = \\chordmode {\n  " + markLine(chords, padded) + "\n}\n\n";
    // Dynamics, and where the performance is marked, its hairpins and rit.; its pedal below
    // the left hand.
    out += "loudness = {\n  " + markLine(marks, padded) + "\n}\n\n";
    if (!pedal.empty())
        out += "pedal = {\n  \\set Dynamics.pedalSustainStyle = #'bracket\n  " +
               markLine(pedal, padded) + "\n}\n\n";
    // The engraved score: chord names above, dynamics between the staves, and pedal below the left
    // hand when the piece has any.
    out += "\\score {\n  <<\n    \\new ChordNames \\harmony\n    "
           "\\new PianoStaff \\with { instrumentName = \"Piano\" } <<\n"
           "      \\new Staff = \"right\" << \\global \\right \\rightShown >>\n"
           "      \\new Dynamics \\loudness\n"
           "      \\new Staff = \"left\" << \\global \\left \\leftShown >>\n";
    if (!pedal.empty())
        out += "      \\new Dynamics \\pedal\n";
    out += "    >>\n  >>\n  \\layout { }\n}\n\n";
    // A second score only for MIDI, holding just the notes and the global settings.
    out += "\\score {\n  \\new PianoStaff <<\n    \\new Staff << \\global \\right >>\n    \\new "
           "Staff << \\global \\left >>\n  >>\n  \\midi { }\n}\n";
    return QByteArray::fromStdString(out);
}
