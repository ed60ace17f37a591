#pragma once

// What every companion program shares at its edges: one table of options that both reads
// the command line and prints --help, one shape for a usage error and for a failure, and
// one `main`.
//
//   usage error: "program: what", the usage lines, then where to find help; exit 2
//   failure:     "program: where: what"; exit 1
//   --help, -h:  the usage lines, the text about the program, the options; exit 0
//   --version:   "program VERSION"; exit 0

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int EXIT_FAILURE_LINE = 1;
constexpr int EXIT_USAGE = 2;

struct CommandOption
{
    // Every name the option answers to, as the help shows them: "-q, --quiet". Empty for a
    // heading in the help, which `help` then holds.
    std::string_view names;
    // What the option takes, as the help names it ("FILE"); empty for a switch.
    std::string_view value;
    // Its text in the help; each "\n" starts a line under the first.
    std::string_view help;
    // Takes the option with its value (empty for a switch); returns why it is refused.
    std::function<std::optional<std::string>(std::string_view value)> take;
};

// A switch that sets `flag`.
CommandOption switchOption(std::string_view names, std::string_view help, bool& flag);

// An option whose value is kept as it is given, in `text` (which then points into argv).
CommandOption textOption(std::string_view names, std::string_view value, std::string_view help,
                         const char*& text);
CommandOption textOption(std::string_view names, std::string_view value, std::string_view help,
                         std::optional<std::string>& text);

// A heading between the options in the help.
CommandOption helpHeading(std::string_view text);

struct Command
{
    std::string_view program; // "zavizov-remix"
    std::string_view usage;   // the usage lines, each "usage: ..." or "       ...", with '\n'
    std::string_view about;   // the help between the usage and the options
    std::vector<CommandOption> options; // in the help's order; -h, --help and --version added
    std::string_view closing = {};      // the help after the options
};

// The whole --help text.
std::string helpText(const Command& command);

// Reads `argv` against `command`'s options, in any order with the operands: "--name VALUE"
// or "--name=VALUE"; "--" ends the options; "-" and negative numbers are operands. The
// operands go to `operands` in order. Returns the exit status when the run ends here: 0
// after --help or --version is answered, EXIT_USAGE after a usage error is said.
std::optional<int> readCommandLine(const Command& command, int argc, char** argv,
                                   std::vector<const char*>& operands);

// Says a usage error; returns EXIT_USAGE.
int usageError(const Command& command, std::string_view what);

// Says "program: where: what" (or "program: what" when `where` is empty); returns
// EXIT_FAILURE_LINE.
int failure(std::string_view program, std::string_view where, std::string_view what);

// A companion's main: holds the closed standard streams, runs `run`, turns an exhausted
// memory into one line, and ends standard output (a report lost there is a failure).
int companionMain(const char* program, int argc, char** argv,
                  const std::function<int(int, char**)>& run);
