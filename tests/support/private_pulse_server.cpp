/*
 * Runs a pulseaudio child process for tests and drives it with signals and with the pactl program.
 * The constructor makes the folder that holds the socket, the log, the client configuration and
 * pactl's output; Start forks the server into it and polls until pactl gets an answer. Module
 * calls run pactl as a short-lived child through one helper. The process id is the shared state:
 * it is positive only while a started server has not been reaped, and the paths that reap it set
 * it back to -1.
 */
#include "support/private_pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tl::testing {
namespace {

// The program's full path on the PATH; empty when it is not there.
std::string FindProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to two usual system folders. An empty entry, which a shell takes
    // for the current folder, is skipped below.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return folder + "/" + program;
        }
    }
    return {};
}

// Builds the null-terminated array that exec and spawn take. The pointers lead into `texts`, which
// must outlive the array and stay unchanged: growing that vector can move its strings.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Waits for `pid` to end, at most `timeout`; true when it was reaped.
bool Reap(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        // With WNOHANG, waitpid returns 0 while the child still runs, so only then does the
        // polling go on. An error, such as no child left to wait for, ends it too.
        if (done == pid || done < 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

bool PrivatePulseServer::Installed() {
    return !FindProgram("pulseaudio").empty() && !FindProgram("pactl").empty();
}

PrivatePulseServer::PrivatePulseServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tl-pulse-XXXXXX").string();  // mode 0700
    // mkdtemp writes the final name over the XXXXXX in `pattern`. When it fails, folder_ stays
    // empty, which Start and the destructor test for.
    if (::mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
        std::ofstream(folder_ + "/client.conf") << "autospawn = no\n";
    }
}

PrivatePulseServer::~PrivatePulseServer() {
    // The server has to end first, since it keeps its log and socket in the folder removed below.
    Terminate();
    if (!folder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

std::string PrivatePulseServer::Address() const {
    return "unix:" + folder_ + "/native";
}

// A log that does not exist yet reads as an empty string.
std::string PrivatePulseServer::Log() const {
    std::ifstream in(folder_ + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces values already set, for the whole process, and does not restore them later. Call it
// before other threads that may read the environment are running, because setenv can change it
// under them.
void PrivatePulseServer::UseFromThisProcess() const {
    ::setenv("PULSE_SERVER", Address().c_str(), 1);
    ::setenv("PULSE_COOKIE", (folder_ + "/.config/pulse/cookie").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (folder_ + "/client.conf").c_str(), 1);
}

bool PrivatePulseServer::Start(std::string* why) {
    if (folder_.empty()) {
        *why = "no temporary folder for the server";
        return false;
    }
    if (pid_ > 0) {
        *why = "already running";
        return false;
    }
    // Only what the server needs, all of it inside the folder: no session bus, no display,
    // not the user's home.
    std::vector<std::string> environment = {
        "HOME=" + folder_,
        "XDG_RUNTIME_DIR=" + folder_,
        "XDG_CONFIG_HOME=" + folder_ + "/.config",
        "PULSE_RUNTIME_PATH=" + folder_,
        "PULSE_STATE_PATH=" + folder_ + "/state",
        "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin"),
    };
    std::vector<std::string> arguments = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--realtime=no",
        "--log-target=stderr",
        // Anonymous clients: the test process's libpulse has its own idea of a cookie.
        "-L",
        "module-native-protocol-unix auth-anonymous=1",
        "-L",
        "module-null-sink",
        "-L",
        "module-sine-source frequency=440 rate=48000",
    };
    const std::string program = FindProgram("pulseaudio");
    const std::string log = folder_ + "/server.log";
    // Both arrays are built before the fork because building them allocates, which the child may
    // not do before exec.
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    // Not posix_spawn: the server must die with this process even when the test ends
    // abnormally (a sanitizer's abort, a crash), which only a parent-death signal set in
    // the child does. Between fork and exec only async-signal-safe calls.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The child then
        // has another parent, and this comparison makes it exit.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int quiet = ::open("/dev/null", O_WRONLY);
        const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (quiet < 0 || errors < 0 || ::dup2(quiet, 1) < 0 || ::dup2(errors, 2) < 0) {
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        *why = std::string("cannot start pulseaudio: ") + std::strerror(errno);
        return false;
    }
    // Stored before the polling so that Terminate can stop a server that does not answer in time.
    pid_ = pid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // A server that ended early is reaped here, so its id is cleared: a later signal to that
        // number could reach an unrelated process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "pulseaudio ended at start:\n" + Log();
            return false;
        }
        if (Pactl({"info"}, nullptr) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = "pulseaudio did not answer within 10 s:\n" + Log();
    Terminate();
    return false;
}

// Runs pactl once and returns its raw wait status, not its exit code: 0 for success, 256 for exit
// code 1 on Linux, and -1 when it could not be spawned or ran past 5 s. Callers here only compare
// the result with 0. Standard output goes through one file that each call truncates, so calls must
// not overlap.
int PrivatePulseServer::Pactl(const std::vector<std::string>& arguments,
                              std::string* output) const {
    std::vector<std::string> all = {"pactl", "--server=" + Address()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {
        "HOME=" + folder_,
        "XDG_RUNTIME_DIR=" + folder_,
        "PULSE_COOKIE=" + folder_ + "/.config/pulse/cookie",
        "PULSE_CLIENTCONFIG=" + folder_ + "/client.conf",
        "LC_ALL=C",
    };
    const std::string outputFile = folder_ + "/pactl.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = Pointers(all);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // pactl waits for the server as long as it likes; a stopped server must not hang
    // the test.
    if (!Reap(pid, std::chrono::seconds(5), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // pactl has been reaped by now, so its output file is complete.
    if (output != nullptr) {
        std::ifstream in(outputFile);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    return status;
}

// Each word becomes an argument of its own: "module-null-sink sink_name=a" is passed as
// load-module, module-null-sink and sink_name=a. Quotes do not hold words together.
int PrivatePulseServer::LoadModule(const std::string& moduleAndArguments) const {
    std::vector<std::string> arguments = {"load-module"};
    std::stringstream words(moduleAndArguments);
    std::string word;
    while (words >> word) {
        arguments.push_back(word);
    }
    std::string output;
    if (Pactl(arguments, &output) != 0) {
        return -1;
    }
    try {
        // stoi stops at the first character that is no digit, so "23" with a newline gives 23;
        // output without a leading number throws and gives -1.
        return std::stoi(output);
    } catch (const std::exception&) {
        return -1;
    }
}

bool PrivatePulseServer::UnloadModule(int index) const {
    return Pactl({"unload-module", std::to_string(index)}, nullptr) == 0;
}

// SIGKILL also ends a stopped process, so a paused server needs no SIGCONT first.
void PrivatePulseServer::Kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    paused_ = false;
}

void PrivatePulseServer::Pause() {
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
        paused_ = true;
    }
}

void PrivatePulseServer::Continue() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        paused_ = false;
    }
}

void PrivatePulseServer::Terminate() {
    if (pid_ <= 0) {
        return;
    }
    // A stopped process does not act on SIGTERM until it is continued; without this the wait below
    // would last its full 3 s and end in SIGKILL.
    if (paused_) {
        Continue();
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!Reap(pid_, std::chrono::seconds(3), &status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace tl::testing
