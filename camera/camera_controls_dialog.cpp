/*
 * Turns a camera's list of controls into rows of widgets and keeps the two in step in both
 * directions. A user's change goes from the widget through UserSet, which limits the rate, to
 * SendNow, which sets the camera and shows the value it reports back. Changes from the camera
 * arrive through ControlChanged as events, or through Refresh when Poll, a button or a mode change
 * calls for a new read. All of these work on rows_, which Build replaces as a whole whenever
 * SetCamera or Reload runs. Code that writes a value into a connected input blocks that input's
 * signals, so that showing a value is not taken for a user's change.
 */
#include "camera/camera_controls_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "capture/capture_framework.h"
#include "capture/video_image.h"
#include "common/geometry.h"
#include "common/qt/gui_helpers.h"

namespace tl::camera {

using capture::CameraControl;
using capture::ControlEvent;
using capture::ControlType;

namespace {

// Lines kept in the message line; Report drops the oldest beyond this.
constexpr int kMaxMessages = 3;

// Control values are 64-bit while sliders and spin boxes take int. Values out of range stop at the
// nearest limit instead of wrapping: 3000000000 becomes 2147483647.
int ToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A control that a user can change now: its widgets are greyed otherwise.
bool Changeable(const CameraControl& c) {
    return !c.Inactive() && !c.ReadOnly() && !c.Grabbed() && !c.Disabled();
}

// Builds the label's tooltip, one line for each flag that is set. With none of these flags the
// result is empty, which removes an earlier tooltip.
QString FlagsHint(const CameraControl& c) {
    QStringList notes;
    if (c.Inactive()) {
        notes << "Inactive: an automatic mode sets it now.";
    }
    if (c.ReadOnly()) {
        notes << "Read-only: the camera only shows it.";
    }
    if (c.Grabbed()) {
        notes << "Busy: the camera does not take it while it streams.";
    }
    if (c.Volatile()) {
        notes << "Changes by itself.";
    }
    return notes.join('\n');
}

}  // namespace

// One control and its widgets. Pointers stay null for widgets the control's type does not use, and
// slider and spin are set together, so a test of slider covers both. The row does not own the
// widgets or the timer: their Qt parents do. Signal handlers keep references to the row, so it has
// to stay at one address for as long as they can run.
struct TCameraControlsDialog::Row {
    CameraControl control;
    QLabel* label = nullptr;
    QSlider* slider = nullptr;
    QSpinBox* spin = nullptr;
    QCheckBox* check = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* button = nullptr;
    QLabel* value = nullptr;  // read-only and other types: the value as text
    QTimer* throttle = nullptr;
    bool pending = false;  // a value waits for the end of the interval
    std::int64_t pendingValue = 0;

    // Every widget of the row, for its context menu.
    QList<QWidget*> All() const {
        QList<QWidget*> all = Inputs();
        if (label != nullptr) {
            all << label;
        }
        if (value != nullptr) {
            all << value;
        }
        return all;
    }

