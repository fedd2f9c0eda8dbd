/*
 * Runs a PulseAudio or PipeWire server for tests, with its configuration, sockets and logs in a
 * temporary folder of its own. Start launches the programs of the chosen kind with Spawn and holds
 * at WaitFor until a socket exists or pactl gets an answer. The processes are recorded in the
 * order they were started, so that Kill and Terminate can end them backwards. Pactl serves both
 * the readiness checks and the loading of modules. A test constructs the object, calls Start, then
 * UseFromThisProcess, and only then makes its sound clients; the destructor ends the processes and
 * removes the folder.
 */
#include "support/private_sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // Without a PATH the two usual system folders are searched.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry, as in "/usr/bin::/bin", would by convention mean the current folder; it
        // is skipped.
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return folder + "/" + program;
        }
    }
    return {};
}

// Builds the null-terminated array that the exec and spawn calls expect. The pointers lead into
// the strings of `texts`, so that vector must outlive the array and stay unchanged while it is in
// use.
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
        // An error, such as there being no such child, also counts as ended, because waiting
        // longer could not change it; `status` is then not filled in.
        if (done == pid || done < 0) {
            return true;
        }
        // Checked after waitpid, so that even a timeout of zero looks at the process once.
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// Both kinds need pactl, since Start asks the server through it whether it is ready.
bool PrivateSoundServer::Installed(Kind kind) {
    const std::vector<std::string> programs =
        kind == Kind::PulseAudio
            ? std::vector<std::string>{"pulseaudio", "pactl"}
            : std::vector<std::string>{"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon",
                                       "pactl"};
    return std::all_of(programs.begin(), programs.end(),
                       [](const std::string& program) { return !FindProgram(program).empty(); });
}

const char* PrivateSoundServer::Name(Kind kind) {
    return kind == Kind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// Only lays out the folder and its configuration; no process runs before Start.
PrivateSoundServer::PrivateSoundServer(Kind kind) : kind_(kind) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tl-sound-XXXXXX").string();  // mode 0700
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer. On failure
    // folder_ stays empty, which Start reports and the destructor takes as nothing to remove.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    folder_ = pattern;
    // Keeps a client from starting another server by itself when this one is down, for instance
    // after Kill.
    std::ofstream(folder_ + "/client.conf") << "autospawn = no\n";
    if (kind_ == Kind::PipeWire) {
        // The tone drives its own graph from a timer, as a microphone's clock does; no
        // session manager's device monitor may open the machine's own sound cards or
        // cameras.
        std::filesystem::create_directories(folder_ + "/.config/pipewire/pipewire.conf.d");
        std::ofstream(folder_ + "/.config/pipewire/pipewire.conf.d/tone.conf")
            << "context.spa-libs = { audiotestsrc = audiotestsrc/libspa-audiotestsrc }\n"
               "context.objects = [\n"
               "  { factory = adapter\n"
               "    args = { factory.name = audiotestsrc node.name = tone_mic\n"
               "             node.description = \"Test tone\" media.class = Audio/Source\n"
               "             audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]\n"
               "             node.driver = true priority.driver = 30000\n"
               "             priority.session = 3000 } }\n"
               "]\n";
        std::filesystem::create_directories(folder_ + "/.config/wireplumber/main.lua.d");
        std::filesystem::create_directories(folder_ + "/.config/wireplumber/bluetooth.lua.d");
        std::ofstream(folder_ + "/.config/wireplumber/main.lua.d/90-tests.lua")
            << "alsa_monitor.enabled = false\n"
               "v4l2_monitor.enabled = false\n"
               "libcamera_monitor.enabled = false\n";
        std::ofstream(folder_ + "/.config/wireplumber/bluetooth.lua.d/90-tests.lua")
            << "bluez_monitor.enabled = false\n";
    }
}

