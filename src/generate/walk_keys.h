#pragma once

#include "corpus/segment_table.h"
#include "generator.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

// A key's followers as the walk draws from them: the table's list and, in the same order,
// the number of each follower.
struct FollowerList
{
    const QStringList* labels = nullptr;
    std::vector<int> numbers;
};

// The walk's view of its generator's transition and segment tables by label number, so that a step
// builds no key text and searches no table by text. Every key still passes through the
// inserting lookup (keyedLookup) the first time the walk needs it, at the moment a lookup
// by text would first be made; later needs of it are answered from here. A lookup of a
// present key changes nothing, so the tables' counters, and the draws they make when
// keys are added, stay exactly where lookups by text put them. The answers point into the
// tables, which must not be copied or have entries removed while a walk uses them.
struct WalkKeys
{
    Generator* generator = nullptr;                        // whose tables these are
    QHash<QString, int> numbers;                           // label text -> number
    QStringList texts;                                     // number -> label text
    std::vector<int> listNumbers;                          // label list index -> number
    std::deque<FollowerList> singles;                      // by number; labels null until looked up
    std::unordered_map<std::uint64_t, FollowerList> pairs; // by (older << 32) | newer
    std::deque<const QList<Variant>*> variants;            // by number; null until looked up
};

// Numbers the labels of `generator`'s label list, touching no table.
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