    // The widgets a user can operate, without the nulls. Build silences this set and ShowFlags
    // greys it, so the two text labels are left out on purpose.
    QList<QWidget*> Inputs() const {
        QList<QWidget*> inputs;
        for (QWidget* w : std::initializer_list<QWidget*>{slider, spin, check, combo, button}) {
            if (w != nullptr) {
                inputs << w;
            }
        }
        return inputs;
    }
};

// Builds the fixed frame: a scroll area for the rows, the message line and the two buttons. The
// rows come later, from SetCamera or Reload. The poll timer is only prepared here; showEvent
// starts it and hideEvent stops it, so a hidden dialog does not poll the camera.
TCameraControlsDialog::TCameraControlsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("cameracontrolsform");
    setWindowTitle("Camera controls");
    setModal(false);
    resize(kPreferredWidth, kPreferredHeight);
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("cameracontrolsscroll");
    scroll->setWidgetResizable(true);
    content_ = new QWidget(scroll);
    contentLayout_ = new QVBoxLayout(content_);
    scroll->setWidget(content_);
    layout->addWidget(scroll, 1);
    messagelabel = new QLabel(this);
    messagelabel->setObjectName("messagelabel");
    messagelabel->setWordWrap(true);
    layout->addWidget(messagelabel);
    auto* buttons = new QHBoxLayout;
    defaultsbtn = new QPushButton("Defaults", this);
    defaultsbtn->setObjectName("defaultsbtn");
    defaultsbtn->setToolTip("Every control back to the camera's default");
    closebtn = new QPushButton("Close", this);
    closebtn->setObjectName("closebtn");
    // Enter in a spin box or a list must not press a button of the dialog.
    for (QPushButton* b : {defaultsbtn, closebtn}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    buttons->addWidget(defaultsbtn);
    buttons->addStretch(1);
    buttons->addWidget(closebtn);
    layout->addLayout(buttons);
    connect(defaultsbtn, &QPushButton::clicked, this, &TCameraControlsDialog::DefaultsClick);
    connect(closebtn, &QPushButton::clicked, this, &QDialog::close);
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPollMs);
    connect(pollTimer_, &QTimer::timeout, this, &TCameraControlsDialog::Poll);
}

void TCameraControlsDialog::keyPressEvent(QKeyEvent* event) {
    // A field passes Enter on once it has taken its value; here it ends.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TCameraControlsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    pollTimer_->start();
}

void TCameraControlsDialog::hideEvent(QHideEvent* event) {
    pollTimer_->stop();
    QDialog::hideEvent(event);
}

// Chooses the side of the owner with enough room, preferring the right, and lines up the top
// edges. Without an owner the dialog goes to the top left of its own screen's available area.
// setGeometry places the area inside the window frame, so title bar and border are added to the
// position and taken off the size.
void TCameraControlsDialog::PlaceBeside(const QWidget* owner) {
    const QScreen* screen = owner != nullptr ? owner->screen() : this->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // The frame is not known before the first show: the main window's stands in for it.
    int titleBar = kAssumedTitleBarHeight;
    int border = 0;
    if (owner != nullptr && owner->isVisible()) {
        // Measured as the gap between frame and content: a frame top at 100 and a content top at
        // 130 give a title bar of 30. The lower limit of 0 keeps odd geometry from giving a
        // negative size.
        titleBar = std::max(0, owner->geometry().top() - owner->frameGeometry().top());
        border = std::max(0, owner->geometry().left() - owner->frameGeometry().left());
    }
    const int width = std::min(kPreferredWidth, area.width() - 2 * border);
    const int height = std::min(kPreferredHeight, area.height() - titleBar - border);
    int x = area.left() + border;
    int y = area.top() + titleBar;
    if (owner != nullptr) {
        const QRect main = owner->frameGeometry();
        // QRect::right() is the last pixel inside, hence the + 1 on both sides. Example with a
        // screen 1920 wide from 0, a border of 1 and so full = 502: a main window over 100 to 1169
        // leaves 750 on the right, and x becomes 1171. Over 800 to 1869 it leaves 50 on the right
        // and 800 on the left, so x becomes 298 + 1 = 299.
        const int right = area.right() + 1 - (main.right() + 1);  // room beside it
        const int left = main.left() - area.left();
        const int full = width + 2 * border;
        if (right >= full || right >= left) {
            // When neither side has room for the full width, the limit at the screen's edge wins
            // and the dialog overlaps the main window rather than leaving the screen.
            x = std::min(main.right() + 1, area.right() + 1 - full) + border;
        } else {
            x = std::max(main.left() - full, area.left()) + border;
        }
        y = std::max(main.top(), area.top()) + titleBar;
    }
    setGeometry(x, y, width, height);
    KeepRestoredFormUsable(this);
}

// The camera's handler captures this dialog, so it has to be removed before the dialog goes.
// camera_ is a QPointer and is already null if the camera was destroyed first.
TCameraControlsDialog::~TCameraControlsDialog() {
    if (camera_) {
        camera_->SetOnControlEvent(nullptr);
    }
}

