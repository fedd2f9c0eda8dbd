// The camera window's side of the camera's own controls: the "Camera controls" dialog
// (from the picture's context menu, the Options dialog and the front end's property
// pages), and the values the user changed, kept per camera in the settings file and set
// again each time the camera starts streaming.
//
// A camera is known by its vendor:product and USB serial, so its values follow it from
// port to port; by the port only when it has no serial of its own or shares it with
// another camera attached (CameraControlsSection). Values kept by the port, as earlier
// versions did, are taken over once by the camera that finds nothing of its own.
//
// Only what the user changed is kept: opening the dialog, a value the camera reports or
// a value another program sets is never written, so the device's own values can never
// overwrite the user's. Kept values are set after the stream has started (some cameras
// put their controls back to the defaults at stream start or at a format change), the
// automatic modes first; a value whose control an automatic mode now sets is skipped
// (the camera would refuse it) and stays kept for when the mode is manual again. A value
// the camera refuses is said once in the status bar. Controls that move a motor are never
// kept.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <set>
#include <utility>

#include "camera/camera_controls_dialog.h"
#include "camera/main_window.h"
#include "capture/video_image.h"
#include "settings/ini_settings.h"

namespace tl::camera {

namespace {

// Pending writes go to the file this long after the last change: a dragged slider sets
// the camera up to 20 times a second, and each write of the file is a safe replace.
constexpr int kKeepDelayMs = 400;

}  // namespace

namespace {

QString SectionName(const std::string& text) {
    // A "]" would end the section name early, and a line break would end the line.
    QString name = QString::fromStdString(text);
    for (QChar& c : name) {
        if (c == ']') {
            c = ')';
        } else if (c == '[') {
            c = '(';
        } else if (c.category() == QChar::Other_Control) {
            c = ' ';
        }
    }
    return name.trimmed();
}

// Where the screen has no room beside the window for the dialog, the window gives up
// width of its picture area (never below its minimum) and moves towards the free side,
// so that the dialog does not cover the picture being adjusted.
void MakeRoomBeside(QWidget* window, int wanted) {
    const QScreen* screen = window->screen();
    if (screen == nullptr ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const int right = area.right() - frame.right();
    const int left = frame.left() - area.left();
    if (std::max(left, right) >= wanted) {
        return;
    }
    const int shortage = wanted - std::max(0, left) - std::max(0, right);
    const int width = std::max(window->minimumWidth(), window->width() - shortage);
    window->resize(width, window->height());
    window->move(area.left(), window->y());  // all the free width on the right
}

}  // namespace

QString CameraControlsSection(const std::string& card, const std::string& busInfo) {
    return SectionName("Camera controls " + card + " " + busInfo);
}

QString CameraControlsSection(const capture::CameraIdentity& identity) {
    if (identity.usbId.empty() || identity.serial.empty() || identity.serialShared) {
        return CameraControlsSection(identity.card, identity.busInfo);
    }
    return SectionName("Camera controls " + identity.card + " " + identity.usbId + " " +
                       identity.serial);
}

void TForm1::SetUpCameraControls() {
    VideoPaintBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(VideoPaintBox, &QWidget::customContextMenuRequested, this,
            &TForm1::VideoPaintBoxContextMenu);
    keepTimer_.setSingleShot(true);
    keepTimer_.setInterval(kKeepDelayMs);
    connect(&keepTimer_, &QTimer::timeout, this, &TForm1::FlushKeptCameraControls);
}

void TForm1::VideoPaintBoxContextMenu(const QPoint& pos) {
    if (closing_) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName("picturemenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* controls = menu->addAction("Camera controls...");
    controls->setObjectName("cameracontrolsaction");
    connect(controls, &QAction::triggered, this, [this] {
        if (VideoImage && VideoImage->VideoRunning()) {
            VideoImage->ShowPropertyDialog();  // the device's property pages
        } else {
            ShowCameraControls();
        }
    });
    menu->addSeparator();
    QAction* copy = menu->addAction("Copy picture");
    copy->setObjectName("copyaction");
    connect(copy, &QAction::triggered, this, &TForm1::CopyToClipboard);
    // popup, not exec: no event loop runs inside this handler.
    menu->popup(VideoPaintBox->mapToGlobal(pos));
}

void TForm1::ShowCameraControls() {
    if (closing_) {
        return;
    }
    if (!cameraControlsDialog) {
        // A window of its own, not a child of this one: it stays usable while the Options
        // dialog is open over this window. Closing this window closes it.
        auto* dialog = new TCameraControlsDialog(nullptr);
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        dialog->OnUserChange = [this](const capture::CameraControl& control, std::int64_t value) {
            KeepCameraControl(control, value);
        };
        dialog->OnDefaults = [this] { ForgetCameraControls(); };
        cameraControlsDialog = dialog;
        MakeRoomBeside(this, TCameraControlsDialog::kPreferredWidth);
        dialog->PlaceBeside(this);
        dialog->SetCamera(VideoImage && VideoImage->VideoRunning() ? VideoImage.get() : nullptr);
    } else if (cameraControlsDialog->isHidden()) {
        // Shown again: what the camera holds now (another program may have changed it).
        cameraControlsDialog->SetCamera(VideoImage && VideoImage->VideoRunning() ? VideoImage.get()
                                                                                 : nullptr);
    }
    cameraControlsDialog->show();
    cameraControlsDialog->raise();
    cameraControlsDialog->activateWindow();
}

void TForm1::CloseCameraControls() {
    keepTimer_.stop();
    FlushKeptCameraControls();
    delete cameraControlsDialog.data();
}

QString TForm1::CurrentCameraControlsSection() {
    capture::CameraIdentity identity;
    if (!VideoImage || VideoImage->GetCameraIdentity(identity) != capture::kOk) {
        return {};
    }
    return CameraControlsSection(identity);
}

void TForm1::KeepCameraControl(const capture::CameraControl& control, std::int64_t value) {
    const QString section = CurrentCameraControlsSection();
    if (section.isEmpty() || control.key.empty() || capture::IsMotionControl(control)) {
        return;
    }
    const QString key = QString::fromStdString(control.key);
    const QString text = QString::number(static_cast<qlonglong>(value));
    // The newest value of a key replaces one that waits.
    auto it = std::find_if(keptPending_.begin(), keptPending_.end(), [&](const KeptValue& k) {
        return k.section == section && k.key == key;
    });
    if (it != keptPending_.end()) {
        it->value = text;
    } else {
        keptPending_.push_back({section, key, text, control.id});
    }
    keepTimer_.start();
}

void TForm1::FlushKeptCameraControls() {
    if (!IniSettings1) {
        return;
    }
    for (const KeptValue& k : std::exchange(keptPending_, {})) {
        IniSettings1->writestring(k.key, k.value, k.section);
        // The control's name in an older kernel would otherwise keep an outdated value.
        for (const std::string& alias : capture::ControlKeyAliases(k.id)) {
            const QString old = QString::fromStdString(alias);
            if (old != k.key) {
                IniSettings1->DeleteKey(old, k.section);
            }
        }
    }
}

void TForm1::ForgetCameraControls() {
    const QString section = CurrentCameraControlsSection();
    if (section.isEmpty() || !IniSettings1) {
        return;
    }
    std::erase_if(keptPending_, [&](const KeptValue& k) { return k.section == section; });
    IniSettings1->EraseSection(section);
}

void TForm1::TakeOverPortCameraControls(const QString& section) {
    capture::CameraIdentity identity;
    if (!VideoImage || VideoImage->GetCameraIdentity(identity) != capture::kOk) {
        return;
    }
    const QString port = CameraControlsSection(identity.card, identity.busInfo);
    if (port == section || !IniSettings1->ReadSectionKeys(section).isEmpty()) {
        return;
    }
    const QStringList keys = IniSettings1->ReadSectionKeys(port);
    if (keys.isEmpty()) {
        return;
    }
    for (const QString& key : keys) {
        IniSettings1->writestring(key, IniSettings1->readstring(key, {}, port), section);
    }
    // Gone from the port: another camera plugged in there later does not get them too.
    IniSettings1->EraseSection(port);
}

void TForm1::ApplyKeptCameraControls() {
    if (closing_ || !VideoImage || !VideoImage->VideoRunning() || !IniSettings1) {
        return;
    }
    VideoImage->SetOnShowPropertyDialog([this] { ShowCameraControls(); });
    SetKeptCameraControls(true);
    if (cameraControlsDialog) {
        cameraControlsDialog->SetCamera(VideoImage.get());
    }
}

// Runs twice for every start of the stream: just before it, without a word (some cameras
// refuse sets while they stream, EBUSY), and after it (others put their controls back
// at the start, or take values only while streaming). A value that fails after the start
// is said only when the camera does not hold it anyway.
void TForm1::SetKeptCameraControls(bool say) {
    if (closing_ || !VideoImage || !IniSettings1) {
        return;
    }
    FlushKeptCameraControls();
    const QString section = CurrentCameraControlsSection();
    std::vector<capture::CameraControl> controls;
    if (section.isEmpty() || VideoImage->GetCameraControls(controls) != capture::kOk) {
        return;
    }
    TakeOverPortCameraControls(section);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const QString& key : IniSettings1->ReadSectionKeys(section)) {
        kept.emplace_back(key.toStdString(),
                          IniSettings1->readstring(key, {}, section).toStdString());
    }
    std::vector<std::string> refused;
    for (const capture::PlannedControlValue& p :
         capture::PlanControlValues(controls, kept, refused)) {
        capture::CameraControl now;
        const bool known = VideoImage->GetCameraControl(p.id, now) == capture::kOk;
        // The modes come first: a control one of them sets now takes no value (the
        // camera refuses it, EACCES); it stays kept for when the mode is manual.
        if (known && now.Inactive() && !capture::IsAutomaticModeControl(p.id)) {
            continue;
        }
        std::int64_t applied = 0;
        if (VideoImage->SetCameraControl(p.id, p.value, applied) == capture::kOk) {
            continue;
        }
        capture::CameraControl after;
        if (VideoImage->GetCameraControl(p.id, after) == capture::kOk && after.valueKnown &&
            after.value == p.value) {
            continue;  // taken before the start of the stream
        }
        refused.push_back(p.key + "=" + std::to_string(static_cast<long long>(p.value)));
    }
    if (!say) {
        return;
    }
    // Said once: a refusal repeats at every start of the stream.
    QStringList news;
    for (const std::string& r : refused) {
        const QString said = section + "/" + QString::fromStdString(r);
        if (refusalsSaid_.insert(said).second) {
            news << QString::fromStdString(r);
        }
    }
    if (!news.isEmpty()) {
        ShowNotice("Camera controls: the camera did not take " + news.join(", "));
    }
}

}  // namespace tl::camera
