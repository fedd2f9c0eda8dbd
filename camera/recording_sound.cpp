// The sound of the camera window's recordings: which microphone, starting and ending its
// sound file with the recording, and the level meter beside the recording clock.

#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <algorithm>
#include <cmath>

#include "audio/level_meter.h"
#include "audio/simulated_microphone.h"
#include "audio/sound_recorder.h"
#include "audio/sound_source.h"
#include "camera/main_window.h"
#include "camera/status_notice.h"
#include "camera/window_internals.h"
#include "capture/capture_framework.h"
#include "capture/simulated_v4l2.h"
#include "capture/video_image.h"

namespace tl::camera {
namespace {

// The open camera's microphone: a source on the camera's own USB device.
const audio::SourceInfo* CameraMicrophone(const std::vector<audio::SourceInfo>& sources,
                                          const std::string& usbDevicePath) {
    if (usbDevicePath.empty()) {
        return nullptr;
    }
    for (const audio::SourceInfo& s : sources) {
        if (audio::SourceOnUsbDevice(s, usbDevicePath)) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<audio::SoundServer> WithSimulatedMicrophone(
    std::shared_ptr<audio::SoundServer> other) {
    capture::SimulatedV4l2& driver = capture::SharedSimulatedDriver();
    const std::string node = capture::SimulatedCameraNode();
    audio::SimulatedMicrophoneSetup setup;
    // Another interface of the camera's USB device, as a webcam's microphone is.
    const std::string usb = driver.UsbDevicePath(node);
    setup.sysfsPath = usb.empty() ? std::string()
                                  : usb + "/" + usb.substr(usb.rfind('/') + 1) + ":1.3/sound/card9";
    setup.sceneOrigin = [&driver, node] { return driver.SceneOrigin(node); };
    // As a webcam's microphone, its clock runs a little fast: recordings follow it.
    setup.clockPpm = 150;
    setup.present = [&driver, node] { return !driver.UsbDevicePath(node).empty(); };
    return std::make_shared<audio::SimulatedSoundServer>(std::move(other), std::move(setup));
}

std::function<std::string(audio::SoundServer&)> TForm1::RecordingSoundSourceChooser() {
    if (soundSourceKept) {
        return [kept = soundsource.toStdString()](audio::SoundServer&) { return kept; };
    }
    capture::CameraIdentity identity;
    if (!VideoImage || VideoImage->GetCameraIdentity(identity) != capture::kOk) {
        return [](audio::SoundServer&) { return std::string(); };
    }
    // Listing the sources asks the server: done by whoever calls the chooser.
    return [usb = identity.usbDevicePath](audio::SoundServer& server) {
        const std::vector<audio::SourceInfo> sources = server.Sources();
        const audio::SourceInfo* own = CameraMicrophone(sources, usb);
        return own != nullptr ? own->name : std::string();
    };
}

std::string TForm1::RecordingSoundSource() {
    if (!SoundServer) {
        return soundsource.toStdString();
    }
    return RecordingSoundSourceChooser()(*SoundServer);
}

std::vector<TForm1::SoundChoice> TForm1::SoundChoices(const std::vector<audio::SourceInfo>* sources,
                                                      int& current) {
    std::vector<SoundChoice> choices;
    choices.push_back({QStringLiteral("Desktop default"), QString()});
    current = 0;
    if (!SoundServer) {
        return choices;
    }
    if (sources == nullptr) {
        // Until the server answers: the kept choice, else the default.
        if (soundSourceKept && !soundsource.isEmpty()) {
            choices.push_back({soundsource, soundsource});
            current = 1;
        }
        return choices;
    }
    capture::CameraIdentity identity;
    const bool cameraKnown = VideoImage && VideoImage->GetCameraIdentity(identity) == capture::kOk;
    const audio::SourceInfo* own =
        cameraKnown ? CameraMicrophone(*sources, identity.usbDevicePath) : nullptr;
    for (const audio::SourceInfo& s : *sources) {
        QString text = QString::fromStdString(s.description.empty() ? s.name : s.description);
        if (&s == own) {
            text = QString::fromStdString(identity.card) + " microphone";
        }
        choices.push_back({text, QString::fromStdString(s.name)});
    }
    const QString wanted = soundSourceKept
                               ? soundsource
                               : (own != nullptr ? QString::fromStdString(own->name) : QString());
    for (std::size_t i = 1; i < choices.size(); ++i) {
        if (choices[i].source == wanted) {
            current = static_cast<int>(i);
        }
    }
    if (soundSourceKept && !soundsource.isEmpty() && current == 0) {
        // A kept microphone that is not plugged in now stays the choice.
        choices.push_back({soundsource + " (not connected)", soundsource});
        current = static_cast<int>(choices.size()) - 1;
    }
    return choices;
}

void TForm1::StartRecordingSound(Recording& job) {
    if (!recordsound || !SoundServer) {
        return;
    }
    // The microphone is chosen and opened on the recorder's thread: a sound server that
    // does not answer must not hold up the picture. The sound starts with the first
    // picture, told when it comes.
    job.sound = std::make_unique<audio::SoundRecorder>(*SoundServer, RecordingSoundSourceChooser(),
                                                       StreamSoundPath(job.writer->Path()), 0);
    soundLevel_ = audio::LevelMeter(soundMeterTimer_.interval() / 1000.0);
    soundMeter_->setValue(0);
    soundMeter_->setVisible(true);
    soundMeterTimer_.start();
    ShowSoundLevel();
}

void TForm1::ShowSoundLevel() {
    Recording* job = recording && !recordings_.empty() ? recordings_.back().get() : nullptr;
    if (job == nullptr || !job->sound) {
        soundMeterTimer_.stop();
        soundMeter_->setVisible(false);
        return;
    }
    soundMeter_->setValue(soundLevel_.Next(job->sound->TakePeak()));
    // Said once, in the notice area, where it stays until clicked: a box would stop the
    // recording's window for nothing, the picture is recorded either way. The finished
    // notice says again where the sound is missing.
    if (!job->soundProblemSaid) {
        const std::string problem = job->sound->Problem();
        if (!problem.empty()) {
            job->soundProblemSaid = true;
            const QString text = "Recording without sound: " + QString::fromStdString(problem);
            sbNotice->setText(text, TStatusNotice::Lasts::UntilClicked);
            sbNotice->setToolTip(text);
        }
    }
}

void TForm1::StopRecordingSound(Recording& job, MonotonicTime end) {
    soundMeterTimer_.stop();
    soundMeter_->setVisible(false);
    if (!job.sound) {
        return;
    }
    // Ending the file syncs it to the disk: off the GUI thread. The conversion, a second
    // after the stream's end at the earliest, waits for it.
    std::shared_ptr<audio::SoundRecorder> sound(std::move(job.sound));
    job.soundFinished = std::async(std::launch::async, [sound, end] { return sound->Stop(end); });
}

}  // namespace tl::camera
