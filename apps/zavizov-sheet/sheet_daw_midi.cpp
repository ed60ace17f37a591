/*
 * Builds a multi-track Standard MIDI File from a sheet: a conductor track, then one track per
 * hand. The conductor track holds the title, meter, key, tempo and chord-name markers. Each hand's
 * track holds notes taken from one of three sources: a given performance, the written notes on
 * their grid, or the run's own performed notes. staffFor sends each performed note to the staff of
 * the written note it matches. Every hand track gets its note-on and note-off pairs linked before
 * serialiseMidiFile writes the conductor and both hands with the chosen ticks-per-quarter.
 */
#include "sheet_daw_midi.h"

#include "corpus/segment_table.h"
#include "output/midi_output.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int TRACK_NAME = 3;
constexpr int MARKER = 6;

// Wraps a text meta-event of the given type (track name or marker here) and stamps it with its
// time in file ticks.
juce::MidiMessage textEvent(int type, const std::string& text, double time)
{
    juce::MidiMessage message =
        juce::MidiMessage::textMetaEvent(type, juce::String::fromUTF8(text.c_str()));
    message.setTimeStamp(time);
    return message;
}

void addNote(juce::MidiMessageSequence& track, int channel, int pitch, int velocity, double onset,
             double end)
{
    // The hand's channel carries the note; the note-off goes at `end`, so a zero-length note puts
    // both events at one time.
    track.addEvent(juce::MidiMessage::noteOn(channel, pitch, static_cast<juce::uint8>(velocity)),
                   onset);
    track.addEvent(juce::MidiMessage::noteOff(channel, pitch), end);
}

// The staff of the written note a performed note stands for: same pitch, same half-bar,
// the nearest written onset.
int staffFor(const Sheet& sheet, int pitch, double onset)
{
    // The half-bar holding the onset, e.g. with halfBarTicks 1920 an onset of 2000 searches
    // written notes from 1920 up to 3840.
    const int halfStart = static_cast<int>(onset / sheet.halfBarTicks) * sheet.halfBarTicks;
    // The fallback when no written note matches: pitches below 60 go to the left hand (staff 1),
    // the rest to the right.
    int staff = pitch < 60 ? 1 : 0;
    double nearest = 1e18;
    // Binary search on onset, which relies on sheet.notes being sorted by onset.
    const auto first =
        std::lower_bound(sheet.notes.begin(), sheet.notes.end(), halfStart,
                         [](const WrittenNote& note, int start) { return note.onset < start; });
    for (auto note = first;
         note != sheet.notes.end() && note->onset < halfStart + sheet.halfBarTicks; ++note)
        if (note->pitch == pitch && std::abs(note->onset - onset) < nearest)
        {
            // Strict less-than keeps the earliest of equally near written notes.
            nearest = std::abs(note->onset - onset);
            staff = note->staff;
        }
    return staff;
}
} // namespace

