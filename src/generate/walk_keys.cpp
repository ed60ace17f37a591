/*
 * Builds and answers the walk's numbered view of a generator's tables. walkKeysFor numbers the
 * label list, the fallback, every transition-key word, the segment keys and then the followers, in
 * that order. It resolves each held key to follower numbers or a variants pointer and sizes the
 * added-key sets to the final label count. Afterwards, lookups answer by number. A key the tables
 * lack gets a shared empty answer and, the first time only, is recorded in `added` and counted
 * through countNewKey, with any draw that makes.
 */
#include "walk_keys.h"

#include "corpus/transition_table.h"

namespace
{
// Absent keys are answered by reference to these, so they live at namespace scope for the whole
// run.
const FollowerList NO_FOLLOWERS;
const QList<Variant> NO_VARIANTS;

// A follower naming a label seen nowhere else is given a new number here.
FollowerList followerListOf(WalkKeys& keys, const QStringList& followers)
{
    FollowerList list;
    list.numbers.reserve(static_cast<size_t>(followers.size()));
    for (const QString& follower : followers)
        list.numbers.push_back(labelNumber(keys, follower));
    return list;
}

// One bit per number, rounded up to whole words: 65 numbers take two words, and 0 numbers take
// none.
NumberSet numberSetFor(std::size_t count)
{
    return NumberSet{std::vector<std::uint64_t>((count + 63) / 64, 0)};
}

std::uint64_t pairOf(int older, int newer)
{
    // Labels 3 and 5 give 0x0000000300000005. The cast to uint32 keeps `newer` from sign-extending
    // into the high half.
    return (static_cast<std::uint64_t>(older) << 32) | static_cast<std::uint32_t>(newer);
}

// The inserting lookup's count, for a key the table lacks: the first time, the key is added.
void countAdded(NumberSet& added, std::size_t number, std::uint32_t& newKeyCounter,
                RandomSource& random)
{
    // add is true only the first time, so repeated lookups of one absent key count it once.
    if (added.add(number))
        countNewKey(newKeyCounter, random);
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
    keys.fallback = labelNumber(keys, generator.fallbackLabel);
    // Keys first, then their followers: the followers are numbered once every key's labels are.
    const auto& transitions = generator.transitions.entries;
    for (auto entry = transitions.cbegin(); entry != transitions.cend(); ++entry)
        for (const QString& label : entry.key().split(QLatin1Char(' ')))
            labelNumber(keys, label);
    // Segment keys are numbered too, so a label that only has variants still gets a slot.
    for (auto entry = generator.segments.entries.cbegin();
         entry != generator.segments.entries.cend(); ++entry)
        labelNumber(keys, entry.key());
    for (auto entry = transitions.cbegin(); entry != transitions.cend(); ++entry)
    {
        FollowerList followers = followerListOf(keys, entry.value());
        // With no space this is a single key. Otherwise "A B" splits at the first space into older
        // A and newer B.
        const qsizetype space = entry.key().indexOf(QLatin1Char(' '));
        if (space < 0)
        {
            const int label = keys.numbers.value(entry.key());
            // The resize after this loop widens singles to every number, including labels without
            // a single key.
            if (keys.singles.size() <= static_cast<size_t>(label))
                keys.singles.resize(static_cast<size_t>(label) + 1);
            keys.singles[static_cast<size_t>(label)] = std::move(followers);
            continue;
        }
        const int older = keys.numbers.value(entry.key().left(space));
        const int newer = keys.numbers.value(entry.key().mid(space + 1));
        keys.pairs.emplace(pairOf(older, newer), std::move(followers));
    }
    // No new numbers are made after this point, so count is the final size of every per-number
    // table.
    const auto count = static_cast<std::size_t>(keys.texts.size());
    keys.singles.resize(count);
    keys.singlesInTable = numberSetFor(count);
    keys.variants.assign(count, nullptr);
    for (std::size_t label = 0; label < count; ++label)
    {
        const QString& text = keys.texts[static_cast<qsizetype>(label)];
        // Presence is kept apart from the list, because a held key may have no followers and must
        // not then count as added.
        if (transitions.contains(text))
            keys.singlesInTable.add(label);
        const auto found = generator.segments.entries.constFind(text);
        if (found != generator.segments.entries.constEnd())
            keys.variants[label] = &found.value();
    }
    // Pairs take count squared bits, indexed older * count + newer: 10 labels take 100 bits in two
    // words.
    keys.added = {numberSetFor(count), numberSetFor(count * count), numberSetFor(count)};
    return keys;
}

int labelNumber(WalkKeys& keys, const QString& label)
{
    const auto found = keys.numbers.constFind(label);
    if (found != keys.numbers.constEnd())
        return found.value();
    // Numbers are dense and in first-seen order: the first label is 0 and the next new one is 1.
    const auto number = static_cast<int>(keys.texts.size());
    keys.numbers.insert(label, number);
    keys.texts.append(label);
    return number;
}

const FollowerList& singleFollowers(WalkKeys& keys, int label)
{
    const auto at = static_cast<std::size_t>(label);
    if (keys.singlesInTable.contains(at))
        return keys.singles[at];
    countAdded(keys.added.singles, at, keys.generator->transitions.newKeyCounter,
               keys.generator->random);
    return NO_FOLLOWERS;
}

const FollowerList& pairFollowers(WalkKeys& keys, int older, int newer)
{
    const auto found = keys.pairs.find(pairOf(older, newer));
    if (found != keys.pairs.end())
        return found->second;
    // With count 10, older 3 and newer 5 give index 35, within the size the pairs set was made
    // for.
    const auto count = static_cast<std::size_t>(keys.texts.size());
    countAdded(keys.added.pairs,
               static_cast<std::size_t>(older) * count + static_cast<std::size_t>(newer),
               keys.generator->transitions.newKeyCounter, keys.generator->random);
    return NO_FOLLOWERS;
}

const QList<Variant>& labelVariants(WalkKeys& keys, int label)
{
    const auto at = static_cast<std::size_t>(label);
    if (const QList<Variant>* variants = keys.variants[at])
        return *variants;
    countAdded(keys.added.segments, at, keys.generator->segments.newKeyCounter,
               keys.generator->random);
    return NO_VARIANTS;
}

const QList<Variant>* presentVariants(const WalkKeys& keys, int label)
{
    const auto at = static_cast<size_t>(label);
    // A number made after the view was sized has no slot here and is answered by a lookup by text
    // instead.
    if (at < keys.variants.size())
    {
        if (keys.variants[at] != nullptr)
            return keys.variants[at];
        // An absent key the walk has already added reads as present and empty. Otherwise the
        // result is null, and nothing is counted.
        return keys.added.segments.contains(at) ? &NO_VARIANTS : nullptr;
    }
    const auto& entries = keys.generator->segments.entries;
    const auto found = entries.constFind(keys.texts[label]);
    return found == entries.constEnd() ? nullptr : &found.value();
}
