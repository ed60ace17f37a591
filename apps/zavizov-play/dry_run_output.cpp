#include "outputs.h"

#include <limits>

namespace
{
// An endless clock: every event has played the moment it is handed over.
class DryRunOutput final : public PlayOutput
{
  public:
    std::string description() const override { return "nothing (dry run)"; }
    double playedTicks() override { return std::numeric_limits<double>::infinity(); }
    void start() override {}
    bool schedule(const StreamEvent&) override { return true; }
    void silence(const std::vector<SoundingNote>&) override {}
};
} // namespace

std::unique_ptr<PlayOutput> openDryRunOutput()
{
    return std::make_unique<DryRunOutput>();
}
