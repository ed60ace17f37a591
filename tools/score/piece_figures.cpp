/*
 * Measures one MIDI file as parsed raw events and lays the figures out as a text report.
 * measurePiece walks the events once, sorting each into meta, channel or other and counting their
 * encoding, then counts note ends on a note-on's tick, pairs notes and lets measureNotes derive
 * pitch, velocity, duration and segment figures. measureNotes reads endOfTrackTick, so the event
 * loop must run first. measureSegments cuts the paired notes into FIGURES_SEGMENT_TICKS segments
 * named by labels from splitLabels and checks each note against its chord and the C major scale.
 * formatReport writes the piece figures, the total of chord tones, then one line per segment.
 */
#include "score/piece_figures.h"

#include "score/harmony.h"
#include "score/score_text.h"

#include "midi/midi_vocabulary.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace
{
// Standard MIDI File meta event types.
constexpr uint8_t metaTrackName = 0x03, metaCopyright = 0x02, metaText = 0x01;
constexpr uint8_t metaTimeSignature = 0x58, metaKeySignature = 0x59, metaTempo = 0x51;
constexpr uint8_t metaEndOfTrack = 0x2F;

// Status bytes 0x80 to 0xEF are channel messages. Anything from 0xF0 up is system or meta.
bool isChannelEvent(const RawEvent& e)
{
    return e.status >= 0x80 && e.status < 0xF0;
}
// Channels are numbered 1 to 16.
int channelOf(const RawEvent& e)
{
    return (e.status & 0x0F) + 1;
}
int kindOf(const RawEvent& e)
{
    return e.status & 0xF0;
}

// Exactly two data bytes are required before the velocity byte is read.
bool isNoteOn(const RawEvent& e)
{
    return isChannelEvent(e) && e.data.size() == 2 && isNoteOnMessage(e.status, e.data[1]);
}

bool isNoteOff(const RawEvent& e)
{
    return isChannelEvent(e) && e.data.size() == 2 && isNoteOffMessage(e.status, e.data[1]);
}

std::string textOf(const RawEvent& e)
{
    return std::string(e.data.begin(), e.data.end());
}

// Each meta event is counted. A later event of the same type overwrites an earlier one. End of
// track is recorded but is never counted as after tick 0. A tempo's three bytes are read
// big-endian: 07 A1 20 gives 500000.
void measureMeta(const RawEvent& e, PieceFigures& f)
{
    ++f.metaEvents;
    if (e.metaType == metaEndOfTrack)
    {
        f.endOfTrackTick = e.tick;
        return;
    }
    if (e.tick != 0)
        ++f.metaEventsAfterTickZero;
    if (e.metaType == metaTrackName)
    {
        f.trackName = textOf(e);
        f.hasTrackName = true;
    }
    else if (e.metaType == metaCopyright)
    {
        f.copyright = textOf(e);
        f.hasCopyright = true;
    }
    else if (e.metaType == metaText)
    {
        f.text = textOf(e);
        f.hasText = true;
    }
    else if (e.metaType == metaTimeSignature)
        f.timeSignature = e.data;
    else if (e.metaType == metaKeySignature)
        f.keySignature = e.data;
    else if (e.metaType == metaTempo && e.data.size() == 3)
        f.tempoMicroseconds = (e.data[0] << 16) | (e.data[1] << 8) | e.data[2];
}

// Classification order matters: real note-ons first, then any other 0x90 event that isNoteOn
// rejected, then 0x80, then sustain at exactly 127 or 0. Any other sustain value falls to
// otherChannelEvents.
void measureChannelEvent(const RawEvent& e, PieceFigures& f)
{
    ++f.channelEvents;
    // One bit per channel used: channel 1 sets bit 0 (value 1), and channel 10 sets bit 9 (value
    // 512).
    f.channels = static_cast<uint16_t>(f.channels | (1u << (channelOf(e) - 1)));
    // An event counts as running status when it was read without its own status byte.
    ++(e.ownStatusByte ? f.ownStatusEvents : f.runningStatusEvents);
    if (isNoteOn(e))
        ++f.noteOns;
    else if (kindOf(e) == 0x90)
        ++f.noteEndsByVelocityZero;
    else if (kindOf(e) == 0x80)
        ++f.noteOffStatusEvents;
    else if (isSustainMessage(e.status, e.data[0]) && e.data[1] == 127)
        ++f.sustainPressed;
    else if (isSustainMessage(e.status, e.data[0]) && e.data[1] == 0)
        ++f.sustainReleased;
    else
        ++f.otherChannelEvents;
}

// Counts note ends that follow a note-on of their own tick in the file.
int countNoteEndsAfterNoteOns(const std::vector<RawEvent>& events)
{
    int count = 0;
    bool noteOnAtTick = false;
    for (size_t i = 0; i < events.size(); ++i)
    {
        // The flag covers one tick, so the events must be in tick order. A note-on at that tick on
        // any channel or pitch arms it.
        if (i > 0 && events[i].tick != events[i - 1].tick)
            noteOnAtTick = false;
        // This is checked before the current event can set the flag, so an event never counts
        // against itself.
        if (isNoteOff(events[i]) && noteOnAtTick)
            ++count;
        noteOnAtTick = noteOnAtTick || isNoteOn(events[i]);
    }
    return count;
}

// With no notes every figure keeps its default. An unpaired note is taken as one quarter long, so
// it also counts in durationsOfOneQuarterNote.
void measureNotes(const std::vector<PairedNote>& notes, PieceFigures& f)
{
    if (notes.empty())
        return;
    f.lowestPitch = f.highestPitch = notes.front().pitch;
    f.lowestVelocity = f.highestVelocity = notes.front().velocity;
    f.firstNoteTick = f.lastNoteTick = notes.front().onTick;
    f.shortestDuration = f.longestDuration = notes.front().duration().value_or(TICKS_PER_QUARTER);
    std::map<int64_t, int> perSegment;
    for (const PairedNote& n : notes)
    {
        const int64_t duration = n.duration().value_or(TICKS_PER_QUARTER);
        // Onset rounded down to its segment start: with 1920-tick segments, tick 4000 lies in the
        // segment starting at 3840.
        const int64_t segmentStart = n.onTick / FIGURES_SEGMENT_TICKS * FIGURES_SEGMENT_TICKS;
        f.lowestPitch = std::min(f.lowestPitch, n.pitch);
        f.highestPitch = std::max(f.highestPitch, n.pitch);
        f.lowestVelocity = std::min(f.lowestVelocity, n.velocity);
        f.highestVelocity = std::max(f.highestVelocity, n.velocity);
        f.firstNoteTick = std::min(f.firstNoteTick, n.onTick);
        f.lastNoteTick = std::max(f.lastNoteTick, n.onTick);
        f.shortestDuration = std::min(f.shortestDuration, duration);
        f.longestDuration = std::max(f.longestDuration, duration);
        f.durationsOfOneQuarterNote += duration == TICKS_PER_QUARTER ? 1 : 0;
        f.secondStrikes += n.endedByStrike ? 1 : 0;
        f.unpairedNotes += n.endTick ? 0 : 1;
        f.notesOnSegmentStart += n.onTick == segmentStart ? 1 : 0;
        // latestEndInSegment may exceed a segment's length when a note rings past it.
        f.latestOffset = std::max(f.latestOffset, n.onTick - segmentStart);
        f.latestEndInSegment = std::max(f.latestEndInSegment, n.onTick + duration - segmentStart);
        ++perSegment[n.onTick / FIGURES_SEGMENT_TICKS];
    }
    // Segments are counted from segment 0, so empty segments before the first note count as empty.
    f.segments = static_cast<int>(f.lastNoteTick / FIGURES_SEGMENT_TICKS) + 1;
    f.emptySegments = f.segments - static_cast<int>(perSegment.size());
    // Any empty segment makes the fewest 0. Otherwise the loop takes the minimum over the segments
    // that hold notes.
    f.fewestNotesInSegment = f.emptySegments > 0 ? 0 : perSegment.begin()->second;
    for (const auto& [segment, count] : perSegment)
    {
        f.fewestNotesInSegment = std::min(f.fewestNotesInSegment, count);
        f.mostNotesInSegment = std::max(f.mostNotesInSegment, count);
    }
    // Negative when the end of track comes before the last segment starts.
    f.endOfTrackIntoLastSegment =
        f.endOfTrackTick - (f.segments - 1) * static_cast<int64_t>(FIGURES_SEGMENT_TICKS);
}

// "C0" is the name of pitch class 0 in octave 0; dropping the octave leaves the class.
std::string pitchClassName(int pitchClass)
{
    std::string name = pitchName(pitchClass + 12);
    name.pop_back();
    return name;
}

// Bytes in decimal separated by single spaces. No bytes give an empty string.
std::string decimalList(const std::vector<uint8_t>& bytes)
{
    std::string list;
    for (uint8_t b : bytes)
    {
        if (!list.empty())
            list += ' ';
        list += std::to_string(b);
    }
    return list;
}

// ASCII whitespace 9 to 13, the space, and byte 160, the Latin-1 no-break space.
bool isLabelSpace(unsigned char c)
{
    return (c >= 9 && c <= 13) || c == 32 || c == 160;
}

// One labelled line per group of figures. The channel mask is printed as a plain integer.
void writePieceFigures(std::ostream& out, const PieceFigures& f)
{
    out << "file bytes: " << f.fileBytes << "\n"
        << "format: " << f.format << ", tracks: " << f.trackCount << ", division: " << f.division
        << ", track chunks: " << f.trackChunks << "\n"
        << "track chunk bytes: " << f.trackChunkBytes << "\n"
        << "events: " << f.events << " (meta " << f.metaEvents << ", channel " << f.channelEvents
        << ", sysex " << f.sysexEvents << ")\n"
        << "track name: \"" << f.trackName << "\"\n"
        << "copyright: \"" << f.copyright << "\" (" << f.copyright.size() << " bytes)\n"
        << "text: \"" << f.text << "\" (" << f.text.size() << " bytes)\n"
        << "time signature: " << decimalList(f.timeSignature) << "\n"
        << "key signature: " << decimalList(f.keySignature) << "\n"
        << "tempo: " << f.tempoMicroseconds << "\n"
        << "end of track: " << f.endOfTrackTick << " (" << f.endOfTrackIntoLastSegment
        << " into the last segment)\n"
        << "meta events after tick 0: " << f.metaEventsAfterTickZero << "\n"
        << "channels used (mask): " << f.channels << "\n"
        << "note-ons: " << f.noteOns << ", ended by velocity 0: " << f.noteEndsByVelocityZero
        << ", note-off status: " << f.noteOffStatusEvents << "\n"
        << "sustain pedal: " << f.sustainPressed + f.sustainReleased
        << " (127: " << f.sustainPressed << ", 0: " << f.sustainReleased << ")\n"
        << "other channel events: " << f.otherChannelEvents << "\n"
        << "running status: " << f.runningStatusEvents << ", own status byte: " << f.ownStatusEvents
        << "\n"
        << "two-byte deltas: " << f.twoByteDeltas
        << ", longest delta bytes: " << f.longestDeltaBytes << "\n"
        << "pitches: " << f.lowestPitch << " to " << f.highestPitch << "\n"
        << "velocities: " << f.lowestVelocity << " to " << f.highestVelocity << "\n"
        << "first note-on: " << f.firstNoteTick << ", last note-on: " << f.lastNoteTick << "\n"
        << "second strikes: " << f.secondStrikes << ", unpaired: " << f.unpairedNotes
        << ", events after pairing: " << f.eventsAfterPairing << "\n"
        << "durations: " << f.shortestDuration << " to " << f.longestDuration
        << ", exactly 960: " << f.durationsOfOneQuarterNote << "\n"
        << "note ends after a note-on of their tick: " << f.noteEndsAfterNoteOnSameTick << "\n"
        << "segments: " << f.segments << " (empty " << f.emptySegments
        << "), notes per segment: " << f.fewestNotesInSegment << " to " << f.mostNotesInSegment
        << "\n"
        << "note-ons on a segment start: " << f.notesOnSegmentStart << "\n"
        << "latest note-on into its segment: " << f.latestOffset << "\n"
        << "latest note end after its segment start: " << f.latestEndInSegment << "\n";
}

void writeSegmentLine(std::ostream& out, const SegmentFigures& s)
{
    // An empty label prints as "-". The expected bass is added only when the label yields one.
    out << "segment " << s.index << " " << (s.label.empty() ? "-" : s.label) << ": notes "
        << s.notes << ", chord tones " << s.chordTones << "/" << s.notes << ", outside the scale "
        << s.outsideScale << ", lowest at start "
        << (s.lowestAtStart ? pitchName(*s.lowestAtStart) : std::string("none"));
    if (s.expectedBass)
        out << " (wants " << pitchClassName(*s.expectedBass) << ")";
    out << "\n";
}
} // namespace

