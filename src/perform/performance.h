#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// A performer: turns the notes of a finished piece into a performance of them, as a pianist
// plays from a score. It sets a tempo map (a base tempo suited to the piece's density,
// phrase-arch rubato, a final ritardando and a fermata), legato sustain pedal changed with
// the harmony, dynamics (phrase arcs, the melody above its chord by an amount that follows
// the texture, metrical accents), timing (the melody's lead, breaths at phrase ends,
// articulation), and makes sure that no note is cut short by a release of its own key.
// The same notes and seed always give the same performance; nothing outside is drawn.

// One note, times in ticks of the piece.
struct PerformedNote
{
    std::int64_t start = 0;
    std::int64_t end = 0; // after start
    int pitch = 60;
    int velocity = 64;     // 1..127
    int channel = 0;       // 0..15
    bool performed = true; // false: kept as written (percussion)
    bool operator==(const PerformedNote&) const = default;
};

// A tempo change at a tick.
struct PerformedTempo
{
    std::int64_t tick = 0;
    int microsecondsPerQuarter = 500000;
    bool operator==(const PerformedTempo&) const = default;
};

// The sustain pedal pressed or lifted at a tick.
struct PedalChange
{
    std::int64_t tick = 0;
    bool down = false;
    bool operator==(const PedalChange&) const = default;
};

// A phrase as the performance shapes it: it swells from its start to its peak and settles
// to its end (ticks; the end is the next phrase's start).
struct PerformedPhrase
{
    std::int64_t start = 0;
    std::int64_t peak = 0;
    std::int64_t end = 0;
};

// What the performer knows of the piece.
struct PerformInput
{
    std::vector<PerformedNote> notes;
    int quarterTicks = 960;              // ticks of a quarter note
    std::int64_t segmentTicks = 1920;    // a half-bar (or the segment of the piece's meter)
    std::int64_t barTicks = 3840;        // a bar of the piece's meter
    int microsecondsPerQuarter = 500000; // the written tempo
    // Whether that tempo is the composer's (a file's, a piece's own): the base tempo then
    // stays near it, slower by 1.6 times or quicker by 1.1 times at most. Otherwise (the
    // tempo a run drew) the density alone sets the base.
    bool tempoWritten = false;
    // The tempo to play at, as a user asks for it: the base of the tempo map, which then
    // only breathes around it.
    std::optional<int> fixedTempo;
    // One label per segment (as a label text names them), or empty: the harmony is then
    // found from the notes alone. A change of label changes the pedal.
    QStringList labels;
    // Whether the labels carry the built-in label text's texture letters after the chord
    // (p patterned, h high, v and u full, t triplets); otherwise the texture is found from
    // the notes.
    bool labelTextures = false;
    // Segments that end a phrase (counted from 0), the last of them the piece's last (the
    // last phrase runs on to the piece's end), or empty: the phrases are then found from the
    // cadences, about every four bars.
    std::vector<std::int64_t> phraseEnds;
    std::uint32_t seed = 1;
};

struct Performance
{
    std::vector<PerformedNote> notes;   // by start, then pitch
    std::vector<PerformedTempo> tempos; // the map, the first at tick 0
    std::vector<PedalChange> pedal;     // alternately down and up, ending up
    std::vector<PerformedPhrase> phrases;
    std::int64_t ritardandoStart = 0; // where the final ritardando begins
    std::int64_t fermataTick = 0;     // the last chord's onset, held longer
};

// The performance of `input`. Notes keep their pitches and channels, one for one; notes
// with performed == false keep their times and velocities too.
Performance perform(const PerformInput& input);

// The harmony change points of `notes`: the ticks at which the label of a segment, or of
// a segment's second beat, differs from the one before, found by the harmony labeller
// from the notes' key durations. A performance changes its pedal at each of these, and
// the performance table checks it does.
std::vector<std::int64_t> harmonyChanges(const std::vector<PerformedNote>& notes, int quarterTicks,
                                         std::int64_t segmentTicks);

// Whether a file with these tempo changes and pedal changes counts as performed already:
// a tempo map of its own (at least four different tempos) and a sustain pedal.
bool looksPerformed(const std::vector<PerformedTempo>& tempos, std::size_t pedalChanges);

// Where each note stops sounding under `pedal`: a key released while the pedal is down
// sounds on until the pedal lifts, or until its key is struck again. One end per note, in
// the order of `notes`.
std::vector<std::int64_t> pedalledEnds(const std::vector<PerformedNote>& notes,
                                       const std::vector<PedalChange>& pedal);

// The shortest time two notes must sound together for their harsh interval to be heard as
// a clash, in ticks.
constexpr std::int64_t CLASH_TICKS = 30;

// Whether two pitches stand a minor second, a tritone or a major seventh apart (in any
// octave).
bool harshInterval(int a, int b);

// The segments (from 0, each `segmentTicks` long) in which two notes at a harsh interval
// sound together for CLASH_TICKS or more, the notes sounding from their start to the
// given end. One flag per segment up to the last end.
std::vector<bool> clashingSegments(const std::vector<PerformedNote>& notes,
                                   const std::vector<std::int64_t>& ends,
                                   std::int64_t segmentTicks);