// The previous camera loses its handler before the pointer is replaced; otherwise it would go on
// reporting into rows that belong to another camera. Passing the same camera again is allowed: it
// gets a new handler and its controls are read again.
void TCameraControlsDialog::SetCamera(capture::TVideoImage* camera) {
    if (camera_ && camera_ != camera) {
        camera_->SetOnControlEvent(nullptr);
    }
    camera_ = camera;
    if (camera_) {
        camera_->SetOnControlEvent([this](const ControlEvent& e) { ControlChanged(e); });
    }
    Reload();
}

void TCameraControlsDialog::Reload() {
    // Forgetting the reported failures lets each be said again after a reload, since the message
    // line is emptied as well.
    reported_.clear();
    messagelabel->clear();
    std::vector<CameraControl> controls;
    if (!camera_) {
        Build(controls);
        messagelabel->setText("No camera is open.");
        return;
    }
    const int result = camera_->GetCameraControls(controls);
    Build(controls);
    if (result == capture::kNothingDone) {
        messagelabel->setText("This camera has no controls of its own.");
    } else if (result < 0) {
        messagelabel->setText(
            "The camera's controls cannot be read: " + Q(capture::ControlErrorText(result)) + ".");
    }
}

// Replaces all rows and groups by new ones for the given controls. An empty list is valid: it
// leaves an empty area and a disabled "Defaults" button.
void TCameraControlsDialog::Build(const std::vector<CameraControl>& controls) {
    // The old rows' widgets may have a signal on its way: they are silenced now and go
    // when control is back in the event loop.
    for (const auto& row : rows_) {
        row->throttle->stop();
        for (QWidget* w : row->Inputs()) {
            w->blockSignals(true);
        }
    }
    // Handlers of the old widgets and timers refer to these rows, so the rows may be freed only
    // after the loop above has stopped the timers and blocked the inputs.
    rows_.clear();
    QLayoutItem* item = nullptr;
    // takeAt hands over the layout item but not its widget, so the two are deleted separately. The
    // stretch at the end is an item without a widget.
    while ((item = contentLayout_->takeAt(0)) != nullptr) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QGroupBox* group = nullptr;
    QGridLayout* grid = nullptr;
    const auto newGroup = [&](const QString& title) {
        group = new QGroupBox(title, content_);
        grid = new QGridLayout(group);
        grid->setColumnStretch(1, 1);
        contentLayout_->addWidget(group);
    };
    for (const CameraControl& control : controls) {
        // A Class entry is a heading, not a control: it opens a new group for the entries after it
        // and gets no row. Controls that come before any heading go into a group named "Controls".
        if (control.type == ControlType::Class) {
            newGroup(Q(control.name));
            group->setObjectName(Q(control.key));
            continue;
        }
        if (group == nullptr) {
            newGroup("Controls");
        }
        auto row = std::make_unique<Row>();
        Row& r = *row;
        r.control = control;
        const QString key = Q(control.key);
        const int line = grid->rowCount();
        r.throttle = new QTimer(group);
        r.throttle->setSingleShot(true);
        r.throttle->setInterval(kSetIntervalMs);
        // The handlers may capture r by reference because the Row lives on the heap: moving the
        // unique_ptr into rows_ below does not move the Row itself.
        connect(r.throttle, &QTimer::timeout, this, [this, &r] { ThrottleTimeout(r); });
        if (control.type != ControlType::Button) {
            r.label = new QLabel(Q(control.name), group);
            r.label->setObjectName(key + ".label");
            grid->addWidget(r.label, line, 0);
        }
        // These get text instead of an input. Integer64 is among them because the range of a
        // slider or spin box is limited to int. Buttons are tested first, so this flag does not
        // affect them.
        const bool showsValueOnly = control.ReadOnly() || !control.HoldsValue() ||
                                    control.type == ControlType::Integer64 ||
                                    control.type == ControlType::Bitmask;
        if (control.type == ControlType::Button) {
            r.button = new QPushButton(Q(control.name), group);
            r.button->setObjectName(key + ".button");
            r.button->setAutoDefault(false);
            grid->addWidget(r.button, line, 0, 1, 3, Qt::AlignLeft);
            connect(r.button, &QPushButton::clicked, this, [this, &r] { UserSet(r, 1); });
        } else if (showsValueOnly) {
            r.value = new QLabel(group);
            r.value->setObjectName(key + ".value");
            grid->addWidget(r.value, line, 1, 1, 2);
        } else if (control.type == ControlType::Boolean) {
            r.check = new QCheckBox(group);
            r.check->setObjectName(key + ".check");
            grid->addWidget(r.check, line, 1, 1, 2);
            connect(r.check, &QCheckBox::toggled, this,
                    [this, &r](bool on) { UserSet(r, on ? 1 : 0); });
        } else if (control.type == ControlType::Menu || control.type == ControlType::IntegerMenu) {
            r.combo = new QComboBox(group);
            r.combo->setObjectName(key + ".combo");
            for (const capture::ControlMenuEntry& e : control.menu) {
                // The menu index is stored as item data because it can differ from the position in
                // the list: entries with indices 1 and 3 sit at positions 0 and 1. Both the
                // handler below and ShowValue go by the data.
                r.combo->addItem(Q(e.label), static_cast<qlonglong>(e.index));
            }
            grid->addWidget(r.combo, line, 1, 1, 2);
            // activated fires only when the user picks an entry, not when code changes the
            // selection.
            connect(r.combo, &QComboBox::activated, this,
                    [this, &r](int index) { UserSet(r, r.combo->itemData(index).toLongLong()); });
        } else {
            r.slider = new QSlider(Qt::Horizontal, group);
            r.slider->setObjectName(key + ".slider");
            r.spin = new QSpinBox(group);
            r.spin->setObjectName(key + ".spin");
            // A step of 0 or less becomes 1, so the arrows still move the value.
            const int step = std::max(1, ToInt(control.step));
            r.slider->setRange(ToInt(control.minimum), ToInt(control.maximum));
            r.slider->setSingleStep(step);
            // A page is a tenth of the range but at least one step: 0 to 255 with step 1 gives 25,
            // while 0 to 5 gives 0 and is raised to 1.
            r.slider->setPageStep(std::max(step, ToInt((control.maximum - control.minimum) / 10)));
            r.spin->setRange(ToInt(control.minimum), ToInt(control.maximum));
            r.spin->setSingleStep(step);
            // Without this, typing 120 would set the camera to 1, then 12, then 120. Now the value
            // is reported when Enter is pressed, the field loses focus or an arrow is used.
            r.spin->setKeyboardTracking(false);
            grid->addWidget(r.slider, line, 1);
            grid->addWidget(r.spin, line, 2);
            // Each shows what the other does; both set the camera.
            connect(r.slider, &QSlider::valueChanged, this, [this, &r](int v) {
                // Blocking the other widget keeps its own handler from running, which would call
                // UserSet a second time for the same move.
                const QSignalBlocker block(r.spin);
                r.spin->setValue(v);
                UserSet(r, v);
            });
            connect(r.spin, &QSpinBox::valueChanged, this, [this, &r](int v) {
                const QSignalBlocker block(r.slider);
                r.slider->setValue(v);
                UserSet(r, v);
            });
            connect(r.slider, &QSlider::sliderReleased, this, [this, &r] { SliderReleased(r); });
        }
        // Labels are not silenced with the inputs when the rows are rebuilt: the row is
        // looked up by its control.
        const std::uint32_t id = control.id;
        for (QWidget* w : r.All()) {
            w->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(w, &QWidget::customContextMenuRequested, this,
                    [this, id, w](const QPoint& pos) {
                        if (Row* found = Find(id)) {
                            RowMenu(*found, w, pos);
                        }
                    });
        }
        // The handlers are connected by now, but ShowValue blocks the inputs' signals, so filling
        // in the first value sets nothing on the camera.
        ShowValue(r, control.value);
        ShowFlags(r);
        rows_.push_back(std::move(row));
    }
    contentLayout_->addStretch(1);
    defaultsbtn->setEnabled(!rows_.empty());
}

