#pragma once

#include "own_piece.h"
#include "run.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What zavizov-remix makes of its options before its run, for every program that writes
// the remix's piece: the piece or pieces read as the options choose, the run's length
// checked against them, and the key asked for as a transposition.

struct RemixRequest
{
    std::vector<const char*> piecePaths; // one or more pieces, in the order given
    const char* labelsPath = nullptr;    // one piece only
    bool keepDurations = false;
    bool plain = false;
    std::optional<QList<int>> parts;
    const char* key = nullptr;
    std::int32_t Nbeats = 0; // bars of the piece's meter; 0: a run of no set length
};

// Why a remix cannot run: in which file, what, and whether it is the arguments' fault (a
// usage error) rather than the file's.
struct RemixProblem
{
    const char* path;
    QString what;
    bool usage = false;
};

// The walk steps of a remix of `own` that is `Nbeats` bars of the piece's own meter long.
std::int64_t remixStepCount(const OwnPiece& own, std::int32_t Nbeats);

// The longest remix of `own`, in bars of the piece's own meter.
std::int64_t remixLongestBars(const OwnPiece& own);

// Fills `own` from the request's pieces and sets the transposition of `choices` where a
// key is asked for; or returns why the remix cannot run.
std::optional<RemixProblem> prepareRemix(const RemixRequest& request, OwnPiece& own,
                                         RunChoices& choices);
