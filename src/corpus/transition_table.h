#pragma once

#include "keyed_table.h"

#include <QStringList>

// Key -> the labels that followed it, with repeats. A single key is one label; a pair key
// is two adjacent labels joined by one space, the older first.
using TransitionTable = KeyedTable<QStringList>;

extern TransitionTable transitionTable;

// Records, for every window of three adjacent labels, the third under the pair key of the
// first two, and the second under the single key of the first. transitionTable must be
// empty; fewer than three labels record nothing.
void buildTransitionTable(const QStringList& labels);
