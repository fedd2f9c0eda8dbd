#pragma once

// A sound server of the test's own, speaking PulseAudio's protocol as a Debian 12 desktop's
// does: PulseAudio itself, or PipeWire with WirePlumber and pipewire-pulse on a session bus
// of their own. Headless, in a fresh runtime folder (mode 0700) that is also its home, so
// that it runs as any user, root included, and never meets the user's own server or
// devices. The test process is pointed at it (PULSE_SERVER, its cookie, a client
// configuration without autospawn), so a sound server client made afterwards talks to it.
//
// PulseAudio starts with a null sink (whose monitor is a source to leave out) and a 440 Hz
// sine source, "sine_input", at 48 kHz, which posts two seconds at once. PipeWire starts
// with a full-scale 440 Hz test tone source, "tone_mic", at 48 kHz (in two channels: its
// session manager chooses), that drives its own graph on a timer: it is paced as a
// microphone is.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tl::testing {

class PrivateSoundServer {
  public:
    enum class Kind { PulseAudio, PipeWire };

    // Whether the server's programs (and pactl) are on the PATH.
    static bool Installed(Kind kind = Kind::PulseAudio);
    static const char* Name(Kind kind);

    explicit PrivateSoundServer(Kind kind = Kind::PulseAudio);
    // Stops the server (SIGTERM, then SIGKILL) and removes its folder.
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts the server and waits (at most 20 s) until its socket answers, PipeWire's
    // with its tone as the default source (so its session manager is up); false, with
    // `why`, when it does not.
    bool Start(std::string* why);
    // Points this process's sound server clients at the server.
    void UseFromThisProcess() const;

    // A source of the tone paced as a microphone is, at 48 kHz: PipeWire's own;
    // with PulseAudio, a tone played into a null sink (which its timer paces) and taken
    // from the sink's monitor through a remapping source. Empty, with `why`, on failure.
    std::string PacedTone(std::string* why) const;

    Kind GetKind() const { return kind_; }
    // "unix:<folder>/native", or pipewire-pulse's "unix:<folder>/pulse/native"
    std::string Address() const;
    const std::string& Folder() const { return folder_; }
    // What the server's programs wrote to their standard error so far.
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
    struct Process {
        std::string program;
        pid_t pid = -1;
    };

    bool StartPulseAudio(std::string* why);
    bool StartPipeWire(std::string* why);
    bool Spawn(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, std::string* why);
    // Waits until `ready` or any program ends, at most `seconds`.
    template <typename Ready>
    bool WaitFor(Ready ready, int seconds, const std::string& what, std::string* why);
    int Pactl(const std::vector<std::string>& arguments, std::string* output) const;
    void Terminate();

    Kind kind_;
    std::string folder_;
    std::vector<Process> processes_;  // in the order they started
    bool paused_ = false;
};

}  // namespace tl::testing
