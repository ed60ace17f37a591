#pragma once

#include "corpus.h"
#include "form/form_walk.h"
#include "generate/event_stream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

// A run of the generator over a corpus: the one place that knows the order of its draws.
// A seed reproduces a piece only because every program makes the same draws in the same
// order: the transposition, the keyed tables' own draws while the tables are built, the
// tempo, the walk's two starting labels, then the walk's steps.

// What a run sets instead of taking it from its draw. The draw is made all the same, so
// that every later draw stays where it is and the rest of the piece is the seed's.
struct RunChoices
{
    std::optional<int> transposition; // semitones, -4..+7 as the draw gives them, or any
                                      // value that keeps the corpus's notes within 0..127
    std::optional<int> tempo;         // microseconds per quarter note
    // A program's own choices in place of the walk's plain draws (a remix's choice by join),
    // or none; it must outlive the run.
    const WalkChoices* walk = nullptr;
    // Events a program puts at the start of the sequence (a time or key signature), after
    // the tempo and before the walk's first note; they draw nothing. Sequences only.
    std::function<void(juce::MidiMessageSequence&)> openingEvents;
    // Shapes the walk into a piece with form (shapeWalk), planned with draws made after the
    // walk's two starting draws; openRun sets its source to the corpus, which must stay
    // until the walk has started, and the plan is left here. Or none. It must outlive the
    // run. An endless stream is not shaped.
    FormedRun* form = nullptr;
    // Test hook: told of every draw of the run, as RandomSource::observer.
    DrawObserver drawObserver;
};

// Readies `generator` for a run's tempo draw: seeds its source with `seed` (an observer set
// on it stays), draws the transposition (replaced by the chosen one, if any) and installs
// `corpus` into its tables.
void openRun(Generator& generator, const Corpus& corpus, std::uint32_t seed,
             const RunChoices& choices = {});

// A new generator readied by openRun.
Generator makeGenerator(const Corpus& corpus, std::uint32_t seed, const RunChoices& choices = {});

// The rest of the run on a generator readied by openRun (with the same `choices`) as
// one sequence: the tempo event at time 0, then every note of 2 x Nbeats segments (none
// when Nbeats is 0 or less), the run's stream collected (collectStream): its events as the
// file has them, a note struck again while it sounds ended first, but each note-on not yet
// linked to its note-off (updateMatchedPairs links them).
juce::MidiMessageSequence runToSequence(Generator& generator, std::int32_t Nbeats,
                                        const RunChoices& choices = {});

// runToSequence for a run counted in walk steps (a remix counts bars of its piece's meter,
// which need not be two segments each).
juce::MidiMessageSequence runStepsToSequence(Generator& generator, std::int32_t stepCount,
                                             const RunChoices& choices = {});

// The whole run as one sequence, on a generator of its own.
juce::MidiMessageSequence runToSequence(const Corpus& corpus, std::uint32_t seed,
                                        std::int32_t Nbeats, const RunChoices& choices = {});

// The same run as a stream of `stepCount` walk steps (2 x Nbeats), or an endless one for
// ENDLESS_STEPS: the events come in file order, paired. The stream owns its generator.
// Returns nothing when the corpus has no label.
std::optional<EventStream> runToStream(const Corpus& corpus, std::uint32_t seed,
                                       std::int64_t stepCount, const RunChoices& choices = {});
