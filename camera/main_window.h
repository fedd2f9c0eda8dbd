#pragma once

#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "audio/level_meter.h"
#include "camera/frame_pipeline.h"
#include "camera/frame_writer.h"
#include "camera/paint_latency.h"
#include "camera/recording_clock.h"
#include "camera/status_notice.h"
#include "common/bitmap.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QProgressBar;
class QStatusBar;

namespace tl::capture {
class TVideoImage;
class TUsbClass;
struct CameraControl;
struct CameraIdentity;
}  // namespace tl::capture
namespace tl::imaging {
class BandPool;
class TMotionDetect;
class TMotionDetect_bmp;
}  // namespace tl::imaging
namespace tl::audio {
class SoundServer;
struct SourceInfo;
}  // namespace tl::audio
namespace tl::settings {
class TIniSettings;
}
namespace tl::help {
class TkxHelpDialog;
}

namespace tl::camera {

// The settings section of one camera's kept control values, named after the port it is
// plugged in: "Camera controls <card name> <bus info>".
QString CameraControlsSection(const std::string& card, const std::string& busInfo);
// The same named after the camera itself where it can be: "Camera controls <card name>
// <vendor>:<product> <serial>"; by its port when it has no serial or another camera
// attached has the same one.
QString CameraControlsSection(const capture::CameraIdentity& identity);

class Tcolorcorrectionsform;
class TCameraControlsDialog;
class TFrameSaveThread;
struct FinishOutcome;
struct RecoveredStream;
struct WriterReport;

// Who asked for a snapshot: the mode of a snapshot depends on it.
enum class SnapshotSender { Button, Key, SeriesTimer, DelayTimer, MotionDetector };

// The picture area: shows the last processed frame, as large as it fits and centred.
class TVideoPaintBox : public QWidget {
  public:
    explicit TVideoPaintBox(QWidget* parent);
    void SetPicture(const Bitmap* picture) {
        picture_ = picture;
        ++serial_;
    }
    // The picture's pixels have changed (a new frame).
    void PictureChanged() { ++serial_; }
    // Called after each paint that showed the picture.
    std::function<void()> OnPainted;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const Bitmap* picture_ = nullptr;
    unsigned long serial_ = 0;
    // The picture shrunk to the area, made for picture serial scaledSerial_.
    Bitmap scaled_;
    unsigned long scaledSerial_ = ~0ul;
};

// The camera program's main window.
// A sound server whose first source is the simulated camera's own microphone (for
// --simulated-camera), with the sources of `other` after it.
std::shared_ptr<audio::SoundServer> WithSimulatedMicrophone(
    std::shared_ptr<audio::SoundServer> other);

class TForm1 : public QWidget {
    Q_OBJECT

    // Camera changes asked for while the pipeline or another change runs; the strongest
    // waits for that handler to return.
    enum class CameraRequest { None, Resolution, Camera, Device };

  public:
    // The colour corrections window is made by the program right after this window and
    // given to it here; the window works without one too (tests).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void SetColorCorrections(Tcolorcorrectionsform* form);

    // ---- controls ----
    QComboBox* camerascb;
    QComboBox* resolutionscb;
    QPushButton* settingsbtn;
    QCheckBox* grayscalecb;
    QCheckBox* mirrorcb;
    QCheckBox* sharpencb;
    QLabel* Label1;
    QLabel* zoomnumlabel;
    QSlider* zoomtrack;
    QCheckBox* motiondetectcb;
    QCheckBox* highlightcb;
    QPushButton* snapshotbtn;
    QCheckBox* multicb;
    QComboBox* saveastypecb;
    QPushButton* copybtn;
    QPushButton* recordbtn;
    QPushButton* folderbtn;
    QPushButton* videosbtn;
    QPushButton* Optionsbtn;
    QPushButton* helpbtn;
    QPushButton* aboutbtn;
    QStatusBar* sb;
    QLabel* sbPanels[3];
    // Notices that do not fit the three panels (a snapshot saved, what became of a
    // recording); each clears itself after a few seconds.
    TStatusNotice* sbNotice;
    TVideoPaintBox* VideoPaintBox;

    QTimer Timer1, flashtimer, snapshottimer, snapshotdelaytimer, countdowntimer;

