/*
 * Checks parseDecimal against a table of texts. Leading ASCII whitespace and one sign are skipped,
 * and digits are read up to the first non-digit, so "0x20" gives 0. Text with no digits after that
 * gives 0, and values beyond the 32-bit range clamp to INT32_MAX or INT32_MIN however many digits
 * follow.
 */
#include "main/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
struct DecimalCase
{
    const char* text;
    std::int32_t value;
};

const DecimalCase decimalCases[] = {
    {"12", 12},
    {"+12", 12},
    {"12abc", 12},
    {"12.9", 12},
    {"   12", 12},
    {"\t\n\v\f\r 12", 12},
    {"-3", -3},
    {"0", 0},
    {"", 0},
    {"abc", 0},
    {"0x20", 0},
    {"--5", 0},
    {"+-5", 0},
    {"- 5", 0},
    {"-", 0},
    {"\xA0"
     "5",
     0}, // only the ASCII spaces are skipped
    {"000000000000000000000042", 42},
    {"2147483647", 2147483647},
    {"2147483648", 2147483647},
    {"4294967295", 2147483647},
    {"99999999999", 2147483647},
    {"999999999999999999999999999999", 2147483647},
    {"-2147483648", INT32_MIN},
    {"-2147483649", INT32_MIN},
    {"-99999999999", INT32_MIN},
    {"-999999999999999999999999999999", INT32_MIN},
};

TEST(DecimalConversion, FollowsTheCommandLineRules)
{
    for (const auto& c : decimalCases)
        EXPECT_EQ(parseDecimal(c.text), c.value) << "text \"" << c.text << "\"";
}
} // namespace
