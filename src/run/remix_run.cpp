/*
 * Turns a remix's options into a filled OwnPiece and a checked run length before any walk is made.
 * It first reads the pieces: several paths are read together, and one path is read with its labels
 * file. It then refuses an Nbeats longer than remixLongestBars allows, then asks
 * findRunBoundProblem about the step count, and only then turns the key into
 * choices.transposition. The first refusal returns at once, so the later checks do not run. Both
 * length checks go through segmentsInBar, so a remix is measured in bars of the piece's own meter.
 */
#include "remix_run.h"

#include "generate/progression_walk.h"
#include "piece/run_bounds.h"
#include "run_arguments.h"

#include <algorithm>
#include <climits>
#include <string>

std::int64_t remixStepCount(const OwnPiece& own, std::int32_t Nbeats)
{
    // Multiplied in 64 bits so that a large Nbeats cannot overflow; e.g. 8 bars of a piece with 3
    // segments a bar give 24 steps.
    const std::int64_t steps = std::int64_t{Nbeats} * own.segmentsInBar;
    return std::min<std::int64_t>(steps, walkStepCount(INT32_MAX / 2));
}

// longestRun counts two half-bars a step of Nbeats; here Nbeats counts bars.
std::int64_t remixLongestBars(const OwnPiece& own)
{
    // Integer division rounds down: a longestRun of 7 with 4 segments a bar gives 14 / 4 = 3 bars.
    return 2 * std::int64_t{own.longestRun} / own.segmentsInBar;
}

std::optional<RemixProblem> prepareRemix(const RemixRequest& request, OwnPiece& own,
                                         RunChoices& choices)
{
    const PieceChoice choice{request.plain, request.parts};
    const auto problem =
        request.piecePaths.size() > 1
            ? prepareOwnPieces(request.piecePaths, !request.keepDurations, own, choice)
            : prepareOwnPiece(request.piecePaths.front(), request.labelsPath,
                              !request.keepDurations, own, choice);
    if (problem)
        return RemixProblem{problem->path, problem->what};
    const std::int64_t longestBars = remixLongestBars(own);
    // Marked as a usage error, since the length asked for is at fault and not the file.
    if (request.Nbeats > longestBars)
        return RemixProblem{request.piecePaths.front(),
                            QStringLiteral("Nbeats %1 is longer than the longest run this piece "
                                           "allows, %2 bars")
                                .arg(request.Nbeats)
                                .arg(longestBars),
                            true};
    // Checks the densest half-bar of the reference sequence against the number of steps the run
    // would take.
    if (const auto bound = findRunBoundProblem(densestHalfBarNotes(own.referenceSequence),
                                               remixStepCount(own, request.Nbeats)))
        return RemixProblem{request.piecePaths.front(), *bound};
    if (request.key != nullptr)
    {
        std::string keyProblem;
        // keyProblem is read only when no transposition comes back.
        choices.transposition = transpositionForKey(request.key, own, keyProblem);
        if (!choices.transposition)
            return RemixProblem{request.key,
                                QStringLiteral("--key: %1").arg(QString::fromStdString(keyProblem)),
                                true};
    }
    return std::nullopt;
}
