/*
 * Sorts a program's arguments into its own flags, operands and Qt options, then answers the cases
 * in which the program should not run. ParseCommandLine fills a CommandLine in one pass and
 * settles its action at the end. AnswerCommandLine turns that action into an exit status, where -1
 * tells the caller to go on. ToolkitArgv then builds Qt's argument vector from the options the
 * parser set aside.
 */
#include "common/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tl {

namespace {

// Qt's generic options as QApplication reads them (with one dash or two). Those in the
// first list take the next argument as their value; style and stylesheet also come as
// "-style=Fusion".
constexpr std::array<std::string_view, 15> kToolkitOptionsWithValue = {"platform",
                                                                       "platformpluginpath",
                                                                       "platformtheme",
                                                                       "plugin",
                                                                       "qwindowgeometry",
                                                                       "geometry",
                                                                       "qwindowtitle",
                                                                       "title",
                                                                       "qwindowicon",
                                                                       "icon",
                                                                       "session",
                                                                       "style",
                                                                       "stylesheet",
                                                                       "display",
                                                                       "name"};
constexpr std::array<std::string_view, 5> kToolkitFlags = {"reverse", "widgetcount", "sync",
                                                           "nograb", "dograb"};
constexpr std::array<std::string_view, 3> kToolkitInlineValue = {
    "style=", "stylesheet=", "qmljsdebugger="};

// The option's name without its one or two leading dashes.
std::string_view Bare(std::string_view argument) {
    // The argument must not be empty; the parser calls this only for arguments of at least two
    // characters that begin with a dash.
    argument.remove_prefix(1);
    if (!argument.empty() && argument.front() == '-') {
        argument.remove_prefix(1);
    }
    return argument;
}

bool Contains(const auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool HasInlineToolkitValue(std::string_view bare) {
    return std::any_of(kToolkitInlineValue.begin(), kToolkitInlineValue.end(),
                       [bare](std::string_view prefix) {
                           // The prefix alone is not enough: "-style=" with nothing after it does
                           // not match and ends up as an unrecognized option.
                           return bare.size() > prefix.size() && bare.starts_with(prefix);
                       });
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// just one row of the table. After round i, row[j] is the distance between the first i characters
// of a and the first j of b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value is saved before it is overwritten, because the next column needs it as
            // its diagonal.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

bool CommandLine::Has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& flags, std::size_t maxOperands) {
    CommandLine result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as operands, as does everything after "--".
        if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
            // Reading goes on after a surplus operand, since a later --help must still win. Only
            // the first error is kept.
            if (result.operands.size() == maxOperands) {
                if (result.error.empty()) {
                    result.error = "unexpected argument '" + argument + "'";
                }
                continue;
            }
            result.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            // The marker itself is not stored, but a second "--" is taken as an operand.
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Whichever of help and version comes first decides: "--version --help" prints the
            // version.
            if (result.action == CommandLine::Action::Run) {
                result.action = CommandLine::Action::Help;
            }
        } else if (argument == "--version") {
            if (result.action == CommandLine::Action::Run) {
                result.action = CommandLine::Action::Version;
            }
        } else if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
            // A repeated flag is stored once. The program's flags are tested before Qt's, so a
            // name known to both stays with the program.
            if (!result.Has(argument)) {
                result.flags.push_back(argument);
            }
        } else if (Contains(kToolkitFlags, Bare(argument)) ||
                   HasInlineToolkitValue(Bare(argument))) {
            result.toolkitArguments.push_back(argument);
        } else if (Contains(kToolkitOptionsWithValue, Bare(argument))) {
            if (i + 1 == arguments.size()) {
                if (result.error.empty()) {
                    result.error = "option '" + argument + "' needs a value";
                }
                continue;
            }
            // The next argument is taken as the value without being looked at, so in "-title
            // --help" the second word is the title and asks for no help. Advancing i keeps it from
            // being parsed again.
            result.toolkitArguments.push_back(argument);
            result.toolkitArguments.push_back(arguments[++i]);
        } else if (result.error.empty()) {
            result.error = "unrecognized option '" + argument + "'";
            // Suggestions come from the program's flags alone; --help, --version and Qt's options
            // are not among them.
            const std::string nearest = NearestOption(argument, flags);
            if (!nearest.empty()) {
                result.error += " (did you mean '" + nearest + "'?)";
            }
        }
    }
    // Help and version keep their action even when an error text was recorded along the way.
    if (result.action == CommandLine::Action::Run && !result.error.empty()) {
        result.action = CommandLine::Action::Error;
    }
    return result;
}

std::string NearestOption(const std::string& given, const std::vector<std::string>& known) {
    std::string best;
    // A third of the name may be mistyped: "--simulated-camra" still finds its option,
    // while "--fps" does not claim "--log-fps" nor anything else.
    std::size_t bestDistance = given.size() / 3 + 1;
    for (const std::string& option : known) {
        const std::size_t distance = EditDistance(given, option);
        // Strictly smaller, so the earlier option wins a tie. "--fps" starts from 5 / 3 + 1 = 2
        // and thus accepts one edit at most, while "--log-fps" is four away.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = option;
        }
    }
    return best;
}

int AnswerCommandLine(const CommandLine& line, const ProgramTexts& texts, std::FILE* out,
                      std::FILE* err) {
    switch (line.action) {
        case CommandLine::Action::Run:
            return -1;
        case CommandLine::Action::Help:
            std::fprintf(out, "Usage: %s %s\n%s", texts.name.c_str(), texts.usage.c_str(),
                         texts.help.c_str());
            return 0;
        case CommandLine::Action::Version:
            std::fputs(texts.version.c_str(), out);
            return 0;
        case CommandLine::Action::Error:
            // Leaves the switch for the error message and usage below.
            break;
    }
    std::fprintf(err, "%s: %s\nUsage: %s %s\nTry '%s --help' for more information.\n",
                 texts.name.c_str(), line.error.c_str(), texts.name.c_str(), texts.usage.c_str(),
                 texts.name.c_str());
    return 2;
}

std::vector<char*> ToolkitArgv(char* program, CommandLine& line) {
    std::vector<char*> argv{program};
    // Taken by reference, because the pointers must lead into the strings held by line. Changing
    // that list afterwards can leave them dangling.
    for (std::string& argument : line.toolkitArguments) {
        argv.push_back(argument.data());
    }
    // The closing null is part of the vector, so the argument count is its size less one.
    argv.push_back(nullptr);
    return argv;
}

std::string ProgramName(const char* path, const char* fallback) {
    const std::string_view whole = path != nullptr ? path : "";
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. "/usr/bin/" leaves an
    // empty name and gives the fallback.
    const std::string_view name = whole.substr(whole.find_last_of('/') + 1);
    return name.empty() ? fallback : std::string(name);
}

}  // namespace tl
