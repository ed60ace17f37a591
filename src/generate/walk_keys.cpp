#include "walk_keys.h"

#include "corpus/transition_table.h"

namespace
{
FollowerList followerListOf(WalkKeys& keys, const QStringList& followers)
{
    FollowerList list{&followers, {}};
    list.numbers.reserve(static_cast<size_t>(followers.size()));
    for (const QString& follower : followers)
        list.numbers.push_back(labelNumber(keys, follower));
    return list;
}
} // namespace

WalkKeys walkKeysFor(Generator& generator)
{
    WalkKeys keys;
    keys.generator = &generator;
    const QStringList& labels = generator.labels;
    keys.listNumbers.reserve(static_cast<size_t>(labels.size()));
    for (const QString& label : labels)
        keys.listNumbers.push_back(labelNumber(keys, label));
    return keys;
}

int labelNumber(WalkKeys& keys, const QString& label)
{
    const auto found = keys.numbers.constFind(label);
    if (found != keys.numbers.constEnd())
        return found.value();
    const auto number = static_cast<int>(keys.texts.size());
    keys.numbers.insert(label, number);
    keys.texts.append(label);
    keys.singles.emplace_back();
    keys.variants.push_back(nullptr);
    return number;
}

const FollowerList& singleFollowers(WalkKeys& keys, int label)
{
    FollowerList& memo = keys.singles[static_cast<size_t>(label)];
    // Numbering the followers may add labels, but the deque keeps `memo` in place.
    if (memo.labels == nullptr)
        memo = followerListOf(keys, keyedLookup(keys.generator->transitions, keys.texts[label],
                                                keys.generator->random));
    return memo;
}

const FollowerList& pairFollowers(WalkKeys& keys, int older, int newer)
{
    const std::uint64_t pair =
        (static_cast<std::uint64_t>(older) << 32) | static_cast<std::uint32_t>(newer);
    const auto found = keys.pairs.find(pair);
    if (found != keys.pairs.end())
        return found->second;
    const QString key = pairKey(keys.texts[older], keys.texts[newer]);
    FollowerList list =
        followerListOf(keys, keyedLookup(keys.generator->transitions, key, keys.generator->random));
    return keys.pairs.emplace(pair, std::move(list)).first->second;
}

const QList<Variant>& labelVariants(WalkKeys& keys, int label)
{
    const QList<Variant>*& memo = keys.variants[static_cast<size_t>(label)];
    if (memo == nullptr)
        memo = &keyedLookup(keys.generator->segments, keys.texts[label], keys.generator->random);
    return *memo;
}

const QList<Variant>* presentVariants(const WalkKeys& keys, int label)
{
    const auto at = static_cast<size_t>(label);
    if (at < keys.variants.size() && keys.variants[at] != nullptr)
        return keys.variants[at];
    const auto& entries = keys.generator->segments.entries;
    const auto found = entries.constFind(keys.texts[label]);
    return found == entries.constEnd() ? nullptr : &found.value();
}
