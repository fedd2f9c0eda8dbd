// The camera window's recordings: the record button, starting and stopping, queueing
// each processed frame for the writer, and finishing a stopped recording into the
// Videos folder (ffmpeg's MP4, or the stream itself).

#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include "camera/main_window.h"
#include "camera/recording_picture.h"
#include "camera/stream_file.h"
#include "camera/window_internals.h"
#include "capture/video_image.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/qt/gui_helpers.h"
#include "imaging/motion_detect.h"

namespace tl::camera {
namespace {

// The interval of the recording gate per output frame rate index ("1 fps" to "60 fps").
int FrameRateTimerInterval(int index, int current) {
    static const int kIntervals[] = {1000, 200, 100, 66, 40, 33, 16};
    return index >= 1 && index <= 7 ? kIntervals[index - 1] : current;
}

}  // namespace

TForm1::Recording* TForm1::FindRecording(int id) {
    for (const auto& r : recordings_) {
        if (r->id == id) {
            return r.get();
        }
    }
    return nullptr;
}

std::size_t TForm1::RecordingQueueLength() const {
    return recording && !recordings_.empty() && recordings_.back()->writer
               ? recordings_.back()->writer->QueueLength()
               : 0;
}

std::size_t TForm1::RecordingQueueHighWater() const {
    return recording && !recordings_.empty() && recordings_.back()->writer
               ? recordings_.back()->writer->QueueHighWater()
               : 0;
}

void TForm1::ShowNotice(const QString& text) {
    sbNotice->setText(text);
    sbNotice->setToolTip(text);
}

void TForm1::RecoverLeftoverRecordings() {
    // Streams left by a recording that never finished (a crash, a power cut) go into the
    // Videos folder before this run makes any of its own.
    try {
        EnsurePrivateFolder(StreamFolder);
    } catch (const Error&) {
        return;  // StartRecording reports it when it matters
    }
    const std::string text = RecoveryText(RecoverLeftoverStreams(StreamFolder, VideosFolder));
    if (!text.empty()) {
        ShowNotice(QString::fromStdString(text));
    }
}

void TForm1::recordbtnClick() {
    if (closing_ || lastbmp.Width() == 0) {
        return;
    }
    if (recordbtn->text() == "Stop") {
        StopRecording();
        return;
    }
    if (motiondetectcb->isChecked() && detectmakevideo) {
        // The detector reports motion at once, which starts a motion recording.
        if (!recording && MotionDetector) {
            MotionDetector->ForceDetect();
        }
        return;
    }
    if (recording && !detection_video) {
        // Motion detect on and motion video off: the caption stays "Record" during a
        // recording started by hand, and a press stops it as "Stop" would.
        StopRecording();
        return;
    }
    StartRecording();
}

void TForm1::StartRecording() {
    if (closing_) {
        return;
    }
    if (recording && detection_video) {
        HandlerScope scope(this, false);
        ShowMessageBox("Motion detect recording is currently in progress. Please wait.");
        return;
    }
    if (recording) {
        return;  // never two recordings taking frames
    }
    auto job = std::make_unique<Recording>();
    job->id = nextRecordingId_++;
    job->motion = detection_video;
    try {
        EnsurePrivateFolder(StreamFolder);
        StreamFile file = CreateStreamFile(StreamFolder, job->motion);
        tmpmjpeg = file.path;
        job->streamLock = LockStreamInUse(file.path);
        const int id = job->id;
        // The end notice comes on the writer's thread once the file is closed; the
        // window finishes the recording on its own thread.
        job->writer = std::make_unique<TFrameSaveThread>(
            std::move(file), syncompression, [this, id](const WriterReport& report) {
                QMetaObject::invokeMethod(
                    this, [this, id, report] { FinishRecording(id, report); },
                    Qt::QueuedConnection);
            });
    } catch (const Error& e) {
        HandlerScope scope(this, false);
        ShowMessageBox(QString::fromUtf8(e.what()));
        return;
    }
    if (!motiondetectcb->isChecked()) {
        recordbtn->setText("Stop");
    }
    recording = true;
    RecordProcessingFinished = false;
    framect = 0;
    numseconds = 0;
    recordings_.push_back(std::move(job));
    if (outputframerate > 0) {
        frameratetimer.setInterval(
            FrameRateTimerInterval(outputframerate, frameratetimer.interval()));
        FrameDue = false;
        frameratetimer.start();
    }
    if (!motiondetectcb->isChecked()) {
        QFont bold = recordbtn->font();
        bold.setBold(true);
        recordbtn->setFont(bold);
        recordbtn->setToolTip("Stop recording");
        flashtimer.start();
    }
}

void TForm1::SetRecordButtonIdle() {
    if (motiondetectcb->isChecked() && detectmakevideo) {
        recordbtn->setToolTip("Trigger a motion detect recording");
        recordbtn->setText("Trigger");
    } else {
        recordbtn->setToolTip("Record video");
        recordbtn->setText("Record");
    }
}

void TForm1::StopRecording() {
    if (!recording || recordings_.empty()) {
        return;
    }
    Recording& job = *recordings_.back();
    recording = false;
    frameratetimer.stop();
    RecordProcessingFinished = false;
    job.stage = Recording::Stage::Draining;
    job.writer->Stop();  // drains its queue, closes the file, then its end notice
    SetPanel(2, "Processing . . .");
    detection_video = false;
    flashtimer.stop();
    QFont regular = recordbtn->font();
    regular.setBold(false);
    regular.setPixelSize(font().pixelSize());
    recordbtn->setFont(regular);
    SetRecordButtonIdle();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    job.cursorSet = true;
}

void TForm1::flashtimerTimer() {
    QFont f = recordbtn->font();
    if (f.pointSize() == 6) {
        f.setPixelSize(font().pixelSize());
    } else {
        f.setPointSize(6);
    }
    recordbtn->setFont(f);
}

void TForm1::QueueRecordingFrame(const Bitmap& frame) {
    if (!recording || recordings_.empty() || (outputframerate != 0 && !FrameDue)) {
        return;
    }
    FrameDue = false;
    Recording& job = *recordings_.back();
    try {
        Bitmap picture;
        syncompression =
            MakeRecordingPicture(frame.View(), outputframesize, syncompression.load(), picture);
        if (job.width == 0) {
            job.width = picture.Width();
            job.height = picture.Height();
        } else if (picture.Width() != job.width || picture.Height() != job.height) {
            // A stream holds pictures of one size only: a camera that came back with
            // another size (after a device change, with "Same as input") ends the
            // recording, keeping everything recorded so far.
            StopRecording();
            return;
        }
        job.writer->Queue(std::move(picture));
    } catch (const std::exception&) {
        // That one frame is not recorded; the recording goes on.
    }
}

void TForm1::FinishRecording(int id, const WriterReport& report) {
    Recording* job = FindRecording(id);
    if (job == nullptr) {
        return;
    }
    job->report = report;
    job->writer.reset();  // its thread has returned from the notice: this only joins it
    job->stage = Recording::Stage::Waiting;
    // A second for the file system before the stream is read again; the live picture
    // goes on meanwhile.
    QTimer::singleShot(1000, this, [this, id] { ConvertRecording(id); });
}

void TForm1::ConvertRecording(int id) {
    Recording* job = FindRecording(id);
    if (job == nullptr) {
        return;
    }
    const std::string& stream = job->report.path;
    if (ffmpeg.empty()) {
        RecordingFinished(id, MoveStreamToVideos(stream, VideosFolder, job->motion));
        return;
    }
    try {
        job->plan = PlanConversion(stream, VideosFolder, job->motion,
                                   VideoImage ? VideoImage->FramesPerSecond() : 0.0,
                                   outputframerate, outputbitrate);
    } catch (const Error&) {
        RecordingFinished(id, CompleteConversion(false, {}, stream, VideosFolder, job->motion));
        return;
    }
    // ffmpeg runs on its own while the window goes on; its end finishes the recording.
    // The arguments reach it as a list, never through a shell.
    auto* process = new QProcess(this);
    job->ffmpeg = process;
    job->stage = Recording::Stage::Converting;
    QStringList arguments;
    for (const std::string& a : job->plan.arguments) {
        arguments << QString::fromStdString(a);
    }
    process->setProgram(QString::fromStdString(ffmpeg));
    process->setArguments(arguments);
    // It shares this program's output but never waits for an answer on its input.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // A conversion takes the cores it can get; at a lower priority it leaves the live
    // picture its frame rate.
    process->setChildProcessModifier([] { static_cast<void>(::nice(10)); });
    const auto done = [this, id, process](bool succeeded) {
        process->disconnect(this);
        process->deleteLater();
        Recording* r = FindRecording(id);
        if (r == nullptr) {
            return;
        }
        RecordingFinished(id, CompleteConversion(succeeded, r->plan.mp4Path, r->report.path,
                                                 VideosFolder, r->motion));
    };
    connect(process, &QProcess::finished, this,
            [process, done](int exitCode, QProcess::ExitStatus status) {
                static_cast<void>(process);
                done(status == QProcess::NormalExit && exitCode == 0);
            });
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            static_cast<void>(process);
            done(false);
        }
    });
    process->start();
}

void TForm1::RecordingFinished(int id, const FinishOutcome& outcome) {
    auto it = std::find_if(recordings_.begin(), recordings_.end(),
                           [id](const auto& r) { return r->id == id; });
    if (it == recordings_.end()) {
        return;
    }
    const std::unique_ptr<Recording> job = std::move(*it);
    recordings_.erase(it);
    if (job->cursorSet) {
        QApplication::restoreOverrideCursor();
    }
    RecordProcessingFinished = !recording && recordings_.empty();
    if (!recording) {
        SetPanel(2, {});
    }
    QString notice = QString::fromStdString(outcome.statusText);
    const QString lost = QString::fromStdString(LossText(job->report));
    if (!lost.isEmpty()) {
        notice = notice.isEmpty() ? lost : notice + " " + lost;
    }
    if (!notice.isEmpty()) {
        ShowNotice(notice);
    }
    if (OnRecordingFinished) {
        OnRecordingFinished(outcome, job->report);
    }
    if (outcome.kind == FinishOutcome::Kind::MoveFailed) {
        HandlerScope scope(this, false);
        ShowMessageBox("Could not move file into videos folder",
                       QString::fromStdString(outcome.path));
    }
}

}  // namespace tl::camera