// Stores the value in the row and shows it in whichever widgets the row has, without triggering
// their handlers.
void TCameraControlsDialog::ShowValue(Row& row, std::int64_t value) {
    row.control.value = value;
    const CameraControl& c = row.control;
    if (row.value != nullptr) {
        // A value not yet known is left blank, except on a read-only control, where the text is
        // shown in any case.
        row.value->setText(c.valueKnown || c.ReadOnly() ? Q(capture::ControlValueText(c, value))
                                                        : QString());
    }
    if (row.slider != nullptr) {
        const QSignalBlocker a(row.slider);
        const QSignalBlocker b(row.spin);
        row.slider->setValue(ToInt(value));
        row.spin->setValue(ToInt(value));
    }
    if (row.check != nullptr) {
        const QSignalBlocker block(row.check);
        row.check->setChecked(value != 0);
    }
    if (row.combo != nullptr) {
        const QSignalBlocker block(row.combo);
        // findData returns -1 for a value that is not in the menu, which leaves the list with no
        // selection.
        row.combo->setCurrentIndex(row.combo->findData(static_cast<qlonglong>(value)));
    }
}

// Inputs are greyed for any flag that prevents a change, but the label only for an inactive
// control, so the name of a read-only or busy control stays easy to read. The tooltip on the label
// tells the reason.
void TCameraControlsDialog::ShowFlags(Row& row) {
    const bool on = Changeable(row.control);
    for (QWidget* w : row.Inputs()) {
        w->setEnabled(on);
    }
    if (row.label != nullptr) {
        row.label->setEnabled(!row.control.Inactive());
        row.label->setToolTip(FlagsHint(row.control));
    }
}