PrivateSoundServer::~PrivateSoundServer() {
    // The processes go first, as they could still write logs and sockets into the folder while it
    // is being removed.
    Terminate();
    if (!folder_.empty()) {
        // With an error code remove_all reports a failure here instead of throwing, which a
        // destructor must not do.
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

std::string PrivateSoundServer::Address() const {
    // PulseAudio gets the folder itself as its runtime path, while pipewire-pulse puts its socket
    // into a "pulse" folder below XDG_RUNTIME_DIR.
    return kind_ == Kind::PulseAudio ? "unix:" + folder_ + "/native"
                                     : "unix:" + folder_ + "/pulse/native";
}

// Goes by the recorded processes, so it has nothing to tell once Kill or Terminate has emptied the
// list; callers that want the log in an error message must ask before that.
std::string PrivateSoundServer::Log() const {
    std::stringstream text;
    for (const Process& process : processes_) {
        std::ifstream in(folder_ + "/" + process.program + ".log");
        text << "--- " << process.program << ":\n" << in.rdbuf();
    }
    return text.str();
}

// The settings apply to the whole test process and nothing here restores the old ones, so they
// still name this server's folder after the object is gone.
void PrivateSoundServer::UseFromThisProcess() const {
    ::setenv("PULSE_SERVER", Address().c_str(), 1);
    ::setenv("PULSE_COOKIE", (folder_ + "/.config/pulse/cookie").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (folder_ + "/client.conf").c_str(), 1);
}

// `name` serves as the program to look up, as argv[0] and as the name of the log file;
// `environment` replaces the inherited one entirely. True means only that the fork worked: a
// program that cannot be executed ends with status 127, which the next WaitFor notices.
bool PrivateSoundServer::Spawn(const std::string& name, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, std::string* why) {
    // Every string and pointer array is built before the fork, because the child must not allocate
    // memory.
    const std::string program = FindProgram(name);
    const std::string log = folder_ + "/" + name + ".log";
    std::vector<std::string> argumentTexts = arguments;
    argumentTexts.insert(argumentTexts.begin(), name);
    std::vector<std::string> environmentTexts = environment;
    std::vector<char*> argv = Pointers(argumentTexts);
    std::vector<char*> envp = Pointers(environmentTexts);
    // Not posix_spawn: the server must die with this process even when the test ends
    // abnormally (a sanitizer's abort, a crash), which only a parent-death signal set in
    // the child does. Between fork and exec only async-signal-safe calls.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between the fork and prctl, its death signal will not come any more;
        // the changed parent pid reveals that.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int quiet = ::open("/dev/null", O_WRONLY);
        // Appending keeps the log of an earlier run when the server is started again in the same
        // folder.
        const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (quiet < 0 || errors < 0 || ::dup2(quiet, 1) < 0 || ::dup2(errors, 2) < 0) {
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        *why = "cannot start " + name + ": " + std::strerror(errno);
        return false;
    }
    // Recorded at once, so that Terminate finds the process when a later step of the start fails.
    processes_.push_back(Process{name, pid});
    return true;
}

// Polls until `ready` holds. The processes are looked at first, so a program that ended at start
// is reported at once with its log instead of after the full time. On failure all recorded
// processes are ended, and `why` is written before that because Terminate empties the list Log
// goes by.
template <typename Ready>
bool PrivateSoundServer::WaitFor(Ready ready, int seconds, const std::string& what,
                                 std::string* why) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The time is checked between rounds only: a `ready` that calls Pactl can itself take about 5
    // s, so a limit of 20 s may stretch to about 25.
    while (std::chrono::steady_clock::now() < end) {
        for (Process& process : processes_) {
            int status = 0;
            if (process.pid > 0 && ::waitpid(process.pid, &status, WNOHANG) == process.pid) {
                // Marks the process as reaped, since its pid may soon belong to some other process
                // and must not be signalled.
                process.pid = -1;
                *why = process.program + " ended at start:\n" + Log();
                // This empties the list the loop is running over, so the return has to follow
                // directly.
                Terminate();
                return false;
            }
        }
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = what + " within " + std::to_string(seconds) + " s:\n" + Log();
    Terminate();
    return false;
}

bool PrivateSoundServer::Start(std::string* why) {
    if (folder_.empty()) {
        *why = "no temporary folder for the server";
        return false;
    }
    // A second start is refused while processes are recorded; after Kill the list is empty and the
    // same object can be started again.
    if (!processes_.empty()) {
        *why = "already running";
        return false;
    }
    return kind_ == Kind::PulseAudio ? StartPulseAudio(why) : StartPipeWire(why);
}

bool PrivateSoundServer::StartPulseAudio(std::string* why) {
    // Only what the server needs, all of it inside the folder: no session bus, no display,
    // not the user's home.
    const std::vector<std::string> environment = {
        "HOME=" + folder_,
        "XDG_RUNTIME_DIR=" + folder_,
        "XDG_CONFIG_HOME=" + folder_ + "/.config",
        "PULSE_RUNTIME_PATH=" + folder_,
        "PULSE_STATE_PATH=" + folder_ + "/state",
        "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin"),
    };
    // -n leaves out the default start-up script, so the modules named here are the ones loaded.
    // The server must stay in the foreground: if it went into the background, the recorded pid
    // would end and WaitFor would report a failed start.
    const std::vector<std::string> arguments = {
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
    if (!Spawn("pulseaudio", arguments, environment, why)) {
        return false;
    }
    // An answer to "info" proves that the server handles requests, which the mere existence of its
    // socket would not.
    return WaitFor([this] { return Pactl({"info"}, nullptr) == 0; }, 20,
                   "pulseaudio did not answer", why);
}

bool PrivateSoundServer::StartPipeWire(std::string* why) {
    // Everything inside the folder, a session bus of its own included: WirePlumber
    // needs one, and must not meet the desktop's.
    const std::string bus = "unix:path=" + folder_ + "/bus";
    // A killed server leaves its sockets behind, which would look like a started one.
    for (const char* stale :
         {"/bus", "/pipewire-0", "/pipewire-0.lock", "/pulse/native", "/pulse/pid"}) {
        // The error is ignored because none of these files exist at a first start.
        std::error_code error;
        std::filesystem::remove(folder_ + stale, error);
    }
    const std::vector<std::string> environment = {
        "HOME=" + folder_,
        "XDG_RUNTIME_DIR=" + folder_,
        "XDG_CONFIG_HOME=" + folder_ + "/.config",
        "XDG_STATE_HOME=" + folder_ + "/state",
        "XDG_DATA_HOME=" + folder_ + "/data",
        "DBUS_SESSION_BUS_ADDRESS=" + bus,
        "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin"),
    };
    // The bus comes first and must have its socket before the programs that are told its address;
    // --nofork keeps the recorded pid valid.
    if (!Spawn("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + bus},
               environment, why) ||
        !WaitFor([this] { return std::filesystem::exists(folder_ + "/bus"); }, 20,
                 "the session bus did not start", why)) {
        return false;
    }
    // wireplumber and pipewire-pulse are clients of this socket, so it has to exist before they
    // start.
    if (!Spawn("pipewire", {}, environment, why) ||
        !WaitFor([this] { return std::filesystem::exists(folder_ + "/pipewire-0"); }, 20,
                 "pipewire did not start", why)) {
        return false;
    }
    // No wait is needed between these two: the condition below holds only when both have done
    // their part.
    if (!Spawn("wireplumber", {}, environment, why) ||
        !Spawn("pipewire-pulse", {}, environment, why)) {
        return false;
    }
    // The session manager chooses the default source: once the tone is it, streams are
    // linked to their sources.
    return WaitFor(
        [this] {
            std::string info;
            // The English wording can be relied on because Pactl runs the program with LC_ALL=C.
            return Pactl({"info"}, &info) == 0 &&
                   info.find("Default Source: tone_mic") != std::string::npos;
        },
        20, "pipewire-pulse did not answer with its tone as the default source", why);
}

// Gives the name of a tone source on a running server. PipeWire has it from the configuration
// written by the constructor. For PulseAudio a sine is played into a null sink, whose monitor is
// then offered as tone_mic, so both kinds return the same name.
std::string PrivateSoundServer::PacedTone(std::string* why) const {
    if (kind_ == Kind::PipeWire) {
        return "tone_mic";
    }
    // The order matters: the second and third modules refer to the sink "room", which the first
    // one creates.
    if (LoadModule("module-null-sink sink_name=room rate=48000 channels=1") < 0 ||
        LoadModule("module-sine sink=room frequency=440") < 0 ||
        LoadModule("module-remap-source master=room.monitor source_name=tone_mic channels=1") < 0) {
        *why = "cannot load the modules of a paced tone:\n" + Log();
        return {};
    }
    return "tone_mic";
}

// Returns the raw wait status, so 0 means success and an exit code of 1 appears as 256; -1 means
// that pactl could not be started or was killed after 5 s. Callers should only compare with 0.
int PrivateSoundServer::Pactl(const std::vector<std::string>& arguments,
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
    // A file cannot fill up and block pactl as an unread pipe could. The name is the same for all
    // calls on this object, so they must not overlap.
    const std::string outputFile = folder_ + "/pactl.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = Pointers(all);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    // The program is looked up on this process's PATH; the environment handed over has none.
    const int spawned = ::posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The call returns an error number and leaves no child behind, so there is nothing to reap.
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
    // Filled whenever pactl ended by itself, even with a failure, so the status has to be checked
    // as well.
    if (output != nullptr) {
        std::ifstream in(outputFile);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    return status;
}

// Words are split at white space with no regard to quotes, so an argument cannot contain a space.
int PrivateSoundServer::LoadModule(const std::string& moduleAndArguments) const {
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
        // pactl prints the index of the new module on a line, so "23\n" gives 23; output without a
        // number makes stoi throw, which becomes -1.
        return std::stoi(output);
    } catch (const std::exception&) {
        return -1;
    }
}

bool PrivateSoundServer::UnloadModule(int index) const {
    return Pactl({"unload-module", std::to_string(index)}, nullptr) == 0;
}

// SIGKILL also ends a stopped process, so a paused server need not be continued first. The sockets
// stay behind, as after a crash.
void PrivateSoundServer::Kill() {
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
        if (process->pid > 0) {
            ::kill(process->pid, SIGKILL);
            int status = 0;
            ::waitpid(process->pid, &status, 0);
        }
    }
    processes_.clear();
    paused_ = false;
}

