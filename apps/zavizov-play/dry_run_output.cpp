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
    std::size_t schedule(std::span<const StreamEvent> events) override { return events.size(); }
    void silence(const std::vector<SoundingNote>&) override {}
    bool usesPlayersSounding() const override { return false; }
};
} // namespace

std::unique_ptr<PlayOutput> openDryRunOutput()
{
    return std::make_unique<DryRunOutput>();
}
