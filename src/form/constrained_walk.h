#pragma once

#include <functional>
#include <optional>
#include <vector>

// Walks of a given length over a chain whose next label depends on the two labels before it,
// drawn so that chosen positions hold labels from chosen sets, and drawn exactly: among the
// walks that meet the constraints each has its chain probability, renormalised. A backward
// pass weighs, position by position, how likely each pair of labels is to be completed into a
// walk that meets every constraint after it; the forward draw then takes each label with the
// chain's probability times that weight.

// The chain: its states are pairs of adjacent labels (numbers 0..labelCount-1).
struct PairChain
{
    struct Step
    {
        int state;          // index into states
        double probability; // of this step from its state; a state's steps sum to 1
    };
    struct State
    {
        int older = 0;
        int newer = 0;
        std::vector<Step> next; // empty: the chain stops here
    };
    int labelCount = 0;
    std::vector<State> states;
    std::vector<Step> start; // the first two labels, as a state, with their chance
};

// Which labels each position may hold: an empty entry (or a position past the end of
// `allowed`) takes any label.
struct PositionConstraints
{
    std::vector<std::vector<bool>> allowed; // by position, then by label

    bool permits(int position, int label) const;
    // Position `position` may hold only the labels for which `member` is true.
    void require(int position, const std::vector<bool>& member);
    // Position `position` must hold `label`.
    void pin(int position, int label, int labelCount);
};

// Whether some walk of `length` labels (length >= 1) meets `constraints`.
bool constraintsMeetable(const PairChain& chain, int length,
                         const PositionConstraints& constraints);

// Whether the walk drawn so far (`labels`) had better not go on with `next`.
using WalkAvoidance = std::function<bool(const std::vector<int>& labels, int next)>;

// Draws a walk of `length` labels (length >= 1) meeting `constraints`, each draw taking
// `fraction()` (0 <= fraction < 1) once. Nothing, having drawn nothing, when no walk meets
// them. With `breakLoops` a label that would make a pair of labels alternate a third time
// running (A B A B A B), or after which the chain could only do so, is passed over wherever
// another can still meet the constraints; so is a label that `avoid` names. These rules
// apply to the draw alone: the constraints are met exactly, the rules where they can be.
std::optional<std::vector<int>> drawConstrainedWalk(const PairChain& chain, int length,
                                                    const PositionConstraints& constraints,
                                                    const std::function<double()>& fraction,
                                                    bool breakLoops,
                                                    const WalkAvoidance& avoid = {});

// The chain a run's walk follows over `labels` (label numbers in piece order), less its
// rare jumps to any label: the pair of the last two labels chooses among the labels that
// followed that pair in the piece in 7 steps of 10, the last label alone among the labels
// that followed it in the rest, and alone always where the pair was never followed. As in
// the run's tables, a label is followed only where a third label comes after the two; a
// label that never is ends the chain, rather than leading into the walk's fallback label,
// so that no pair of labels is produced that the piece does not hold. The first label is
// taken as the walk takes it, from every label of the piece alike, and the second from
// those that followed the first.
PairChain walkChain(const std::vector<int>& labels, int labelCount);