// Each note-on is ended by the first later event on its channel and pitch with a 0x80 or 0x90
// status. A repeated strike therefore ends it with endedByStrike set, while a velocity-0 note-on
// ends it without. With no such event endTick stays empty. The scan is quadratic in the number of
// events.
std::vector<PairedNote> pairNotes(const std::vector<RawEvent>& events)
{
    std::vector<PairedNote> notes;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const RawEvent& on = events[i];
        if (!isNoteOn(on))
            continue;
        // Fields in order: onset tick, channel, pitch, velocity, no end yet, not ended by a
        // strike.
        PairedNote note{on.tick, channelOf(on), on.data[0], on.data[1], std::nullopt, false};
        for (size_t j = i + 1; j < events.size(); ++j)
        {
            const RawEvent& e = events[j];
            if (!isChannelEvent(e) || channelOf(e) != note.channel || e.data.size() != 2 ||
                e.data[0] != note.pitch || (kindOf(e) != 0x80 && kindOf(e) != 0x90))
                continue;
            note.endTick = e.tick;
            note.endedByStrike = isNoteOn(e);
            break;
        }
        notes.push_back(note);
    }
    return notes;
}

PieceFigures measurePiece(const RawPiece& piece)
{
    PieceFigures f;
    f.fileBytes = piece.fileBytes;
    f.format = piece.format;
    f.trackCount = piece.trackCount;
    f.division = piece.division;
    f.trackChunks = piece.trackChunks;
    // Only the first track chunk's size is kept.
    f.trackChunkBytes = piece.firstTrackBytes;
    f.events = static_cast<int>(piece.events.size());
    for (const RawEvent& e : piece.events)
    {
        f.longestDeltaBytes = std::max(f.longestDeltaBytes, e.deltaBytes);
        f.twoByteDeltas += e.deltaBytes == 2 ? 1 : 0;
        // Anything that is neither meta (0xFF) nor a channel message is counted as sysex.
        if (e.status == 0xFF)
            measureMeta(e, f);
        else if (isChannelEvent(e))
            measureChannelEvent(e, f);
        else
            ++f.sysexEvents;
    }
    f.noteEndsAfterNoteOnSameTick = countNoteEndsAfterNoteOns(piece.events);
    const auto notes = pairNotes(piece.events);
    measureNotes(notes, f);
    // Adds one event for each note ended by another strike instead of by an event of its own.
    f.eventsAfterPairing = f.events + f.secondStrikes;
    return f;
}

