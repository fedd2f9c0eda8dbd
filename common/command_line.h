#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tl {

// The command line of both programs, read before the toolkit starts: a mistyped option
// must end the program with a message on the terminal, not open a window that silently
// ignores it.
//
// Besides the program's own options, the generic options of Qt (-platform, -style,
// -display, ...) are accepted and handed to QApplication unchanged, so that what a Qt
// user is used to keeps working; the program's own options never reach Qt, so a file
// named like a Qt option after "--" is still a file.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };

    Action action = Action::Run;
    std::vector<std::string> flags;             // the program's own options that were given
    std::vector<std::string> operands;          // the arguments that are no options, in order
    std::vector<std::string> toolkitArguments;  // Qt's options with their values
    std::string error;                          // what was not understood, when action is Error

    bool Has(const std::string& flag) const;
};

// Reads the arguments after the program name. `flags` are the long options the program
// knows ("--log-fps"); at most `maxOperands` further arguments are taken. "--help"/"-h"
// and "--version" win over every other argument, so that asking for help always helps.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& flags, std::size_t maxOperands);

// The known option nearest to a mistyped one ("--simulated-camra"), or "" when none is
// close enough to be what was meant.
std::string NearestOption(const std::string& given, const std::vector<std::string>& known);

// The texts a program answers its command line with.
struct ProgramTexts {
    std::string name;     // as started, e.g. "tarnlight-viewer"
    std::string usage;    // one line after "Usage: <name> "
    std::string help;     // printed by --help after the usage line
    std::string version;  // printed by --version
};

// Answers --help and --version on `out`, and a command line that was not understood on
// `err` with what was wrong and the short usage. Returns the exit status the program
// ends with (0 after help or version, 2 for a usage error), or -1 when it is to run.
int AnswerCommandLine(const CommandLine& line, const ProgramTexts& texts, std::FILE* out,
                      std::FILE* err);

// The argument vector for QApplication: the program name and Qt's own options only. The
// vector (and `line`) must outlive the application, which keeps pointers into it.
std::vector<char*> ToolkitArgv(char* program, CommandLine& line);

// The last part of a program path ("/usr/bin/tarnlight" gives "tarnlight"), or
// `fallback` when there is none.
std::string ProgramName(const char* path, const char* fallback);

}  // namespace tl