QByteArray dawMidiFile(const Sheet& sheet, const RunGrid& grid, const QString& title,
                       bool humanised, const Performance* performance)
{
    // The humanised file keeps the run's own ticks, as many to the quarter note as the run's
    // file has; the written notes are in the page's.
    const int division = humanised ? std::max(1, grid.quarterTicks) : OUTPUT_PPQ;
    // Factor from file ticks to sheet ticks; the written-note path sees division equal to
    // OUTPUT_PPQ, the humanised path the run's ticks per quarter, clamped to at least 1 so a zero
    // grid cannot divide by zero.
    const double toSheet = static_cast<double>(BEAT) / division;
    juce::MidiMessageSequence conductor;
    conductor.addEvent(textEvent(TRACK_NAME, title.toStdString(), 0));
    conductor.addEvent(
        juce::MidiMessage::timeSignatureMetaEvent(sheet.meter.numerator, sheet.meter.denominator),
        0);
    conductor.addEvent(juce::MidiMessage::keySignatureMetaEvent(sheet.fifths, false), 0);
    // Without a performance the sheet's single tempo goes at tick 0; with one, each performed
    // tempo change goes at its own tick, unscaled.
    if (performance == nullptr)
        conductor.addEvent(juce::MidiMessage::tempoMetaEvent(sheet.microsPerQuarter), 0);
    else
        for (const PerformedTempo& tempo : performance->tempos)
            conductor.addEvent(juce::MidiMessage::tempoMetaEvent(tempo.microsecondsPerQuarter),
                               static_cast<double>(tempo.tick));
    // Tracks the previous part's name, empty included, so a chord that reappears after a part with
    // no chord is marked again.
    std::string lastChord;
    for (size_t h = 0; h < sheet.halfBars.size(); ++h)
        for (size_t part = 0; part < 2; ++part)
        {
            const auto& chord = sheet.halfBars[h].chords[part];
            const std::string name = chord ? chordText(*chord) : std::string();
            // Each half-bar has two parts; part 1 starts halfBarTicks / 2 in, and dividing by
            // toSheet turns that sheet position into file ticks.
            if (!name.empty() && name != lastChord)
                conductor.addEvent(textEvent(
                    MARKER, name,
                    static_cast<double>(static_cast<int>(h) * sheet.halfBarTicks +
                                        static_cast<int>(part) * (sheet.halfBarTicks / 2)) /
                        toSheet));
            lastChord = name;
        }

    std::array<juce::MidiMessageSequence, 2> hands;
    hands[0].addEvent(textEvent(TRACK_NAME, "Right hand", 0));
    hands[1].addEvent(textEvent(TRACK_NAME, "Left hand", 0));
    if (performance != nullptr)
    {
        // Performed note times are used as they stand, both for choosing the staff and as event
        // times.
        for (const PerformedNote& note : performance->notes)
        {
            const double onset = static_cast<double>(note.start);
            const int staff = staffFor(sheet, note.pitch, onset);
            addNote(hands[static_cast<size_t>(staff)], staff + 1, note.pitch, note.velocity, onset,
                    static_cast<double>(note.end));
        }
        // Every pedal change is copied into both hands' tracks, each on its own channel, as 127
        // for down and 0 for up.
        for (size_t hand = 0; hand < hands.size(); ++hand)
            for (const PedalChange& change : performance->pedal)
                hands[hand].addEvent(juce::MidiMessage::controllerEvent(static_cast<int>(hand) + 1,
                                                                        SUSTAIN_PEDAL_CONTROLLER,
                                                                        change.down ? 127 : 0),
                                     static_cast<double>(change.tick));
    }
    else if (!humanised)
        for (const WrittenNote& note : sheet.notes)
            addNote(hands[static_cast<size_t>(note.staff)], note.staff + 1, note.pitch,
                    note.velocity, note.onset, note.onset + note.duration);
    else
    {
        // Only note-ons that have a matched note-off are written; the onset is converted to sheet
        // ticks just for the staff lookup, while the note keeps the run's own timestamps.
        for (const juce::MidiMessageSequence::MidiEventHolder* event : grid.performed)
        {
            const juce::MidiMessage& message = event->message;
            if (!message.isNoteOn() || event->noteOffObject == nullptr)
                continue;
            const double onset = message.getTimeStamp();
            const int staff = staffFor(sheet, message.getNoteNumber(), onset * toSheet);
            addNote(hands[static_cast<size_t>(staff)], staff + 1, message.getNoteNumber(),
                    message.getVelocity(), onset, event->noteOffObject->message.getTimeStamp());
        }
    }

    std::vector<const juce::MidiMessageSequence*> tracks{&conductor};
    for (auto& hand : hands)
    {
        // Links each note-on to its note-off within the track once all of its events are in place.
        updateMatchedPairs(hand);
        tracks.push_back(&hand);
    }
    // The conductor goes first, then the right hand and the left hand, in the order tracks is
    // filled.
    return serialiseMidiFile(tracks, division);
}