// The first change goes out at once and starts the interval; later ones within it overwrite each
// other and only the last is kept. With 50 ms, moves at 0, 10, 30 and 45 ms send the first at 0
// and the last at 50.
void TCameraControlsDialog::UserSet(Row& row, std::int64_t value) {
    if (row.throttle->isActive()) {
        row.pending = true;
        row.pendingValue = value;
        return;
    }
    SendNow(row, value);
    row.throttle->start();
}

bool TCameraControlsDialog::SetsPending() const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [](const std::unique_ptr<Row>& row) { return row->pending; });
}

// With nothing waiting the timer stays stopped, and the next change is sent without delay. After a
// send it starts again, so a long drag keeps to the same rate.
void TCameraControlsDialog::ThrottleTimeout(Row& row) {
    if (!row.pending) {
        return;
    }
    // Cleared before sending, because Refresh, which SendNow calls after a failure, does not show
    // a value while one is pending.
    row.pending = false;
    SendNow(row, row.pendingValue);
    row.throttle->start();
}

// Sets the camera at once, without regard to the interval; callers handle the timer and the
// pending flag. The value shown and passed on is the one the camera applied, which can differ from
// the one asked for.
void TCameraControlsDialog::SendNow(Row& row, std::int64_t value) {
    if (!camera_) {
        return;
    }
    std::int64_t applied = value;
    const int result = camera_->SetCameraControl(row.control.id, value, applied);
    if (result != capture::kOk) {
        // kNothingDone is reported as -ENODEV, the error number for a missing device, so that
        // ControlErrorText gets an error to describe.
        Report(row.control, result == capture::kNothingDone ? -ENODEV : result);
        Refresh(row);  // show what the camera holds, not what was asked
        return;
    }
    if (row.control.type == ControlType::Button) {
        // A button holds no value to show or keep, so it returns before OnUserChange.
        RefreshAll();  // a button changes other controls
        return;
    }
    row.control.valueKnown = true;
    // While the user drags, the slider stays under the mouse; the last value is read
    // back after the release.
    if (row.slider == nullptr || !row.slider->isSliderDown()) {
        ShowValue(row, applied);
    } else {
        // The value is still recorded in the row during a drag; only the widgets are left alone.
        row.control.value = applied;
    }
    if (OnUserChange && !capture::IsMotionControl(row.control)) {
        OnUserChange(row.control, applied);
    }
    if (capture::IsAutomaticModeControl(row.control.id)) {
        RefreshAll();  // its partners turned active or inactive
    }
}

