#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/v4l2_controls.h"
#include "capture/video_image.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QVBoxLayout;

namespace tl::camera {

// "Camera controls": the camera's own controls (exposure, focus, white balance, ...),
// grouped by their class, each shown as its type asks: a slider with a spin box, a check
// box, a drop-down list, a push button, or the value alone for a read-only control.
// Non-modal, one per camera window.
//
// Opening the dialog reads the controls and changes nothing on the camera; only what
// the user does is set, and each value that stuck is passed to OnUserChange so that the
// window keeps it. A value moves on the camera while a slider is dragged, at most once
// per kSetIntervalMs per control, and the last one is always set. What the camera
// reports (another program, an automatic mode turning a control inactive) appears at
// once; what the camera changes by itself is read about once a second. Errors of the
// camera are said once each in the dialog's message line.
//
// No button is a default button: Enter in a field only sets that field. "Defaults" asks
// first. Controls that move a motor (IsMotionControl) are set but never kept, and their
// slider springs back to 0 when let go.
class TCameraControlsDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kSetIntervalMs = 50;

    // Values the camera changes by itself (volatile controls, and those an automatic
    // mode sets) are read this often while the dialog is visible: they send no events.
    static constexpr int kPollMs = 1000;
    static constexpr int kPreferredWidth = 500;
    static constexpr int kPreferredHeight = 700;

    explicit TCameraControlsDialog(QWidget* parent = nullptr);
    ~TCameraControlsDialog() override;

    // Sizes and places the dialog beside `owner` (the camera window), not over its
    // picture, inside the available area of its screen.
    void PlaceBeside(const QWidget* owner);

    // The camera whose controls are shown (null: none); reads them again.
    void SetCamera(capture::TVideoImage* camera);
    capture::TVideoImage* Camera() const { return camera_; }
    // Reads every control again and rebuilds the rows.
    void Reload();
    // Whether a value the user set still waits for its control's interval to end.
    bool SetsPending() const;

    // A value the user set, as the camera took it (read back).
    std::function<void(const capture::CameraControl& control, std::int64_t value)> OnUserChange;
    // "Defaults" was pressed and confirmed: every control that takes a value now is back
    // at the camera's default.
    std::function<void()> OnDefaults;

    QPushButton* defaultsbtn;
    QPushButton* closebtn;
    QLabel* messagelabel;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Row;

    void Build(const std::vector<capture::CameraControl>& controls);
    void ShowValue(Row& row, std::int64_t value);
    void ShowFlags(Row& row);
    // The user moved a widget: the value goes to the camera now or, within the interval
    // after the last set, when the interval ends.
    void UserSet(Row& row, std::int64_t value);
    void SendNow(Row& row, std::int64_t value);
    void ThrottleTimeout(Row& row);
    // Rereads flags and values of every control (after a mode or a button changed them).
    void RefreshAll();
    void Refresh(Row& row);
    void ControlChanged(const capture::ControlEvent& event);
    void DefaultsClick();
    // The slider of a row was let go.
    void SliderReleased(Row& row);
    // Reads the values the camera changes by itself.
    void Poll();
    void RowMenu(Row& row, QWidget* widget, const QPoint& pos);
    void ResetControl(Row& row);
    void Report(const capture::CameraControl& control, int result);
    Row* Find(std::uint32_t id);

    QPointer<capture::TVideoImage> camera_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    std::vector<std::unique_ptr<Row>> rows_;
    // Failures already said (control and result): each is said once.
    std::set<std::pair<std::uint32_t, int>> reported_;
    QTimer* pollTimer_ = nullptr;
};

}  // namespace tl::camera