    // ---- state ----
    Bitmap fVideoBitmap;
    Bitmap lastbmp;
    int framect = 0;
    bool recording = false;
    std::string tmpmjpeg;  // the stream file of the running recording
    int outputbitrate = -1;
    int motionsensitivity = 32;
    bool detectmakesnapshot = false;
    bool detectmakevideo = false;
    bool detection = false;
    bool detection_video = false;
    bool motionbeep = false;
    std::string ffmpeg;
    bool smoothing = true;
    bool snapshotsound = true;
    // Recordings take the microphone's sound (RecordSound), from the server's source
    // `soundsource` (SoundSource; empty: the desktop's default). Without a kept
    // SoundSource the open camera's own microphone is taken when it has one.
    bool recordsound = true;
    QString soundsource;
    bool soundSourceKept = false;
    bool autoloadsettings = false;
    int defframesize = 2;
    int defframerate = 0;
    int outputframesize = 2;
    int outputframerate = 0;
    int numseconds = 0;
    // The JPEG quality of recorded pictures; the frame writer reads it as it compresses.
    std::atomic<int> syncompression{80};
    bool RecordProcessingFinished = true;  // every recording has been finished
    std::string StreamFolder;              // private folder of the stream files
    std::string LegacyStreamFolder;        // where earlier versions kept them
    float zoomamt = 1.0f;
    int snapshotdelay = 0;
    int delaycounter = 0;
    QString savecaption;
    std::string ImagesFolder;
    std::string VideosFolder;
    std::string SnapshotSoundFile;
    bool MotionDetectorNeedsInit = false;
    bool CamerasListed = false;
    bool SeekingCameras = false;
    bool LoadingResolutions = false;
    // The camera chosen last, by the identity its kept controls use (the name of their
    // settings section), with the name it is listed under and its resolution: the next
    // start opens it again. Empty until a camera has been opened.
    QString keptCamera;
    QString keptCameraName;
    QString keptResolution;

    std::unique_ptr<settings::TIniSettings> IniSettings1;
    std::unique_ptr<capture::TVideoImage> VideoImage;
    std::unique_ptr<capture::TUsbClass> USB;
    std::unique_ptr<imaging::TMotionDetect_bmp> MotionDetector;
    QPointer<Tcolorcorrectionsform> colorcorrectionsform;
    // "Camera controls": made when first asked for (camera_controls_window.cpp).
    QPointer<TCameraControlsDialog> cameraControlsDialog;

    // ---- behaviour ----
    void NewFrame();
    // `handOver`: the caller needs `frame` no more, and lastbmp takes its picture instead of
    // a copy (25 MB a frame at 4K); `frame` is left with lastbmp's old picture.
    void ProcessFrame(Bitmap& frame, bool handOver = false);
    // The controls as the frame pipeline reads them.
    FrameSettings CurrentFrameSettings() const;
    void Timer1Timer();
    void zoomtrackChange();
    void snapshotbtnClick(SnapshotSender sender);
    void recordbtnClick();
    // The record button's hint when it is not recording: what it does and where the
    // size and rate of a recording are chosen.
    static QString RecordButtonHint(bool trigger);
    void StartRecording();
    void StopRecording();
    void flashtimerTimer();
    void snapshottimerTimer();
    void snapshotdelaytimerTimer();
    void countdowntimerTimer();
    void CopyToClipboard();
    void folderbtnClick();
    void videosbtnClick();
    void OptionsbtnClick();
    void settingsbtnClick();
    void aboutbtnClick();
    void helpbtnClick();
    // The help component; the help button opens the program's manual with it.
    help::TkxHelpDialog* kxHelpDialog1 = nullptr;
    void motiondetectcbClick();
    void CreateMotionDetector();
    void MotionBegin();
    void MotionEnd();
    // At start-up no camera at all ends the program; after a device change (the camera
    // was unplugged) the window waits for one to come back.
    void SeekCameras(bool atStart = true);
    void OpenCamera();
    void camerascbChange();
    void resolutionscbChange();
    void DeviceChanged();
    void LoadColorSettings();
    void SaveColorSettings();
    // The camera's own controls: the dialog, and the values the user changed, kept per
    // camera and set again after every start of the stream.
    void ShowCameraControls();
    void ApplyKeptCameraControls();
    void FlushKeptCameraControls();

    // The positions in the camera's full format list of the entries in resolutionscb.
    std::vector<int> resolutionPositions;

    // Frames drawn since the window was made; the measuring mode reads it.
    long long FramesShown() const { return framesShown_; }
    // The time from the camera to the screen of the frames painted in the last second.
    PaintLatency::Figures PaintLatencyLastSecond();