// Runs of label spaces separate labels, and leading or trailing spaces give none: "C  G7\tAm"
// gives C, G7 and Am.
std::vector<std::string> splitLabels(std::string_view text)
{
    std::vector<std::string> labels;
    std::string current;
    for (char c : text)
    {
        if (!isLabelSpace(static_cast<unsigned char>(c)))
            current += c;
        else if (!current.empty())
        {
            labels.push_back(current);
            current.clear();
        }
    }
    if (!current.empty())
        labels.push_back(std::move(current));
    return labels;
}

// One SegmentFigures for each segment up to the one holding the last onset. Segments with no note
// are kept and still take their label.
std::vector<SegmentFigures> measureSegments(const std::vector<PairedNote>& notes,
                                            const std::vector<std::string>& labels)
{
    int64_t lastTick = 0;
    for (const PairedNote& n : notes)
        lastTick = std::max(lastTick, n.onTick);
    std::vector<SegmentFigures> segments;
    if (notes.empty())
        return segments;
    segments.resize(static_cast<size_t>(lastTick / FIGURES_SEGMENT_TICKS) + 1);
    for (size_t k = 0; k < segments.size(); ++k)
    {
        SegmentFigures& s = segments[k];
        s.index = static_cast<int>(k);
        // Labels go to segments by index, and segments past the last label get an empty one.
        s.label = k < labels.size() ? labels[k] : std::string();
        s.expectedBass = bassPitchClassOfLabel(s.label);
        s.knownLabel = s.expectedBass.has_value();
    }
    for (const PairedNote& n : notes)
    {
        SegmentFigures& s = segments[static_cast<size_t>(n.onTick / FIGURES_SEGMENT_TICKS)];
        const int offset = static_cast<int>(n.onTick % FIGURES_SEGMENT_TICKS);
        // The chord is looked up with the note's offset, so a label may name different chords
        // within one segment.
        const auto chord = chordOfLabel(s.label, offset);
        ++s.notes;
        // A chord tone is counted first. A tone in the scale but outside the chord counts in
        // neither figure, and with no chord every note is judged by the scale alone.
        if (chord && chord->contains(n.pitch))
            ++s.chordTones;
        else if (((C_MAJOR_PITCH_CLASSES >> (n.pitch % 12)) & 1) == 0)
            ++s.outsideScale;
        // Only notes struck exactly on the segment start count here and set the lowest pitch
        // there.
        if (offset == 0)
        {
            ++s.notesOnStart;
            s.lowestAtStart = std::min(s.lowestAtStart.value_or(n.pitch), n.pitch);
        }
    }
    return segments;
}

// The chord-tone total is summed over all segments before the per-segment lines are written.
std::string formatReport(const PieceFigures& f, const std::vector<SegmentFigures>& segments)
{
    std::ostringstream out;
    writePieceFigures(out, f);
    int chordTones = 0, notes = 0;
    for (const SegmentFigures& s : segments)
    {
        chordTones += s.chordTones;
        notes += s.notes;
    }
    out << "chord tones: " << chordTones << " of " << notes << "\n";
    for (const SegmentFigures& s : segments)
        writeSegmentLine(out, s);
    return out.str();
}
