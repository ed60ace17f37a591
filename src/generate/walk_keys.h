#pragma once

#include "corpus/segment_table.h"
#include "generator.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <unordered_map>
#include <vector>

// A key's followers as the walk draws from them: the number of each follower, in the
// table's order.
struct FollowerList
{
    std::vector<int> numbers;
};

// A set of small numbers (label numbers, or pairs of them), one bit each.
struct NumberSet
{
    std::vector<std::uint64_t> words;

    bool contains(std::size_t number) const
    {
        return number / 64 < words.size() && ((words[number / 64] >> (number % 64)) & 1u) != 0;
    }
    // Adds `number` (below the size the set was made for); false when it was already there.
    bool add(std::size_t number)
    {
        std::uint64_t& word = words[number / 64];
        const std::uint64_t bit = std::uint64_t{1} << (number % 64);
        const bool added = (word & bit) == 0;
        word |= bit;
        return added;
    }
};

// What the walk's inserting lookups have changed in its generator's tables: the keys they
// added, empty, by label number. Each added key was counted by its table's new-key counter
// (with any draw that made), and only whether a key is present decides later counts, so
// this and the counters are all a walk needs to know of the tables' changes.
struct AddedKeys
{
    NumberSet singles;  // single keys of the transition table
    NumberSet pairs;    // pair keys of the transition table, older * label count + newer
    NumberSet segments; // keys of the segment table
};

// The walk's view of its generator's transition and segment tables by label number, so that a step
// builds no key text, searches no table by text and allocates nothing. Every label the tables
// or the label list name is numbered, and every key the tables hold is found, when the view is
// made. The walk's inserting lookups then leave the tables as they are: a key the tables lack is
// recorded in `added` and counted by its table's counter (countNewKey) at the moment a lookup by
// text would have added it, so the counters, and the draws they make, stay exactly where lookups
// by text put them. The answers point into the tables, which must not change while a walk uses
// them.
struct WalkKeys
{
    Generator* generator = nullptr;    // whose tables these are
    QHash<QString, int> numbers;       // label text -> number
    QStringList texts;                 // number -> label text
    std::vector<int> listNumbers;      // label list index -> number
    int fallback = -1;                 // number of the generator's fallback label
    std::vector<FollowerList> singles; // by number; empty where the table lacks the key
    NumberSet singlesInTable;          // numbers whose single key the table holds
    std::unordered_map<std::uint64_t, FollowerList>
        pairs;                                   // the table's pair keys, (older << 32) | newer
    std::vector<const QList<Variant>*> variants; // by number; null where the table lacks the key
    AddedKeys added;                             // what the walk's lookups have added so far
};

// Numbers the labels of `generator`'s label list and tables and finds every key its tables
// hold, adding nothing to them.
WalkKeys walkKeysFor(Generator& generator);

// The number of `label`, numbering it when new.
int labelNumber(WalkKeys& keys, const QString& label);

// The followers of the single key `label` (a number).
const FollowerList& singleFollowers(WalkKeys& keys, int label);

// The followers of the pair key of the labels `older` and `newer` (numbers).
const FollowerList& pairFollowers(WalkKeys& keys, int older, int newer);

// The variants of `label` (a number) in the segment table.
const QList<Variant>& labelVariants(WalkKeys& keys, int label);

// The variants of `label` (a number) where the segment table holds it, else null. Unlike
// labelVariants it adds no key, so that a choice may look ahead at labels the walk may
// never play without moving the draws the tables make when keys are added.
const QList<Variant>* presentVariants(const WalkKeys& keys, int label);
