#pragma once

#include "keyed_table.h"

#include <QStringList>

// Key -> the labels that followed it, with repeats. A single key is one label; a pair key
// is two adjacent labels joined by one space, the older first.
using TransitionTable = KeyedTable<QStringList>;

// The label whose followers the walk uses when a key has none, for the built-in piece; a
// corpus of another piece names its own.
inline constexpr char DEFAULT_FALLBACK_LABEL[] = "C";

// The pair key of two adjacent labels: the older label, one space, the newer label. Labels
// hold no whitespace, so pair keys and single keys never collide.
QString pairKey(const QString& older, const QString& newer);

// Records, for every window of three adjacent labels, the third under the pair key of the
// first two, and the second under the single key of the first, in `table`, which must be
// empty; fewer than three labels record nothing. A label gets a single key only if it
// stands at index n-3 or earlier. Draws nothing but the keyed table's own draws (from
// `random`).
void buildTransitionTable(TransitionTable& table, RandomSource& random, const QStringList& labels);
