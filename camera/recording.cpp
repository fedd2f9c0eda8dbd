// The camera window's recordings: the record button, starting and stopping, queueing
// each processed frame for the writer, and finishing a stopped recording into the
// Videos folder (ffmpeg's MP4, or the stream itself).

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>

#include "camera/camera_logic.h"
#include "camera/main_window.h"
#include "camera/recording_picture.h"
#include "camera/stream_file.h"
#include "camera/window_internals.h"
#include "capture/video_image.h"
#include "common/error.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/posted_call.h"
#include "common/tick.h"
#include "imaging/motion_detect.h"

namespace tl::camera {
namespace {

MonotonicTime Now() {
    return capture::MonotonicNow();
}

// What the notice area says while the writer cannot write: "Disk full" for the errors
// that mean no room (the disk, the user's quota, the file size limit).
QString WriterTroubleText(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        return QStringLiteral("Disk full: pictures are not being recorded");
    }
    return QStringLiteral("Cannot write the recording (%1): pictures are not being recorded")
        .arg(QString::fromStdString(SystemErrorText(error)));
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
    // Streams left by a recording that never finished (a crash, a power cut, the X
    // server gone at logout, a second signal, a conversion the close had to end) are
    // converted as a stopped recording is when ffmpeg is set, and otherwise go into the
    // Videos folder as they are, also those that earlier versions left in the temporary
    // folder. Off the GUI thread: a move across file systems copies.
    std::vector<std::string> folders;
    try {
        EnsurePrivateFolder(StreamFolder);
        folders.push_back(StreamFolder);
    } catch (const Error&) {
        // StartRecording reports it when it matters
    }
    struct stat st {};
    if (LegacyStreamFolder != StreamFolder && ::lstat(LegacyStreamFolder.c_str(), &st) == 0) {
        try {
            EnsurePrivateFolder(LegacyStreamFolder);  // only checks: it exists
            folders.push_back(LegacyStreamFolder);
        } catch (const Error&) {
            // somebody else's folder: never taken from
        }
    }
    const std::string videos = VideosFolder;
    const std::string pictures = ImagesFolder;
    const bool convert = !ffmpeg.empty();
    FinishInBackground(0, [folders, videos, pictures, convert] {
        // What a snapshot cut short by a crash left beside its name.
        RemoveStaleTemporaries(pictures);
        FinishOutcome outcome;
        std::vector<RecoveredStream> recovered;
        for (const std::string& folder : folders) {
            for (RecoveredStream& r : RecoverLeftoverStreams(folder, videos, convert)) {
                if (r.claim) {
                    outcome.toConvert.push_back(r);
                }
                recovered.push_back(std::move(r));
            }
        }
        outcome.kind = FinishOutcome::Kind::Empty;
        outcome.statusText = RecoveryText(recovered);
        return outcome;
    });
}

void TForm1::ConvertRecoveredStream(const RecoveredStream& leftover) {
    auto job = std::make_unique<Recording>();
    job->id = nextRecordingId_++;
    job->motion = leftover.motion;
    job->recovered = true;
    job->clock = StreamClock(RecoveredStreamRate(leftover.from, outputframerate));
    job->streamLock = UniqueFd(::fcntl(leftover.claim->Get(), F_DUPFD_CLOEXEC, 0));
    job->report.path = leftover.from;
    job->report.written = -1;  // not counted: at least one whole picture
    job->stage = Recording::Stage::Waiting;
    const int id = job->id;
    // In front: the running recording, if any, stays the last one.
    recordings_.push_front(std::move(job));
    ShowProcessing();
    ConvertRecording(id);
}

void TForm1::FinishInBackground(int id, std::function<FinishOutcome()> work) {
    if (!finishingPool_) {
        finishingPool_ = std::make_unique<QThreadPool>();
        finishingPool_->setMaxThreadCount(1);
    }
    if (Recording* job = FindRecording(id)) {
        job->stage = Recording::Stage::Moving;
    }
    ++backgroundJobs_;
    // The window outlives the job: closing waits until backgroundJobs_ is 0 again, and
    // the result comes back as a posted call, which is dropped if the window is gone.
    StartTask(*finishingPool_, [this, id, work = std::move(work), hook = OnFinishingWork] {
        if (hook) {
            hook();
        }
        FinishOutcome outcome;
        try {
            outcome = work();
        } catch (const std::exception& e) {
            outcome.kind = FinishOutcome::Kind::MoveFailed;
            outcome.error = e.what();
        }
        PostCall(this, [this, id, outcome] {
            --backgroundJobs_;
            if (id != 0) {
                RecordingFinished(id, outcome);
                return;
            }
            if (!outcome.statusText.empty()) {
                ShowNotice(QString::fromStdString(outcome.statusText));
            }
            // A closing window leaves them for the next start.
            for (const RecoveredStream& leftover : outcome.toConvert) {
                if (!closing_) {
                    ConvertRecoveredStream(leftover);
                }
            }
        });
    });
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
    std::string created;
    try {
        EnsurePrivateFolder(StreamFolder);
        StreamFile file = CreateStreamFile(StreamFolder, job->motion);
        created = file.path;
        tmpmjpeg = file.path;
        job->streamLock = std::move(file.lock);
        const int id = job->id;
        // The end notice comes on the writer's thread once the file is closed; the
        // window finishes the recording on its own thread.
        TFrameSaveThread::Options options;
        options.write = RecordingWrite;
        job->writer = std::make_unique<TFrameSaveThread>(
            std::move(file), syncompression,
            [this, id](const WriterReport& report) {
                PostCall(this, [this, id, report] { FinishRecording(id, report); });
            },
            std::move(options));
    } catch (const std::exception& e) {
        // A stream file whose writer never started would only be taken for the leftover
        // of a crash at the next start.
        if (!created.empty()) {
            ::unlink(created.c_str());
        }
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
    // The stream's rate: the one chosen, or the one the camera's format is set to.
    FrameRate nominal;
    if (VideoImage) {
        VideoImage->NominalFrameRate(nominal.numerator, nominal.denominator);
    }
    job->clock = StreamClock(RecordingFrameRate(outputframerate, nominal,
                                                VideoImage ? VideoImage->FramesPerSecond() : 0.0));
    // The recording's time line starts at its first picture's capture time, and its sound
    // at that same moment (QueueRecordingFrame): a time line started at the click would
    // hold every picture up to a period away from its moment, and the sound with it
    // where it happened. Until a picture comes, the recording starts now, or with the
    // frame whose motion started it.
    job->startedAt = processingCaptured_ != 0 ? processingCaptured_ : Now();
    // Kept beside the stream, so that the next start converts it at its rate when this
    // run cannot (a crash, a power cut, a conversion cut short by a logout).
    WriteStreamRate(tmpmjpeg, job->clock.Rate());
    ShowRecordingNotice(job->clock.Rate().Value());  // the last recording's news is old now
    recordings_.push_back(std::move(job));
    StartRecordingSound(*recordings_.back());
    if (!motiondetectcb->isChecked()) {
        QFont bold = recordbtn->font();
        bold.setBold(true);
        recordbtn->setFont(bold);
        recordbtn->setToolTip("Stop recording (Ctrl+R)");
        flashtimer.start();
    }
}

void TForm1::SetRecordButtonIdle() {
    if (motiondetectcb->isChecked() && detectmakevideo) {
        recordbtn->setToolTip(RecordButtonHint(true));
        recordbtn->setText("Trigger");
    } else {
        recordbtn->setToolTip(RecordButtonHint(false));
        recordbtn->setText("Record");
    }
}

void TForm1::StopRecording() {
    if (!recording || recordings_.empty()) {
        return;
    }
    Recording& job = *recordings_.back();
    recording = false;
    RecordProcessingFinished = false;
    job.stage = Recording::Stage::Draining;
    // The recording lasts until now, the last picture standing until then; a camera
    // that has gone (unplugged, failed) ended it with its last picture.
    const bool cameraDelivering = VideoImage && VideoImage->VideoRunning() &&
                                  !VideoImage->StreamEnded() && job.lastCaptured != 0;
    const MonotonicTime end =
        cameraDelivering ? std::max(Now(), job.lastCaptured) : job.lastCaptured + 1;
    // drains its queue, closes the file, then its end notice
    const std::int64_t pictures = job.clock.PicturesUntil(end);
    job.pictures = pictures;
    job.writer->Stop(pictures);
    // The sound ends with the last picture's period: both tracks equally long.
    const double rate = job.clock.Rate().Value();
    StopRecordingSound(job, rate > 0
                                ? job.startedAt + static_cast<MonotonicTime>(std::llround(
                                                      static_cast<double>(pictures) * 1e6 / rate))
                                : std::max(end, job.startedAt));
    if (OnRecordingStopped) {
        OnRecordingStopped(job.writer->Path(),
                           static_cast<double>(std::max(end, job.startedAt) - job.startedAt) / 1e6,
                           job.clock.Rate());
    }
    if (job.troubleShown != 0) {
        ShowNotice({});  // the loss is told when the recording has been finished
    }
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

void TForm1::QueueRecordingFrame(const Bitmap& frame, MonotonicTime captured,
                                 std::span<const std::uint8_t> cameraJpeg) {
    if (!recording || recordings_.empty()) {
        return;
    }
    Recording& job = *recordings_.back();
    ShowWriterTrouble(job);
    // A frame's time is when the camera captured it, not when it got here: the
    // conversion ahead and the effects delay frames unevenly. A frame that did not come
    // from the camera, or a stamp from the future, gets the time it is handed over.
    const MonotonicTime now = Now();
    if (captured <= 0 || captured > now) {
        captured = now;
    }
    const bool first = !job.clock.Started();
    const std::int64_t position = job.clock.Take(captured);
    if (position < 0) {
        return;  // its moment of the recording has a picture already
    }
    if (first) {
        job.startedAt = captured;
        if (job.sound) {
            job.sound->StartAt(captured);
        }
    }
    try {
        // A frame nothing changed is recorded in the camera's own compression: no
        // generation loss, and the writer has nothing to compress. The camera's bytes are
        // checked against the recording's size first; a frame that fails the check is
        // recorded decoded, as every frame with an effect is.
        if (!cameraJpeg.empty() && frame.Format() == PixelFormat::Bgr24) {
            const int width = job.width != 0 ? job.width : frame.Width();
            const int height = job.width != 0 ? job.height : frame.Height();
            std::vector<std::uint8_t> jpeg;
            if (TakeCameraJpeg(cameraJpeg, outputframesize, width, height, jpeg)) {
                job.width = width;
                job.height = height;
                job.lastCaptured = std::max(job.lastCaptured, captured);
                job.writer->QueueCompressed(std::move(jpeg), position);
                return;
            }
        }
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
        job.lastCaptured = std::max(job.lastCaptured, captured);
        // A picture the queue has no room for is made up for by the one before it.
        job.writer->Queue(std::move(picture), position);
    } catch (const std::exception&) {
        // That one frame is not recorded; the picture before it stands in.
    }
}

void TForm1::ShowWriterTrouble(Recording& job) {
    const int error = job.writer ? job.writer->FailingError() : 0;
    if (error == job.troubleShown) {
        return;
    }
    job.troubleShown = error;
    if (error != 0) {
        sbNotice->setText(WriterTroubleText(error), TStatusNotice::Lasts::UntilClicked);
        // Which disk: the recordings are written in a folder of their own before they go
        // into the Videos folder.
        sbNotice->setToolTip(sbNotice->text() + " (" +
                             QString::fromStdString(SystemErrorText(error)) + " in " +
                             QString::fromStdString(StreamFolder) + ")");
    } else {
        ShowNotice({});  // writing again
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
    const std::string stream = job->report.path;
    const bool motion = job->motion;
    const std::string videos = VideosFolder;
    if (job->soundFinished.valid()) {
        // Ended long ago as a rule (it needs no second). A sound server that hangs holds
        // it up for seconds, bounded: looked at again, never waited for here.
        if (job->soundFinished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            QTimer::singleShot(100, this, [this, id] { ConvertRecording(id); });
            return;
        }
        job->soundReport = job->soundFinished.get();
        if (!job->soundEnded && job->report.written < job->pictures) {
            // A stream that holds fewer pictures than planned (a full disk) ends earlier
            // than the sound: the sound is cut to it, off this thread (the file is synced),
            // and looked at again as above.
            job->soundEnded = true;
            job->soundFinished = std::async(
                std::launch::async, [report = job->soundReport, pictures = job->report.written,
                                     rate = job->clock.Rate()] {
                    return EndSoundWithPictures(report, pictures, rate);
                });
            ConvertRecording(id);
            return;
        }
    }
    if (job->report.written == 0) {
        // Stopped before the first picture: there is no video to make.
        FinishInBackground(id, [stream] { return DiscardEmptyStream(stream); });
        return;
    }
    if (ffmpeg.empty()) {
        FinishInBackground(
            id, [stream, videos, motion] { return MoveStreamToVideos(stream, videos, motion); });
        return;
    }
    // The rate is kept beside the stream from its start (StartRecording): a conversion
    // cut short is made again at the next start at this rate.
    job->plan = PlanConversion(stream, videos, job->clock.Rate(), outputbitrate);
    // ffmpeg writes the MP4 in the Videos folder (under a hidden name), which a fresh
    // account may not have yet; a folder that cannot be made fails the conversion, which
    // keeps the stream and says why.
    std::error_code madeFolder;
    std::filesystem::create_directories(videos, madeFolder);
    if (OnConversionRate) {
        OnConversionRate(job->plan.rate);
    }
    // ffmpeg runs on its own while the window goes on; its end finishes the recording.
    // The arguments reach it as a list, never through a shell.
    auto* process = new QProcess(this);
    job->ffmpeg = process;
    job->stage = Recording::Stage::Converting;
    job->lastProgress = TickCount();
    QStringList arguments;
    for (const std::string& a : job->plan.arguments) {
        arguments << QString::fromStdString(a);
    }
    process->setProgram(QString::fromStdString(ffmpeg));
    process->setArguments(arguments);
    // Standard output carries its progress report, standard error its errors: kept,
    // they tell why a conversion failed. Neither reaches the terminal.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setChildProcessModifier([] {
        // A conversion takes the cores it can get; at a lower priority it leaves the
        // live picture its frame rate.
        static_cast<void>(::nice(10));
        // A group of its own: Ctrl-C in the terminal, or a signal to the program's
        // group, reaches the program only, which then finishes or ends its conversions
        // itself, rather than ffmpeg stopping with half a video.
        ::setpgid(0, 0);
        // A program that ends without closing (a second signal, a crash) takes its
        // conversions with it rather than leaving them behind unwatched; the stream is
        // converted again at the next start.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, id, process] {
        const QByteArray report = process->readAllStandardOutput();
        if (Recording* r = FindRecording(id);
            r != nullptr && r->progress.Feed(std::string_view(
                                report.constData(), static_cast<std::size_t>(report.size())))) {
            r->lastProgress = TickCount();
        }
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, id, process] {
        const QByteArray more = process->readAllStandardError();
        if (Recording* r = FindRecording(id)) {
            r->ffmpegOutput += more;
            if (r->ffmpegOutput.size() > kMaxFfmpegOutput) {
                r->ffmpegOutput.remove(0, r->ffmpegOutput.size() - kMaxFfmpegOutput);
            }
        }
    });
    const auto done = [this, id, process](bool succeeded, const QString& why) {
        process->disconnect(this);
        process->deleteLater();
        Recording* r = FindRecording(id);
        if (r == nullptr) {
            return;
        }
        r->ffmpegOutput += process->readAllStandardError();
        r->ffmpegEnd = why;
        const std::string output = r->ffmpegOutput.toStdString();
        const std::string partial = r->plan.partialPath;
        const std::string streamPath = r->report.path;
        const std::string videosFolder = VideosFolder;
        const bool isMotion = r->motion;
        // One that finished well just as it was ended has made its whole video.
        if (r->conversionEnded && !succeeded) {
            FinishInBackground(id, [=] { return AbandonConversion(partial, streamPath); });
            return;
        }
        FinishInBackground(id, [=] {
            return CompleteConversion(succeeded, partial, streamPath, videosFolder, isMotion,
                                      output);
        });
    };
    connect(process, &QProcess::finished, this,
            [process, done](int exitCode, QProcess::ExitStatus status) {
                static_cast<void>(process);
                if (status != QProcess::NormalExit) {
                    done(false, QStringLiteral("ffmpeg was ended before it had finished."));
                } else {
                    done(exitCode == 0,
                         exitCode == 0
                             ? QString()
                             : QStringLiteral("ffmpeg ended with exit code %1.").arg(exitCode));
                }
            });
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            done(false, QStringLiteral("Cannot start %1: %2")
                            .arg(process->program(), process->errorString()));
        }
    });
    process->start();
}

