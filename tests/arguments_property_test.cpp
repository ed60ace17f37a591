// Number conversion against a second, independent statement of its rules, over many random
// byte strings; and the program itself fed such strings.

#include "main/decimal.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace
{
// The rules restated with a pattern and text comparison instead of arithmetic.
std::int32_t expectedValue(const std::string& text)
{
    static const std::regex number("^[ \\t\\n\\v\\f\\r]*([+-]?)([0-9]*)");
    std::smatch match;
    std::regex_search(text, match, number);
    const bool negative = match[1].str() == "-";
    std::string digits = match[2].str();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    const std::string limit = negative ? "2147483648" : "2147483647";
    const bool tooLong =
        digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
    if (tooLong)
        return negative ? INT32_MIN : INT32_MAX;
    const long long magnitude = digits.empty() ? 0 : std::stoll(digits);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Random arguments biased towards what matters: spaces, signs and long digit runs.
std::string randomArgument(std::mt19937& random)
{
    static const std::string pieces[] = {
        " ",  "\t",         "\n",         "\r",          "\v", "\f",   "+",    "-", "0",  "9",
        "12", "2147483647", "2147483648", "99999999999", "x",  "\xA0", "\x85", ".", "e5", "0x1"};
    std::uniform_int_distribution<int> length(0, 12), piece(0, std::size(pieces) - 1), byte(1, 255),
        choice(0, 3);
    std::string text;
    for (int n = length(random); n > 0; --n)
    {
        if (choice(random) == 0)
            text += static_cast<char>(byte(random));
        else
            text += pieces[piece(random)];
    }
    return text;
}

TEST(ArgumentProperties, ConversionAgreesWithTheRulesOnRandomText)
{
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n)
    {
        const std::string text = randomArgument(random);
        ASSERT_EQ(parseDecimal(text.c_str()), expectedValue(text)) << "text \"" << text << "\"";
    }
}

TEST(ArgumentProperties, ProgramExitsWithZeroOr255OnRandomArguments)
{
    QTemporaryDir dir;
    std::mt19937 random(11);
    int runs = 0;
    while (runs < 25)
    {
        const std::string nbeats = randomArgument(random);
        const std::string seed = randomArgument(random);
        // Long pieces take seconds each; the property is about the text, so keep them short.
        const std::int32_t length = expectedValue(nbeats);
        if (length > 50 && length <= 559240)
            continue;
        ++runs;
        QProcess process;
        process.start(ZAVIZOV_PROGRAM, {dir.filePath("out.mid"), QString::fromLatin1(nbeats),
                                        QString::fromLatin1(seed)});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << "Nbeats \"" << nbeats << "\"";
        const int status = process.exitCode();
        EXPECT_TRUE(status == 0 || status == 255) << status << " for \"" << nbeats << "\"";
        EXPECT_EQ(status == 255, length > 559240) << "Nbeats \"" << nbeats << "\"";
    }
}
} // namespace
