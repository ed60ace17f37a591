#include "outputs.h"

#include <limits>

PlayOutput openDryRunOutput()
{
    PlayOutput output;
    output.description = "nothing (dry run)";
    output.playedTicks = [] { return std::numeric_limits<double>::infinity(); };
    output.start = [] {};
    output.schedule = [](const StreamEvent&) { return true; };
    output.silence = [](const std::vector<SoundingNote>&) {};
    output.failure = [] { return std::optional<std::string>(); };
    return output;
}