// The session bus keeps running. Until Continue, a Pactl call gets no answer and gives up with -1
// after 5 s.
void PrivateSoundServer::Pause() {
    for (const Process& process : processes_) {
        if (process.pid > 0 && process.program != "dbus-daemon") {
            ::kill(process.pid, SIGSTOP);
            paused_ = true;
        }
    }
}

// The bus gets the signal too, which changes nothing for a process that is not stopped.
void PrivateSoundServer::Continue() {
    for (const Process& process : processes_) {
        if (process.pid > 0) {
            ::kill(process.pid, SIGCONT);
        }
    }
    paused_ = false;
}

void PrivateSoundServer::Terminate() {
    // A stopped process would not act on SIGTERM, so each one would use up its 3 s and have to be
    // killed.
    if (paused_) {
        Continue();
    }
    // The last started first: the pulse server before the graph it serves, the bus last.
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) {
        // WaitFor leaves -1 for a process already reaped, and kill with -1 would signal every
        // process this user may signal.
        if (process->pid <= 0) {
            continue;
        }
        ::kill(process->pid, SIGTERM);
        int status = 0;
        if (!Reap(process->pid, std::chrono::seconds(3), &status)) {
            ::kill(process->pid, SIGKILL);
            ::waitpid(process->pid, &status, 0);
        }
    }
    // With the list empty a second call does nothing, so the destructor may follow a failed Start.
    processes_.clear();
}

}  // namespace tl::testing
