/*
 * Table-driven tests of the path from raw arguments to what the program does with them.
 * ParseCommandLine sorts the words into flags, operands and toolkit options, or ends with an error
 * whose hint comes from NearestOption. AnswerCommandLine turns that result into output and an exit
 * status, and ToolkitArgv builds from it the argument array that Qt gets. The parser knows only
 * the flags and the number of operands each caller passes in, so the same words can be right for
 * one program and wrong for another.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tl {
namespace {

using Action = CommandLine::Action;
using Strings = std::vector<std::string>;

const Strings kCameraFlags = {"--simulated-camera", "--log-fps", "--measure-pipeline"};

// One row of the table below: what goes into the parser and the whole result expected from it. On
// an error the lists hold what was sorted before the bad word: "a.mjpeg" stays an operand when
// "b.mjpeg" is one too many.
struct ParseCase {
    Strings arguments;
    std::size_t maxOperands;
    Action action;
    Strings flags;
    Strings operands;
    Strings toolkit;
    const char* error;  // the start of the message, "" for none
};

// Also fixes three rules the rows show without saying: a repeated flag is listed once, the first
// of two errors is the one reported, and a request for help keeps the error text found before it
// while the action becomes Help.
TEST(ParseCommandLine, SortsOptionsOperandsAndQtOptions) {
    const ParseCase cases[] = {
        {{}, 0, Action::Run, {}, {}, {}, ""},
        {{"--log-fps", "--simulated-camera", "--log-fps"},
         0,
         Action::Run,
         {"--log-fps", "--simulated-camera"},
         {},
         {},
         ""},
        // Qt's own options go to Qt with their values, in either spelling.
        {{"-platform", "offscreen", "--measure-pipeline", "--style=Fusion", "-reverse"},
         0,
         Action::Run,
         {"--measure-pipeline"},
         {},
         {"-platform", "offscreen", "--style=Fusion", "-reverse"},
         ""},
        {{"clip.mjpeg"}, 1, Action::Run, {}, {"clip.mjpeg"}, {}, ""},
        // After "--" everything is an operand, even what looks like an option; a lone
        // "-" is an operand too.
        {{"--", "-reverse"}, 1, Action::Run, {}, {"-reverse"}, {}, ""},
        {{"-"}, 1, Action::Run, {}, {"-"}, {}, ""},
        // A value is taken as it stands, even when it begins with a dash.
        {{"-style", "-x"}, 0, Action::Run, {}, {}, {"-style", "-x"}, ""},
        {{"--simulated-camra"},
         0,
         Action::Error,
         {},
         {},
         {},
         "unrecognized option '--simulated-camra' (did you mean '--simulated-camera'?)"},
        {{"-x", "--bogus"}, 0, Action::Error, {}, {}, {}, "unrecognized option '-x'"},
        {{"--simulated-camera=1"}, 0, Action::Error, {}, {}, {}, "unrecognized option"},
        {{"clip.mjpeg"}, 0, Action::Error, {}, {}, {}, "unexpected argument 'clip.mjpeg'"},
        {{"a.mjpeg", "b.mjpeg"}, 1, Action::Error, {}, {"a.mjpeg"}, {}, "unexpected argument 'b"},
        {{"--log-fps", "-platform"},
         0,
         Action::Error,
         {"--log-fps"},
         {},
         {},
         "option '-platform' needs a value"},
        // Asking for help or the version is answered whatever else is on the line.
        {{"--bogus", "--help"}, 0, Action::Help, {}, {}, {}, "unrecognized option"},
        {{"-h"}, 0, Action::Help, {}, {}, {}, ""},
        {{"--version", "--help"}, 0, Action::Version, {}, {}, {}, ""},
        {{"--", "--help"}, 1, Action::Run, {}, {"--help"}, {}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) {
            shown += " " + a;
        }
        const CommandLine line = ParseCommandLine(c.arguments, kCameraFlags, c.maxOperands);
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.flags, c.flags) << shown;
        EXPECT_EQ(line.operands, c.operands) << shown;
        EXPECT_EQ(line.toolkitArguments, c.toolkit) << shown;
        // rfind with position 0 matches at the start only, so a row may give just the beginning of
        // a message. An empty beginning matches everything, which is why the next check compares
        // emptiness as well.
        EXPECT_EQ(line.error.rfind(c.error, 0), 0u) << shown << ": " << line.error;
        EXPECT_EQ(line.error.empty(), std::string(c.error).empty()) << shown;
    }
}

// One missing letter, one missing hyphen or two swapped letters still bring a suggestion.
// "--measure" brings none: it begins "--measure-pipeline" correctly but lacks nine characters of
// it.
TEST(NearestOption, SuggestsOnlyWhatIsCloseEnoughToHaveBeenMeant) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"--simulated-camra", "--simulated-camera"},
        {"--simulatedcamera", "--simulated-camera"},
        {"--log-fsp", "--log-fps"},
        {"--measure", ""},
        {"--fps", ""},
        {"--help-me", ""},
        {"-x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NearestOption(c.given, kCameraFlags), c.expected) << c.given;
    }
    EXPECT_EQ(NearestOption("--log-fps", {}), "");
}

// Rewinds first, because writing left the position at the end and a stream must be repositioned
// between writing and reading. The character is kept as an int so that EOF differs from a byte of
// 255.
std::string Contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    return text;
}

// Status -1 means there was nothing to answer and the program should go on; 0 and 2 are exit
// statuses. Each case also checks the stream that must stay empty.
TEST(AnswerCommandLine, HelpAndVersionOnStandardOutputErrorsWithUsageOnStandardError) {
    const ProgramTexts texts{"tarnlight-viewer", "[FILE]", "Plays.\n", "tarnlight-viewer 9\n"};
    const struct {
        Strings arguments;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"clip.mjpeg"}, -1, "", ""},
        {{"--help"}, 0, "Usage: tarnlight-viewer [FILE]\nPlays.\n", ""},
        {{"--version"}, 0, "tarnlight-viewer 9\n", ""},
        {{"--bogus"},
         2,
         "",
         "tarnlight-viewer: unrecognized option '--bogus'\nUsage: tarnlight-viewer [FILE]\n"
         "Try 'tarnlight-viewer --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        // No flags are known here, so "--bogus" has no near match and its message carries no
        // suggestion. One operand is allowed, which makes "clip.mjpeg" an ordinary run.
        EXPECT_EQ(AnswerCommandLine(ParseCommandLine(c.arguments, {}, 1), texts, out, err),
                  c.status)
            << c.arguments[0];
        EXPECT_EQ(Contents(out), c.out) << c.arguments[0];
        EXPECT_EQ(Contents(err), c.err) << c.arguments[0];
        std::fclose(out);
        std::fclose(err);
    }
}

TEST(ToolkitArgv, HandsQtTheProgramAndItsOwnOptionsOnly) {
    CommandLine line =
        ParseCommandLine({"--log-fps", "-platform", "offscreen", "--", "-style"}, kCameraFlags, 1);
    char program[] = "tarnlight";
    const std::vector<char*> argv = ToolkitArgv(program, line);
    // The program name, two words for Qt and the closing null pointer that an argv needs.
    // "--log-fps" is the program's own flag, and "-style" after "--" is an operand, so neither is
    // handed on.
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_STREQ(argv[0], "tarnlight");
    EXPECT_STREQ(argv[1], "-platform");
    EXPECT_STREQ(argv[2], "offscreen");
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_EQ(line.operands, Strings{"-style"});
}

// A path that ends in a slash has an empty last part, so the fallback name is used, as it is for a
// null path.
TEST(ProgramName, IsTheLastPartOfThePath) {
    EXPECT_EQ(ProgramName("/usr/bin/tarnlight-viewer", "x"), "tarnlight-viewer");
    EXPECT_EQ(ProgramName("viewer", "x"), "viewer");
    EXPECT_EQ(ProgramName("/odd/", "x"), "x");
    EXPECT_EQ(ProgramName(nullptr, "x"), "x");
}

}  // namespace
}  // namespace tl
