#include "remix_run.h"

#include "piece/run_bounds.h"
#include "run_arguments.h"

#include <string>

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
    if (request.Nbeats > own.longestRun)
        return RemixProblem{
            request.piecePaths.front(),
            QStringLiteral("Nbeats %1 is longer than the longest run this piece allows, %2")
                .arg(request.Nbeats)
                .arg(own.longestRun),
            true};
    if (const auto bound = findRunBoundProblem(densestHalfBarNotes(own.referenceSequence),
                                               2 * std::int64_t{request.Nbeats}))
        return RemixProblem{request.piecePaths.front(), *bound};
    if (request.key != nullptr)
    {
        std::string keyProblem;
        choices.transposition = transpositionForKey(request.key, own, keyProblem);
        if (!choices.transposition)
            return RemixProblem{request.key,
                                QStringLiteral("--key: %1").arg(QString::fromStdString(keyProblem)),
                                true};
    }
    return std::nullopt;
}