// Reads one control again. If the read fails, the row keeps what it showed and nothing is
// reported. Flags are taken over even during a drag or with a value pending, but the value is not.
// The range is not updated here; that comes with an event.
void TCameraControlsDialog::Refresh(Row& row) {
    if (!camera_) {
        return;
    }
    CameraControl fresh;
    if (camera_->GetCameraControl(row.control.id, fresh) != capture::kOk) {
        return;
    }
    row.control.flags = fresh.flags;
    row.control.valueKnown = fresh.valueKnown;
    if (!row.pending && (row.slider == nullptr || !row.slider->isSliderDown())) {
        ShowValue(row, fresh.value);
    }
    ShowFlags(row);
}

void TCameraControlsDialog::RefreshAll() {
    for (const auto& row : rows_) {
        Refresh(*row);
    }
}

// Returns null when no row has this control, which callers must expect: an event or an open menu
// can name a control that a rebuild has removed.
TCameraControlsDialog::Row* TCameraControlsDialog::Find(std::uint32_t id) {
    for (const auto& row : rows_) {
        if (row->control.id == id) {
            return row.get();
        }
    }
    return nullptr;
}

// Applies an event in the order range, flags, value. The range has to come first: if it grows from
// 0..100 to 0..500 and the value becomes 300, a slider still on the old range would stop at 100.
void TCameraControlsDialog::ControlChanged(const ControlEvent& event) {
    Row* row = Find(event.id);
    if (row == nullptr) {
        return;
    }
    CameraControl& c = row->control;
    if (event.rangeChanged) {
        c.minimum = event.minimum;
        c.maximum = event.maximum;
        c.step = event.step;
        c.defaultValue = event.defaultValue;
        if (row->slider != nullptr) {
            // Narrowing a range can move the current value and emit valueChanged, which would be
            // sent to the camera as if the user had set it.
            const QSignalBlocker a(row->slider);
            const QSignalBlocker b(row->spin);
            row->slider->setRange(ToInt(c.minimum), ToInt(c.maximum));
            row->spin->setRange(ToInt(c.minimum), ToInt(c.maximum));
        }
    }
    if (event.flagsChanged) {
        c.flags = event.flags;
        ShowFlags(*row);
    }
    // A value the user is dragging or about to set is not pulled away under the mouse.
    if (event.valueChanged && !row->pending &&
        (row->slider == nullptr || !row->slider->isSliderDown())) {
        c.valueKnown = true;
        ShowValue(*row, event.value);
    }
}

void TCameraControlsDialog::DefaultsClick() {
    if (!camera_) {
        return;
    }
    capture::CameraIdentity identity;
    camera_->GetCameraIdentity(identity);
    const QString name = identity.card.empty() ? QString("the camera") : Q(identity.card);
    // camera_ is tested again after the answer, as the QPointer turns null if the camera is
    // destroyed while the question is open. The list of rows is gathered only after this point.
    if (!AskYesNo("Set every control of " + name + " to the camera's default?") || !camera_) {
        return;
    }
    const auto resettable = [](const CameraControl& c) {
        return c.HoldsValue() && !c.ReadOnly() && !capture::IsMotionControl(c);
    };
    // Values first, while the modes they depend on may still be manual and take them;
    // then the modes.
    std::vector<Row*> order;
    for (const auto& row : rows_) {
        if (resettable(row->control) && !capture::IsAutomaticModeControl(row->control.id)) {
            order.push_back(row.get());
        }
    }
    for (const auto& row : rows_) {
        if (resettable(row->control) && capture::IsAutomaticModeControl(row->control.id)) {
            order.push_back(row.get());
        }
    }
    for (Row* row : order) {
        // A value still waiting would otherwise be sent when the interval ends and overwrite the
        // default.
        row->throttle->stop();
        row->pending = false;
        // A control an automatic mode sets now is refused (EACCES): it is left alone.
        CameraControl fresh;
        // The flags are read anew for each control because a default set earlier in this loop may
        // have changed them. If the read itself fails, the set is still tried and its error
        // reported.
        if (camera_->GetCameraControl(row->control.id, fresh) == capture::kOk &&
            (fresh.Inactive() || fresh.ReadOnly())) {
            continue;
        }
        std::int64_t applied = 0;
        const int result =
            camera_->SetCameraControl(row->control.id, row->control.defaultValue, applied);
        if (result != capture::kOk) {
            Report(row->control, result == capture::kNothingDone ? -ENODEV : result);
        }
    }
    // The applied values were not shown one by one; this reads them all together. OnDefaults
    // follows even if some controls failed, and OnUserChange is not called for single controls
    // here.
    RefreshAll();
    if (OnDefaults) {
        OnDefaults();
    }
}

