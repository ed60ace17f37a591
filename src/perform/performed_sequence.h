#pragma once

#include "generate/event_stream.h"
#include "performance.h"

#include <QByteArray>
#include <QString>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

// A performance of a MIDI sequence: the notes taken out of it, performed, and put back with
// the tempo map and pedal, the sequence's other events kept.

// A sequence taken apart: its notes (each note-on with the note-off that ends it), its
// tempo changes, its sustain pedal (outside channel 10; down from 64), and every other
// event (time and key signatures, markers, program changes) as it was.
struct SequenceParts
{
    std::vector<PerformedNote> notes;
    std::vector<PerformedTempo> tempos;
    std::vector<PedalChange> pedal;
    juce::MidiMessageSequence others;
};

// `sequence` must be paired (updateMatchedPairs); times are ticks. Notes of channel 10
// are marked not performed: percussion keeps its time.
SequenceParts splitSequence(const juce::MidiMessageSequence& sequence);

// The performance as a sequence: `others`, then the tempo map, the pedal (controller 64 on
// channel 1) and the notes; at one tick releases come before strikes. Paired.
juce::MidiMessageSequence performedSequence(const Performance& performance,
                                            const juce::MidiMessageSequence& others);

// What a program knows of the run it performs.
struct PerformSettings
{
    std::uint32_t seed = 1;
    int quarterTicks = 960;
    std::int64_t barTicks = 3840;
    std::optional<int> fixedTempo; // microseconds per quarter note asked for by the user
    bool tempoWritten = false;     // the sequence's tempo is a piece's own, not a run's draw
    QStringList labels;            // the run's label of each half-bar, where it knows them
    bool labelTextures = false;    // they are the built-in label text's, texture letters and all
    // The half-bars (from 0) that end a phrase, as a form planned them; empty: the performer
    // finds the phrases from the cadences.
    std::vector<int> phraseEnds;
};

// The performance of a run's sequence, paired here if it is not yet: its notes and written
// tempo (the first tempo event, else 120 quarter notes a minute) through perform().
Performance performanceOfRun(const juce::MidiMessageSequence& sequence,
                             const PerformSettings& settings);

// The same as a sequence, every event of `sequence` but its notes, tempo and pedal kept.
juce::MidiMessageSequence performRun(const juce::MidiMessageSequence& sequence,
                                     const PerformSettings& settings);

// The bar of a time signature numerator/denominator at `quarterTicks` a quarter note.
std::int64_t barTicksOf(int numerator, int denominator, int quarterTicks);

// Every track of the Standard MIDI File in `bytes` merged into `merged`, times rescaled to
// TICKS_PER_QUARTER, at one tick in track order and then file order; not paired. Returns
// nothing on success, otherwise one line (no file name) saying why it cannot be read.
std::optional<QString> readMergedSequence(const QByteArray& bytes,
                                          juce::MidiMessageSequence& merged);

// A whole Standard MIDI File performed, for zavizov-perform: every track merged into one,
// times rescaled to 960 ticks a quarter note, the seed given or else seedOfNotes. `force`
// performs a file that is already performed (looksPerformed); otherwise such a file comes
// back unchanged, and `*kept` says so. Returns nothing on success, otherwise one line (no
// file name) saying why the file cannot be read.
std::optional<QString> performFileImage(const QByteArray& bytes, std::optional<std::uint32_t> seed,
                                        bool force, QByteArray& out, bool* kept = nullptr);

// A seed drawn from the notes of a file: the same file gets the same performance.
std::uint32_t seedOfNotes(const std::vector<PerformedNote>& notes);

// The channel messages of a performed sequence for a player whose clock runs at one tempo,
// `microsecondsPerQuarter` for `quarterTicks` ticks: each at the tick where its time under
// the sequence's tempo map falls, in the sequence's order.
std::vector<StreamEvent> atOneTempo(const juce::MidiMessageSequence& sequence, int quarterTicks,
                                    int microsecondsPerQuarter);

// Where the first `bars` bars of `barTicks` each end in the ticks atOneTempo gives: the
// performed bars as a player whose clock runs at one tempo meets them.
std::vector<std::int64_t> barEndsAtOneTempo(const juce::MidiMessageSequence& sequence,
                                            std::int64_t barTicks, std::int64_t bars,
                                            int quarterTicks, int microsecondsPerQuarter);
