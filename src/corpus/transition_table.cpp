#include "transition_table.h"
// Placeholder until the transition table lands.
TransitionTable transitionTable;
void buildTransitionTable(const QStringList&) {}
