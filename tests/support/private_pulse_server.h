#pragma once

// A PulseAudio server of the test's own: headless, in a fresh runtime folder (mode 0700)
// that is also its home, so that it runs as any user, root included, and never meets
// the user's own server. The test process is pointed at it (PULSE_SERVER, its cookie, a
// client configuration without autospawn), so a sound server client made afterwards
// talks to it. Started with a null sink (whose monitor is a source to leave out) and a
// 440 Hz sine source at 48 kHz, which is paced in real time.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tl::testing {

class PrivatePulseServer {
  public:
    // Whether a `pulseaudio` program is on the PATH.
    static bool Installed();

    PrivatePulseServer();
    // Stops the server (SIGTERM, then SIGKILL) and removes its folder.
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts the server and waits (at most 10 s) until its socket answers; false, with
    // `why`, when it does not.
    bool Start(std::string* why);
    // Points this process's sound server clients at the server.
    void UseFromThisProcess() const;

    // "unix:<folder>/native"
    std::string Address() const;
    const std::string& Folder() const { return folder_; }
    pid_t Pid() const { return pid_; }
    // What the server wrote to its standard error so far.
    std::string Log() const;

    // pactl against this server: the module's index, or -1 (arguments split at spaces).
    int LoadModule(const std::string& moduleAndArguments) const;
    bool UnloadModule(int index) const;

    // Ends the server at once (SIGKILL), as a crash would; reaped.
    void Kill();
    // SIGSTOP and SIGCONT: a hung server and its recovery.
    void Pause();
    void Continue();

  private:
    int Pactl(const std::vector<std::string>& arguments, std::string* output) const;
    void Terminate();

    std::string folder_;
    pid_t pid_ = -1;
    bool paused_ = false;
};

}  // namespace tl::testing