void TForm1::EndConversions(bool all) {
    const std::uint32_t now = TickCount();
    for (const auto& r : recordings_) {
        if (!r->ffmpeg || r->conversionEnded || r->ffmpeg->state() != QProcess::Running) {
            continue;
        }
        if (all || now - r->lastProgress >= static_cast<std::uint32_t>(ffmpegStallTimeoutMs)) {
            r->conversionEnded = true;
            // Its whole group: ffmpeg started in one of its own, with whatever it started.
            const auto pid = static_cast<pid_t>(r->ffmpeg->processId());
            if (pid > 0 && ::kill(-pid, SIGKILL) != 0) {
                r->ffmpeg->kill();
            }
        }
    }
}

void TForm1::ShowProcessing() {
    // While recording, panel 2 shows the clock; otherwise "Processing . . ." as long as
    // any stopped recording is still being drained, converted or moved.
    if (!recording) {
        SetPanel(2, RecordingsFinishing() > 0 ? QStringLiteral("Processing . . .") : QString());
    }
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
    ShowProcessing();
    QString notice = QString::fromStdString(outcome.statusText);
    if (notice.isEmpty() && job->recovered && outcome.kind == FinishOutcome::Kind::Converted) {
        RecoveredStream converted;
        converted.to = outcome.path;
        notice = QString::fromStdString(RecoveryText({converted}));
    } else if (notice.isEmpty() && (outcome.kind == FinishOutcome::Kind::Converted ||
                                    outcome.kind == FinishOutcome::Kind::MovedStream)) {
        notice = QString::fromStdString(SavedFileNotice(outcome.path));  // the video's name
    }
    const QString lost =
        QString::fromStdString(LossText(job->report) + SoundLossText(job->soundReport));
    if (!lost.isEmpty()) {
        notice = notice.isEmpty() ? lost : notice + " " + lost;
    }
    if (!lost.isEmpty()) {
        // Pictures the recording lost must not go unseen: the notice stays until the
        // next recording or a click.
        sbNotice->setText(notice, TStatusNotice::Lasts::UntilClicked);
        sbNotice->setToolTip(notice);
    } else if (!notice.isEmpty()) {
        ShowNotice(notice);
    }
    if (OnRecordingFinished) {
        OnRecordingFinished(outcome, job->report);
    }
    // Said without a modal box: that would be a nested event loop inside whatever runs
    // now, and the recording is safe on the disk either way.
    QString message;
    QString detail;
    if (outcome.kind == FinishOutcome::Kind::MoveFailed) {
        message = QStringLiteral("Could not move file into videos folder");
        detail = QString::fromStdString(outcome.path);
        if (!outcome.error.empty()) {
            detail += "\n" + QString::fromStdString(outcome.error);
        }
    } else if (!job->plan.partialPath.empty() && outcome.kind == FinishOutcome::Kind::MovedStream) {
        message = QStringLiteral("The video could not be converted");
        detail = QStringLiteral("It is saved as %1.").arg(QString::fromStdString(outcome.path));
        if (!job->ffmpegEnd.isEmpty()) {
            detail += "\n" + job->ffmpegEnd;
        }
        if (!outcome.ffmpegTail.empty()) {
            detail +=
                QStringLiteral("\nffmpeg said:\n") + QString::fromStdString(outcome.ffmpegTail);
        }
        if (!outcome.ffmpegLog.empty()) {
            detail += QStringLiteral("\nIts whole output is in %1.")
                          .arg(QString::fromStdString(outcome.ffmpegLog));
        }
    }
    if (!message.isEmpty() && !closing_) {
        ShowMessageBoxLater(this, message, detail);
    }
}

}  // namespace tl::camera
