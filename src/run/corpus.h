#pragma once

#include "generate/generator.h"

#include <QString>
#include <QStringList>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

// The material a run walks: a piece as one track with its labels, from the pair built into
// the program or from a user's piece (prepareOwnPiece). Building it draws nothing; the
// tables are built from it inside the run, where their own draws belong.
struct Corpus
{
    juce::MidiMessageSequence referenceSequence; // the piece as one track, paired
    QStringList labels;                          // one per half-bar
    QString fallbackLabel = QString::fromLatin1(DEFAULT_FALLBACK_LABEL); // the walk's last resort
    std::int32_t longestRun = 0; // the largest Nbeats the piece allows
    int tonic = 0;               // pitch class of the piece's key, 0 = C
    bool minor = false;          // whether that key is minor
};

// Reads the built-in piece and label text into `corpus` and runs the start-up check on them.
// Returns the check's one-line problem, or nothing when the pair serves. Draws nothing.
std::optional<QString> loadEmbeddedCorpus(Corpus& corpus);

// Makes `corpus` the material of `generator`: its labels, fallback label, and segment and
// transition tables, built anew. The tables' inserting lookups make the keyed tables'
// draws, so this belongs between the transposition draw and the tempo draw.
void installCorpus(Generator& generator, const Corpus& corpus);
