#include "decimal.h"

#include <limits>

std::int32_t parseDecimal(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    // The magnitude is accumulated in 64 bits and capped just past the 32-bit range, so a
    // digit run of any length saturates instead of wrapping.
    constexpr std::int64_t CAP = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > CAP)
            magnitude = CAP;
    }
    if (negative)
        return static_cast<std::int32_t>(-magnitude);
    return magnitude >= CAP ? std::numeric_limits<std::int32_t>::max()
                            : static_cast<std::int32_t>(magnitude);
}
