// What the camera window does when the motion detector sees motion begin and end.
#include <QCheckBox>

#include "camera/main_window.h"
#include "camera/window_internals.h"
#include "common/sound.h"
#include "imaging/motion_detect.h"

namespace tl::camera {

void TForm1::CreateMotionDetector() {
    MotionDetector = std::make_unique<imaging::TMotionDetect_bmp>();
    MotionDetector->onMotionBegin = [this](imaging::TMotionDetect*) { MotionBegin(); };
    MotionDetector->onMotionEnd = [this](imaging::TMotionDetect*) { MotionEnd(); };
    MotionDetector->onGetImage = [](Bitmap&) {};
    MotionDetector->setSensivity(motionsensitivity);
    MotionDetectorNeedsInit = true;
}

void TForm1::motiondetectcbClick() {
    highlightcb->setEnabled(motiondetectcb->isChecked());
    if (!motiondetectcb->isChecked()) {
        detection_video = false;
        detection = false;
        if (recording) {
            StopRecording();
        }
    }
    SetRecordButtonIdle();
}

void TForm1::MotionBegin() {
    if (motionbeep) {
        PlayTone(880, 100);
    }
    if (detectmakesnapshot) {
        detection = true;
        snapshotbtnClick(SnapshotSender::MotionDetector);
        detection = false;
    }
    if (detectmakevideo && !recording && !closing_) {
        // The button keeps its "Trigger" caption: neither bold nor blinking.
        detection_video = true;
        StartRecording();
    }
}

void TForm1::MotionEnd() {
    if (motionbeep) {
        PlayTone(440, 100);
    }
    if (detection_video) {
        // A recording started by hand is not stopped by the end of motion.
        if (recording) {
            StopRecording();
        }
        detection_video = false;
        MotionDetectorNeedsInit = true;
    }
}

}  // namespace tl::camera
