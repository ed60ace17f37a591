/*
 * Turns a program's option table into help text and reads its argument list against that table.
 * Each option has a `take` callback that stores what it was given into a variable the caller owns,
 * so those variables must outlive the Command. -h, --help and --version are not in the table:
 * readCommandLine handles them, and helpText adds them to the end of the help. Usage errors and
 * failures print one line to standard error and return their own exit status, and companionMain
 * wraps a run so that running out of memory ends with a single line.
 */
#include "command_line.h"

#include "output/standard_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// The help's options column never starts further right than this, so that a long option
// does not push every text to the right; a longer option has its text on the next line.
constexpr std::size_t WIDEST_COLUMN = 22;

// These two options are never matched through findOption; they only size and fill the help.
const CommandOption HELP_OPTION{"-h, --help", "", "show this help and exit", {}};
const CommandOption VERSION_OPTION{"--version", "", "show the version and exit", {}};

// For example, names "-o, --output" with value "FILE" give "  -o, --output FILE".
std::string optionLead(const CommandOption& option)
{
    std::string lead(2, ' ');
    lead.append(option.names);
    if (!option.value.empty())
        lead.append(1, ' ').append(option.value);
    return lead;
}

void appendOption(std::string& text, const CommandOption& option, std::size_t column)
{
    // An option with no names is a heading, and its text is printed flush left.
    if (option.names.empty())
    {
        text.append(option.help).append(1, '\n');
        return;
    }
    std::string lead = optionLead(option);
    // The text needs at least two spaces after the lead; with a column of 22, a 21-character lead
    // moves its text to the next line, indented to the column.
    if (lead.size() + 2 > column)
        lead.append(1, '\n').append(column, ' ');
    else
        lead.resize(column, ' ');
    text += lead;
    // Each line break inside the help text continues the next line at the text column.
    for (const char c : option.help)
    {
        text += c;
        if (c == '\n')
            text.append(column, ' ');
    }
    text += '\n';
}

// Each name of `names` ("-q, --quiet") alone.
std::vector<std::string_view> eachName(std::string_view names)
{
    std::vector<std::string_view> each;
    while (!names.empty())
    {
        // Names are split at ", ", so "-q, --quiet" gives "-q" and "--quiet", and a string with no
        // comma is one name.
        const std::size_t comma = names.find(", ");
        each.push_back(names.substr(0, comma));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
    return each;
}

// The option `argument` names, with any "=VALUE" split off into `inline`.
const CommandOption* findOption(const Command& command, std::string_view argument,
                                std::optional<std::string_view>& inlineValue)
{
    for (const CommandOption& option : command.options)
        for (const std::string_view name : eachName(option.names))
        {
            if (argument == name)
                return &option;
            // "--name=value" is split only for options that take a value and only when '=' comes
            // right after the name; "--flag=x" on a switch is an unknown option. Options are tried
            // in table order, and the first match wins.
            if (!option.value.empty() && argument.size() > name.size() &&
                argument.starts_with(name) && argument[name.size()] == '=')
            {
                inlineValue = argument.substr(name.size() + 1);
                return &option;
            }
        }
    return nullptr;
}
} // namespace

CommandOption switchOption(std::string_view names, std::string_view help, bool& flag)
{
    // The flag is captured by reference, and any value is ignored.
    return {names, "", help,
            [&flag](std::string_view) -> std::optional<std::string>
            {
                flag = true;
                return std::nullopt;
            }};
}

CommandOption textOption(std::string_view names, std::string_view value, std::string_view help,
                         const char*& text)
{
    // Every value the kit hands over ends where its argument ends.
    return {names, value, help,
            [&text](std::string_view given) -> std::optional<std::string>
            {
                // The pointer lies inside argv's own strings, so it is valid as long as argv is.
                text = given.data();
                return std::nullopt;
            }};
}

CommandOption textOption(std::string_view names, std::string_view value, std::string_view help,
                         std::optional<std::string>& text)
{
    return {names, value, help,
            [&text](std::string_view given) -> std::optional<std::string>
            {
                // Here the value is copied, so it does not depend on argv.
                text = std::string(given);
                return std::nullopt;
            }};
}

CommandOption helpHeading(std::string_view text)
{
    return {"", "", text, {}};
}

