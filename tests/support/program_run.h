#pragma once

// Running the real ffmpeg and ffprobe (or any program) from a test: an argument list, no
// shell, its standard output collected. Plain C++, for the tests without Qt as well.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tl::testing {

struct ProgramRun {
    bool started = false;
    int exitCode = -1;
    std::string output;  // standard output
};

// Starts a program with an argument list (no shell) and waits for it; its standard error
// goes nowhere.
inline ProgramRun RunProgram(const std::string& program,
                             const std::vector<std::string>& arguments) {
    ProgramRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc == 0) {
        run.started = true;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipeFds[0]);
    return run;
}

#if defined(TL_FFMPEG) && defined(TL_FFPROBE)

// Whether the ffmpeg and ffprobe the tests were built with are there to run.
inline bool HaveFfmpeg() {
    return ::access(TL_FFMPEG, X_OK) == 0 && ::access(TL_FFPROBE, X_OK) == 0;
}

// What ffprobe says of a file: the `entries` asked ("stream=width,height",
// "format=duration"), after `options` ("-count_frames", "-select_streams", "v:0"), as
// key and value in its order (a key once per stream). Empty when ffprobe rejects the
// file.
class Probed {
  public:
    Probed(const std::string& file, const std::string& entries,
           const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments = {"-v", "error"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(),
                         {"-show_entries", entries, "-of", "default=noprint_wrappers=1", file});
        run_ = RunProgram(TL_FFPROBE, arguments);
        if (run_.exitCode != 0) {
            return;
        }
        std::istringstream lines(run_.output);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                values_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        }
    }

    bool Empty() const { return values_.empty(); }
    // The `nth` value of `key` (0: the first), "" when there is none.
    std::string Text(const std::string& key, int nth = 0) const {
        for (const auto& [k, v] : values_) {
            if (k == key && nth-- == 0) {
                return v;
            }
        }
        return {};
    }
    // The same as a number; -1 when there is none.
    double Number(const std::string& key, int nth = 0) const {
        const std::string text = Text(key, nth);
        try {
            return text.empty() ? -1 : std::stod(text);
        } catch (const std::exception&) {
            return -1;
        }
    }
    // The value of `key` in the entry whose `matchKey` is `matchValue` (the duration of
    // the stream whose codec_type is audio); "" when there is none.
    std::string TextWhere(const std::string& matchKey, const std::string& matchValue,
                          const std::string& key) const {
        bool inMatch = false;
        for (const auto& [k, v] : values_) {
            if (k == matchKey) {
                inMatch = v == matchValue;
            } else if (inMatch && k == key) {
                return v;
            }
        }
        return {};
    }
    // What ffprobe printed, for a failure to show.
    const std::string& Output() const { return run_.output; }

  private:
    ProgramRun run_;
    std::vector<std::pair<std::string, std::string>> values_;
};

#endif

}  // namespace tl::testing
