#pragma once

#include "random/random.h"

#include <QMap>
#include <QString>

#include <cstdint>

// A map from text to an entry, read and written through an inserting lookup: a key that is
// absent is added with an empty entry. (A look ahead that must add nothing finds instead.) Each
// table also keeps the insertion counter that decides when adding a key draws from the random
// source (see keyedLookup), because long runs reproduce their files only if those draws fall
// exactly where they always did.
template <typename Entry> struct KeyedTable
{
    QMap<QString, Entry> entries;    // key -> entry, never iterated by the stages
    std::uint32_t newKeyCounter = 0; // counts new keys; sometimes replaced by a draw
};

// Called once for every key added to a table. Counts the groups of three one-bits at the
// low end of the counter (lowest group first, stopping at the first group that is not all
// ones, at most 11 groups), adds 1, and replaces the counter with one next() result of
// `random` when exactly three groups were counted: the first time at the 512th new key.
void countNewKey(std::uint32_t& newKeyCounter, RandomSource& random);

// The inserting lookup: returns the entry of `key`, adding it empty (and counting it as a
// new key, with any draw that makes from `random`) when absent.
template <typename Entry>
Entry& keyedLookup(KeyedTable<Entry>& table, const QString& key, RandomSource& random)
{
    auto found = table.entries.find(key);
    if (found != table.entries.end())
        return found.value();
    countNewKey(table.newKeyCounter, random);
    return table.entries.insert(key, Entry{}).value();
}
