#pragma once

// Pieces of the camera window shared by its source files; not part of its interface.

#include <QByteArray>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "audio/sound_recorder.h"
#include "camera/frame_writer.h"
#include "camera/main_window.h"
#include "camera/recording_clock.h"
#include "camera/stream_file.h"
#include "camera/video_finishing.h"

namespace tl::camera {

// Marks a window handler that may let events through while it runs (see the header).
class TForm1::HandlerScope {
  public:
    HandlerScope(TForm1* form, bool camera) : form_(form), camera_(camera) {
        ++form_->handlerDepth_;
        if (camera_) {
            ++form_->cameraDepth_;
        }
    }
    ~HandlerScope() {
        if (camera_) {
            --form_->cameraDepth_;
        }
        --form_->handlerDepth_;
        form_->HandlerReturned();
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

  private:
    TForm1* form_;
    bool camera_;
};

// One recording, from its start to its finished video.
struct TForm1::Recording {
    enum class Stage { Recording, Draining, Waiting, Converting, Moving };

    int id = 0;
    bool motion = false;  // started by the motion detector: "_motion" names
    Stage stage = Stage::Recording;
    std::unique_ptr<TFrameSaveThread> writer;
    UniqueFd streamLock;  // marks the stream file as in use until the recording is finished
    WriterReport report;  // once the writer has ended
    int width = 0;        // of the first recorded picture: every picture has its size
    int height = 0;
    bool cursorSet = false;  // the hourglass shown from the stop to the end of finishing
    ConversionPlan plan;
    QPointer<QProcess> ffmpeg;
    QByteArray ffmpegOutput;         // what it printed (errors only), at most kMaxFfmpegOutput
    QString ffmpegEnd;               // how it ended when that was not well (an exit code)
    FfmpegProgress progress;         // how far the conversion has come
    std::uint32_t lastProgress = 0;  // tick of its start or of its last progress
    bool conversionEnded = false;    // ended by the close: the stream waits for the next start
    // Lays the pictures out on the recording's constant-rate time line; a stream left by
    // an earlier run is converted at the rate it was kept with.
    StreamClock clock{FrameRate{30, 1}};
    bool recovered = false;
    MonotonicTime startedAt = 0;     // its first picture's capture time (till then, the click)
    MonotonicTime lastCaptured = 0;  // the newest picture queued
    int troubleShown = 0;            // the write error the notice area shows, 0 = none
    // Its sound, written beside the stream while it runs; once stopped, the end of the
    // sound file is made off the GUI thread and the conversion waits for it.
    std::unique_ptr<audio::SoundRecorder> sound;
    std::future<audio::SoundReport> soundFinished;
    audio::SoundReport soundReport;  // once soundFinished has given it
    std::int64_t pictures = 0;       // how many the stream was to hold (StopRecording)
    bool soundEnded = false;         // cut to the pictures it does hold (a full disk)
    bool soundProblemSaid = false;
};

// A runaway program chosen as "ffmpeg" may print without end: only the last part of its
// output is kept, which holds the error that ended it.
constexpr qsizetype kMaxFfmpegOutput = 1 << 20;

}  // namespace tl::camera