    // Recordings stopped but not finished yet (draining, waiting or converting).
    int RecordingsFinishing() const {
        return static_cast<int>(recordings_.size()) - (recording ? 1 : 0);
    }
    // Pictures waiting in the running recording's queue, and the most it has held.
    std::size_t RecordingQueueLength() const;
    std::size_t RecordingQueueHighWater() const;
    // Called on the GUI thread with what became of each recording.
    std::function<void(const FinishOutcome&, const WriterReport&)> OnRecordingFinished;
    // Called with the rate each recording is converted at (before ffmpeg starts).
    std::function<void(FrameRate rate)> OnConversionRate;
    // Called when a recording stops with its stream file, the time it covers (from its
    // start to its end) and its rate: the stream holds seconds x rate pictures.
    std::function<void(const std::string& stream, double seconds, FrameRate rate)>
        OnRecordingStopped;
    // The write(2) of the recordings' writers; tests make it fail as a full disk does.
    WriteFunction RecordingWrite;
    // Where recordings take their sound from (the program sets the desktop's sound
    // server); null: recordings are silent and nothing is said about it.
    std::shared_ptr<audio::SoundServer> SoundServer;
    // The source a recording started now would take its sound from ("": the default).
    std::string RecordingSoundSource();
    // The same choice, made later by whoever calls it with the server (it may list the
    // server's sources).
    std::function<std::string(audio::SoundServer&)> RecordingSoundSourceChooser();
    // The sources for the Options dialog's list, with the camera's own microphone named
    // after the camera; the entry to select comes in `current`.
    struct SoundChoice {
        QString text;
        QString source;
    };
    // The Options dialog's microphones: the desktop's default, then `sources` (null
    // while the server has not told them), the camera's own named after it; `current`
    // is the one recordings take now.
    std::vector<SoundChoice> SoundChoices(const std::vector<audio::SourceInfo>* sources,
                                          int& current);
    // Called on the finishing thread before each move or conversion outcome is worked
    // out there (tests hold it to see the window go on meanwhile).
    std::function<void()> OnFinishingWork;
    // Moves and leftovers being worked on off the GUI thread.
    int BackgroundJobs() const { return backgroundJobs_; }
    // How long closing waits for conversions, from its start: a conversion that advances
    // is waited for as long as a logout grants a program, one that reports no progress
    // for ffmpegStallTimeoutMs is ended before. An ended conversion's stream is
    // converted at the next start.
    int ffmpegCloseTimeoutMs = 60000;
    int ffmpegStallTimeoutMs = 10000;

    // Called with the place's name each time one of the window's own handlers is about
    // to let events through (a wait, a pass of the event loop, a modal box). Tests post
    // events from here to run them in the middle of that handler.
    std::function<void(const char* place)> OnNestedLoop;

