#pragma once

#include "score/form_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Corpus;
struct RemixChoiceSource;

// Length of a default run of the program, in beats.
constexpr int32_t DEFAULT_RUN_BEATS = 100;

// The file the program writes for `nbeats` and `seed` when it carries `referenceBytes` and
// `labelBytes`: the program's own stages run in its order, shaped by a form when `form` is
// set (as the companions' --form shapes them). Nothing when the pair fails the program's
// start-up check.
std::optional<std::vector<uint8_t>> generatePiece(const std::vector<uint8_t>& referenceBytes,
                                                  const std::vector<uint8_t>& labelBytes,
                                                  int32_t nbeats, uint32_t seed, bool form = false);

// The corpus of a reference piece and its label text; nothing when the pair fails the
// program's start-up check.
std::optional<Corpus> corpusOfBytes(const std::vector<uint8_t>& referenceBytes,
                                    const std::vector<uint8_t>& labelBytes);

// A run of `corpus` for `nbeats` and `seed` as the form table measures it: its half-bars'
// labels, its notes, key and transposition, and its phrase ends (the plan's with `form`,
// else every phraseLengthOf the corpus's labels). `remix`, when given, makes the run's
// choices as zavizov-remix makes them for a piece of its own.
FormSubject generateFormSubject(const Corpus& corpus, int32_t nbeats, uint32_t seed, bool form,
                                const RemixChoiceSource* remix = nullptr);

// The form table of the default runs of seeds 1..`runs` of `corpus`, `nbeats` long, as they
// are and with form, after a line naming the runs and the corpus's phrase length, and
// followed by the notices of the runs with form, each with the number of runs it concerns.
std::string formTableOfRuns(const Corpus& corpus, int32_t nbeats, int runs,
                            const RemixChoiceSource* remix);

// formTableOfRuns for zavizov-remix's runs over the piece at `path`, read and labelled as
// it reads them by default, DEFAULT_RUN_BEATS long or as long as the piece allows. Nothing,
// with `problem` set, when the piece cannot be read.
std::optional<std::string> remixFormTable(const char* path, int runs, std::string& problem);

// The same run performed, as zavizov-play --perform plays it and zavizov-sheet --perform
// writes it: the run's notes through the performer, seeded with the run's seed; with `form`
// the run is shaped by a form and phrased by its plan, as with --form --perform.
std::optional<std::vector<uint8_t>>
generatePerformedPiece(const std::vector<uint8_t>& referenceBytes,
                       const std::vector<uint8_t>& labelBytes, int32_t nbeats, uint32_t seed,
                       bool form = false);
