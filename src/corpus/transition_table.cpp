#include "transition_table.h"

QString pairKey(const QString& older, const QString& newer)
{
    return older + QLatin1Char(' ') + newer;
}

void buildTransitionTable(TransitionTable& table, RandomSource& random, const QStringList& labels)
{
    // The single appends stop with the same index as the pair appends, so the link between
    // the last two labels is never recorded under a single key.
    for (qsizetype i = 0; i + 2 < labels.size(); ++i)
    {
        keyedLookup(table, pairKey(labels[i], labels[i + 1]), random).append(labels[i + 2]);
        keyedLookup(table, labels[i], random).append(labels[i + 1]);
    }
}
