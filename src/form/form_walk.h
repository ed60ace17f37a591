#pragma once

#include "form_plan.h"
#include "generate/progression_walk.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

// A run shaped by a form: the walk plays the labels of a plan in place of its own draws,
// and its last half-bar is the tonic chord held. The walk's own draws are still made, so
// everything else (the variants, their jitter) is the seed's. One object serves one run and
// must outlive it; the plan and the final chord are left here for the caller.
struct FormedRun
{
    FormSource source; // what the plan is made from, set by the run
    FormPlan plan;
    // The last half-bar as played: its start in ticks (-1 until played), its label and the
    // held chord's notes, untransposed, as a segment's variant holds them. The chord is
    // struck as soon after the half-bar's start as no earlier note of its keys can still be
    // released, so that no earlier release cuts it short.
    std::int32_t finalStart = -1;
    QString finalLabel;
    Variant finalChord;

    // The walk's choices that follow the plan, and what they need between steps.
    WalkChoices choices;
    const WalkChoices* inner = nullptr; // the program's own rendering, or none
    std::vector<int> numbers;           // the plan's labels as the walk numbers them
    std::map<int, double> releases;     // key -> the latest its earlier notes may be released,
                                        // in ticks from the last half-bar's start
    std::int64_t steps = 0;
    FormKey key;
};

// Plans the form of a walk of `stepCount` steps over `formed.source` with draws from the
// walk's generator, and makes the walk in `state`, just started, follow it: its two starting
// labels are the plan's first two, its choices `formed.choices`. `inner` (may be null) keeps
// rendering every half-bar but the last; the last, the held chord, is told to the
// generator's segment observer with index -1. A plan without labels leaves the walk as it is.
void shapeWalk(FormedRun& formed, std::int64_t stepCount, WalkState& state,
               const WalkChoices* inner);

// The tonic chord of `key` held for a whole half-bar, voiced after `played`: its bass the
// tonic at or below its lowest note, above it the chord in close position up to its
// highest chord tone, at its mean velocity. Keys in `sounding` (still held from before) are
// left out, the bass moved an octave.
Variant heldTonicChord(const Variant& played, FormKey key, const std::set<int>& sounding = {});
