#pragma once

// One channel message at its tick, as the tests that compare a stream, a file and a plugin's
// output collect them; equal events print alike on both sides of a failed comparison.

#include <cstdint>
#include <ostream>

namespace fixture
{
struct TickEvent
{
    std::int64_t tick;
    int status;
    int note;
    int velocity;
    bool operator==(const TickEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TickEvent& e)
{
    return out << "{" << e.tick << " " << e.status << " " << e.note << " " << e.velocity << "}";
}
} // namespace fixture