    // The window was asked to close while one of its handlers waited; it closes as soon
    // as that handler has returned.
    bool Closing() const { return closing_; }
    // A camera change or a close waits for the handler in progress to return.
    bool DeferredWorkPending() const {
        return pendingCamera_ != CameraRequest::None || closeRequested_ || deferredPosted_;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Runs the calls other threads posted here (the end of a recording's writer, the
    // results of work in the background).
    void customEvent(QEvent* event) override;

  private:
    void FormCreate();
    void FormActivate();
    void FormShow();
    void FormDestroy();
    void ReadSettings();
    void WriteSettings();
    void SetPanel(int index, const QString& text);
    void PlaceControls();
    void BindFrames(bool bound);
    void RecreateVideoImage();
    void SetResolution();
    // The choices kept beside the options (kept_choices.cpp).
    void ReadKeptChoices();
    void WriteKeptChoices();
    // Before the first camera is opened: selects the kept camera when it is listed.
    void SelectKeptCamera();
    // The open camera is the kept one.
    bool KeptCameraOpen();
    // Takes the open camera and its resolution as the ones to open at the next start:
    // always when the user chose them, otherwise only when nothing is kept yet or the
    // open camera is the kept one (a kept camera missing at this start stays kept).
    void KeepCameraChoice(bool chosen);
    // The list texts in full: each drop-down list as wide as its longest entry, the
    // closed list's whole text in its tool tip.
    void ShowWholeListTexts();
    // "Recording at 960 x 540, 30 fps" in the notice area, as a recording starts.
    void ShowRecordingNotice(double rate);
    // Escape during a snapshot countdown: no picture is taken.
    void CancelCountdown();

    // ---- recording ----
    struct Recording;
    // Queues a processed frame captured at `captured` (0: now) when its moment of the
    // recording's time line has no picture yet. `cameraJpeg`: the camera's own JPEG of
    // that frame when no effect changed it (else empty), recorded as it came when it can.
    void QueueRecordingFrame(const Bitmap& frame, MonotonicTime captured,
                             std::span<const std::uint8_t> cameraJpeg = {});
    // Shows a failing writer in the notice area while the recording runs.
    void ShowWriterTrouble(Recording& job);
    void FinishRecording(int id, const WriterReport& report);
    void ConvertRecording(int id);
    void RecordingFinished(int id, const FinishOutcome& outcome);
    // Runs `work` on the finishing thread; its outcome finishes the recording `id` (0: no
    // recording, leftovers) back on this thread.
    void FinishInBackground(int id, std::function<FinishOutcome()> work);
    // Ends the conversions that have made no progress for ffmpegStallTimeoutMs, or all
    // of them.
    void EndConversions(bool all);
    // Converts a stream recovered at start as a stopped recording is converted.
    void ConvertRecoveredStream(const RecoveredStream& leftover);
    void ShowProcessing();
    Recording* FindRecording(int id);
    void RecoverLeftoverRecordings();
    void ShowNotice(const QString& text);
    // Sound of the running recording: started with it, its level shown while it runs,
    // ended with it off the GUI thread.
    void StartRecordingSound(Recording& job);
    void StopRecordingSound(Recording& job, MonotonicTime end);
    void ShowSoundLevel();
    QTimer soundMeterTimer_;
    QProgressBar* soundMeter_ = nullptr;
    audio::LevelMeter soundLevel_{0.1};

    // ---- camera controls ----
    void SetUpCameraControls();
    void VideoPaintBoxContextMenu(const QPoint& pos);
    void CloseCameraControls();
    QString CurrentCameraControlsSection();
    void KeepCameraControl(const capture::CameraControl& control, std::int64_t value);
    void ForgetCameraControls();
    // Sets the kept values of the camera; `say`: a refusal goes to the status bar (once).
    void SetKeptCameraControls(bool say);
    // Values kept under the port's section move to `section` when it has none.
    void TakeOverPortCameraControls(const QString& section);
    struct KeptValue {
        QString section, key, value;
        std::uint32_t id;
    };
    std::vector<KeptValue> keptPending_;  // written to the file when keepTimer_ ends
    QTimer keepTimer_;
    std::set<QString> refusalsSaid_;
    void SetRecordButtonIdle();

    // The running recording (the last one, while `recording`) and those still being
    // drained, waited for or converted; each has its own writer and stream file.
    std::list<std::unique_ptr<Recording>> recordings_;
    int nextRecordingId_ = 1;
    // Moves of finished streams (across file systems a copy of maybe gigabytes) and the
    // recovery of leftovers run here, one at a time, so the live picture never freezes.
    std::unique_ptr<QThreadPool> finishingPool_;
    int backgroundJobs_ = 0;

    // ---- reconnecting ----
    // The camera and resolution the user chose (or the first ones opened): a device
    // change reopens them when they are there, whatever else came or went.
    QString wantedCamera_;
    QString wantedResolution_;
    QStringList CurrentCameraNames();
    bool CameraStreaming() const;

    // ---- re-entrancy ----
    // Handlers of this window let events through in the middle of their work, so any
    // other handler may run inside them. Two rules keep that safe: nothing a waiting
    // handler uses is destroyed under it (closing waits until every such handler has
    // returned, and every wait returns at once when the window is closing), and camera
    // changes never run inside the frame pipeline or inside another camera change (they
    // are carried out after it).
    class HandlerScope;
    // Lets pending events through once; false when the window is closing.
    bool LetEventsThrough(const char* place);
    // Waits `ms` letting events through; false (at once) when the window is closing.
    bool Wait(const char* place, std::uint32_t ms);
    // True when the request has to wait for the handler in progress (it is then noted).
    bool DeferCameraRequest(CameraRequest request);
    void HandlerReturned();
    void RunDeferred();

    int handlerDepth_ = 0;  // window handlers on the stack that may let events through
    int cameraDepth_ = 0;   // of those, the frame pipeline and camera changes
    bool closing_ = false;
    bool closeRequested_ = false;
    bool deferredPosted_ = false;
    CameraRequest pendingCamera_ = CameraRequest::None;

    // ---- frame path ----
    // Splits the heavy per-pixel steps of a frame between the GUI thread and one helper
    // (none on a single core), as it shares the machine with the decoding thread.
    std::unique_ptr<imaging::BandPool> bands_;
    FramePipeline pipeline_;

    void FramePainted();
    PaintLatency latency_;
    bool paintPending_ = false;  // a processed frame has not been painted yet
    std::uint32_t pendingArrival_ = 0;
    // When the camera captured the frame being processed; 0 = none (a frame that did not
    // come from the camera).
    MonotonicTime processingCaptured_ = 0;
    // The camera's Motion-JPEG bytes of that frame; empty for other formats.
    std::span<const std::uint8_t> processingJpeg_;

    bool shownOnce_ = false;
    bool destroyed_ = false;
    long long framesShown_ = 0;
    // The largest picture area since memory was last handed back; a picture less than
    // half of it starts memoryTimer_, which hands the freed buffers back to the system.
    long long largestPictureArea_ = 0;
    QTimer memoryTimer_;
};

}  // namespace tl::camera