std::string helpText(const Command& command)
{
    // The column is the widest lead plus two, but no less than the help option's own 14 ("  -h,
    // --help" + 2) and no more than WIDEST_COLUMN.
    std::size_t column = 0;
    for (const CommandOption& option : command.options)
        if (!option.names.empty())
            column = std::max(column, optionLead(option).size() + 2);
    column = std::clamp(column, optionLead(HELP_OPTION).size() + 2, WIDEST_COLUMN);
    std::string text = std::string(command.usage) + std::string(command.about);
    for (const CommandOption& option : command.options)
        appendOption(text, option, column);
    appendOption(text, HELP_OPTION, column);
    appendOption(text, VERSION_OPTION, column);
    return text + std::string(command.closing);
}

int usageError(const Command& command, std::string_view what)
{
    // %.*s prints string_views, which need not end in a null character; the usage is printed again
    // before the hint.
    std::fprintf(stderr, "%.*s: %.*s\n%.*sTry '%.*s --help' for more information.\n",
                 static_cast<int>(command.program.size()), command.program.data(),
                 static_cast<int>(what.size()), what.data(), static_cast<int>(command.usage.size()),
                 command.usage.data(), static_cast<int>(command.program.size()),
                 command.program.data());
    return EXIT_USAGE;
}

int failure(std::string_view program, std::string_view where, std::string_view what)
{
    // With no `where`, the middle field and its colon are left out.
    if (where.empty())
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                     static_cast<int>(what.size()), what.data());
    else
        std::fprintf(stderr, "%.*s: %.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                     static_cast<int>(where.size()), where.data(), static_cast<int>(what.size()),
                     what.data());
    return EXIT_FAILURE_LINE;
}

namespace
{
// The help or version text, flushed here so that a failed write is told with its own reason:
// a text longer than the stream's buffer has lost it by the time the stream is closed.
int printAnswer(const Command& command, const std::string& text)
{
    // errno is cleared first so an old error is not reported; EIO is used when the write failed
    // without setting errno.
    errno = 0;
    if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0)
        return 0;
    return failure(command.program, "standard output",
                   std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO));
}
} // namespace

std::optional<int> readCommandLine(const Command& command, int argc, char** argv,
                                   std::vector<const char*>& operands)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument = argv[i];
        // "-5" counts as an operand, not an option, so negative numbers can be passed; a lone "-"
        // is an operand too.
        const bool negativeNumber =
            argument.size() > 1 && argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
        // After "--", every argument is an operand.
        if (optionsEnd || argument == "-" || !argument.starts_with('-') || negativeNumber)
            operands.push_back(argv[i]);
        else if (argument == "--")
            optionsEnd = true;
        else if (argument == "-h" || argument == "--help")
            return printAnswer(command, helpText(command));
        else if (argument == "--version")
            return printAnswer(command,
                               std::string(command.program) + " " + ZAVIZOV_VERSION + "\n");
        else
        {
            std::optional<std::string_view> value;
            const CommandOption* option = findOption(command, argument, value);
            if (option == nullptr)
                return usageError(command, "unknown option " + std::string(argument));
            // A value can come from the next argument even when it starts with '-'; "--output -x"
            // gives "-x".
            if (!option->value.empty() && !value)
            {
                if (i + 1 == argc)
                    return usageError(command, "option " +
                                                   std::string(eachName(option->names).back()) +
                                                   " needs a value");
                value = argv[++i];
            }
            if (const std::optional<std::string> problem = option->take(value.value_or("")))
                return usageError(command, *problem);
        }
    }
    // No value means reading succeeded and the program goes on; a value is the exit status to
    // return.
    return std::nullopt;
}

int companionMain(const char* program, int argc, char** argv,
                  const std::function<int(int, char**)>& run)
{
    holdClosedStandardStreams();
    // A run that cannot get memory ends with one line rather than an abort; a file being
    // written is abandoned on the way, which leaves any old file as it was, and an output
    // releases its sounding notes in its destructor.
    int status = EXIT_FAILURE_LINE;
    // Only std::bad_alloc is caught here; any other exception goes on to the caller.
    try
    {
        status = run(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "%s: out of memory\n", program);
    }
    // The status goes through endStandardOutput, which gets the final say before the program
    // exits.
    return endStandardOutput(program, status);
}