// Ends a drag in one of three ways: a motion control is set to 0, a waiting value is sent now
// instead of at the end of the interval, and otherwise the row is read again.
void TCameraControlsDialog::SliderReleased(Row& row) {
    if (capture::IsMotionControl(row.control)) {
        // Let go, the motor stops: the slider springs back to 0.
        row.throttle->stop();
        row.pending = false;
        ShowValue(row, 0);
        // Sent directly, so the stop does not wait for the interval. The throttle is left stopped,
        // and the next move goes out at once too.
        SendNow(row, 0);
        return;
    }
    if (row.pending) {
        row.throttle->stop();
        row.pending = false;
        SendNow(row, row.pendingValue);  // shows what the camera took
        row.throttle->start();
        return;
    }
    Refresh(row);  // what the camera made of the last value (rounded to its step)
}

// Goes by the flags last seen, so a control joins or leaves the polling as soon as its flags in
// the row change.
void TCameraControlsDialog::Poll() {
    for (const auto& row : rows_) {
        if (row->control.Volatile() || row->control.Inactive()) {
            Refresh(*row);
        }
    }
}

// Opens the context menu at the click, whose position is relative to the widget. popup returns at
// once, so the handler below runs after this method has ended and must not hold on to row.
void TCameraControlsDialog::RowMenu(Row& row, QWidget* widget, const QPoint& pos) {
    auto* menu = new QMenu(this);
    menu->setObjectName("controlmenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* reset = menu->addAction("Reset");
    reset->setObjectName("resetaction");
    const CameraControl& c = row.control;
    reset->setEnabled(c.HoldsValue() && Changeable(c) && !capture::IsMotionControl(c));
    const std::uint32_t id = c.id;
    connect(reset, &QAction::triggered, this, [this, id] {
        if (Row* r = Find(id)) {  // the rows may have been rebuilt meanwhile
            ResetControl(*r);
        }
    });
    menu->popup(widget->mapToGlobal(pos));
}

// Drops a waiting value, which would undo the reset, and sends the default past the interval. As
// it goes through SendNow, OnUserChange hears of it like any other change.
void TCameraControlsDialog::ResetControl(Row& row) {
    row.throttle->stop();
    row.pending = false;
    SendNow(row, row.control.defaultValue);
}

void TCameraControlsDialog::Report(const CameraControl& control, int result) {
    // The key is control and error together, so a different error on the same control is still
    // reported.
    if (!reported_.insert({control.id, result}).second) {
        return;  // said already
    }
    // The label's text is itself the list of messages: it is split, extended and joined again.
    // With A, B and C shown, a new D leaves B, C and D.
    QStringList lines = messagelabel->text().split('\n', Qt::SkipEmptyParts);
    lines << Q(control.name) + ": " + Q(capture::ControlErrorText(result)) + ".";
    while (lines.size() > kMaxMessages) {
        lines.removeFirst();
    }
    messagelabel->setText(lines.join('\n'));
}

}  // namespace tl::camera
