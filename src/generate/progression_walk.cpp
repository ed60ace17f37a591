#include "progression_walk.h"

#include "corpus/reference_assets.h"
#include "corpus/segment_table.h"
#include "corpus/transition_table.h"
#include "random/random.h"
#include "segment_renderer.h"

#include <algorithm>
#include <limits>

QString fallbackLabel = QStringLiteral("C");

namespace
{
constexpr int FIRST_ORDER_CHOICES = 10;
constexpr int LAST_SECOND_ORDER_VALUE = 6; // values 7..9 switch to first order
constexpr int JUMP_CHOICES = 20;
constexpr int LAST_NON_JUMP_VALUE = 18; // only 19 jumps

// Steps beyond this would push the segment start past the signed 32-bit tick range.
constexpr std::int32_t MAX_WALK_STEPS = std::numeric_limits<std::int32_t>::max() / SEGMENT_TICKS;

const QString& drawLabel()
{
    return labelList[drawModulo(static_cast<int>(labelList.size()))];
}

// 2 x Nbeats steps. A product outside the signed 32-bit range takes no step: wrapped, a
// very negative length would otherwise turn into a long walk. Longer walks are cut at
// MAX_WALK_STEPS.
std::int32_t stepCountFor(std::int32_t Nbeats)
{
    const std::int64_t doubled = 2 * static_cast<std::int64_t>(Nbeats);
    if (doubled <= 0 || doubled > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(doubled, MAX_WALK_STEPS));
}

// Chooses the key whose followers decide the next label. The pair key is looked up (and
// so added) even when the step then switches to first order or jumps.
QString chooseKey(const QString& older, const QString& newer)
{
    QString key = pairKey(older, newer);
    if (keyedLookup(transitionTable, key).isEmpty())
        key = newer;
    if (drawModulo(FIRST_ORDER_CHOICES) > LAST_SECOND_ORDER_VALUE)
        key = newer;
    if (drawModulo(JUMP_CHOICES) > LAST_NON_JUMP_VALUE)
        key = drawLabel();
    return key;
}

// The followers of `key`, or those of fallbackLabel when it has none.
QStringList followersFor(const QString& key)
{
    const QStringList& followers = keyedLookup(transitionTable, key);
    if (!followers.isEmpty())
        return followers;
    return keyedLookup(transitionTable, fallbackLabel);
}
} // namespace

void runProgressionWalk(std::int32_t Nbeats, juce::MidiMessageSequence& outputSequence)
{
    if (labelList.isEmpty())
        return;
    QString older = drawLabel();
    QString newer = drawLabel();

    const std::int32_t stepCount = stepCountFor(Nbeats);
    std::int32_t segmentStart = 0;
    for (std::int32_t step = 0; step < stepCount; ++step)
    {
        const QStringList followers = followersFor(chooseKey(older, newer));
        // Only a corpus that failed its start-up check can leave the fallback without
        // followers; the walk ends there rather than draw over an empty list.
        if (followers.isEmpty())
            return;
        QString next = followers[drawModulo(static_cast<int>(followers.size()))];

        renderSegment(segmentStart, outputSequence, older);
        segmentStart += SEGMENT_TICKS;
        older = std::move(newer);
        newer = std::move(next);
    }
}
