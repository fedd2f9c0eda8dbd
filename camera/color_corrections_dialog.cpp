/*
 * Builds the colour corrections window and turns its controls into settings and request flags for
 * the frame pipeline. The track bars hold the values that count: a spin edit moves its track bar,
 * whose change runs the handler of its group, and that handler copies the group's values, raises
 * its flag and calls the motion hook. Activating the window takes a snapshot of the track bars,
 * and closing without OK puts it back through the same signals. Loading runs the group handlers
 * directly, so the settings are taken even when no track bar moved.
 */
#include "camera/color_corrections_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tl::camera {
namespace {

struct Row {
    QSpinBox* spin;
    QSlider* track;
};

// Builds one line of a group. Both controls get the same range and start value, so a value passed
// from one to the other is not clamped. Nothing is connected yet, so setting the start values runs
// no handler.
Row AddRow(QWidget* parent, QGridLayout* grid, int row, const char* label, const char* spinName,
           const char* trackName, int low, int high, int initial) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(spinName);
    // The range has to come before the value: a new spin box allows 0 to 99, so a start value of
    // 128 would be cut to 99. The same holds for the slider.
    spin->setRange(low, high);
    spin->setValue(initial);
    spin->setMaximumWidth(70);  // room for four characters
    auto* track = new QSlider(Qt::Horizontal, parent);
    track->setObjectName(trackName);
    track->setRange(low, high);
    track->setValue(initial);
    track->setTickPosition(QSlider::TicksBelow);
    track->setTickInterval(10);
    grid->addWidget(new QLabel(label, parent), row, 0);
    grid->addWidget(spin, row, 1);
    grid->addWidget(track, row, 2);
    return {spin, track};
}

}  // namespace

// The order matters: all controls exist before any signal is connected, and the first values are
// taken last. The hooks are still empty then, so construction calls none of them.
Tcolorcorrectionsform::Tcolorcorrectionsform(QWidget* owner) : QDialog(owner, Qt::Tool) {
    setObjectName("colorcorrectionsform");
    setWindowTitle("Color Corrections");
    setModal(false);
    setFont(QFont("Tahoma"));

    auto* brightcontgb = new QGroupBox(this);
    brightcontgb->setObjectName("brightcontgb");
    auto* g1 = new QGridLayout(brightcontgb);
    // One Row variable is reused for all eight lines; its pointers go into the members before the
    // next call overwrites it.
    Row r = AddRow(brightcontgb, g1, 0, "Brightness", "brightspin", "brighttrack", -100, 100, 0);
    brightspin = r.spin, brighttrack = r.track;
    r = AddRow(brightcontgb, g1, 1, "Contrast", "contspin", "conttrack", -100, 100, 0);
    contspin = r.spin, conttrack = r.track;

    auto* rgbgb = new QGroupBox("Color balance", this);
    rgbgb->setObjectName("rgbgb");
    auto* g2 = new QGridLayout(rgbgb);
    r = AddRow(rgbgb, g2, 0, "Red", "redspin", "redtrack", 0, 255, 128);
    redspin = r.spin, redtrack = r.track;
    r = AddRow(rgbgb, g2, 1, "Green", "greenspin", "greentrack", 0, 255, 128);
    greenspin = r.spin, greentrack = r.track;
    r = AddRow(rgbgb, g2, 2, "Blue", "bluespin", "bluetrack", 0, 255, 128);
    bluespin = r.spin, bluetrack = r.track;

    auto* huesatlumgb = new QGroupBox(this);
    huesatlumgb->setObjectName("huesatlumgb");
    auto* g3 = new QGridLayout(huesatlumgb);
    r = AddRow(huesatlumgb, g3, 0, "Hue", "huespin", "huetrack", -128, 128, 0);
    huespin = r.spin, huetrack = r.track;
    r = AddRow(huesatlumgb, g3, 1, "Saturation", "satspin", "sattrack", -128, 128, 0);
    satspin = r.spin, sattrack = r.track;
    r = AddRow(huesatlumgb, g3, 2, "Luminance", "lumspin", "lumtrack", -128, 128, 0);
    lumspin = r.spin, lumtrack = r.track;

    okbtn = new QPushButton("&Ok", this);
    okbtn->setObjectName("okbtn");
    okbtn->setDefault(true);
    cancelbtn = new QPushButton("&Cancel", this);
    cancelbtn->setObjectName("cancelbtn");
    defaultsbtn = new QPushButton("&Set to defaults", this);
    defaultsbtn->setObjectName("defaultsbtn");
    savebtn = new QPushButton("&Save", this);
    savebtn->setObjectName("savebtn");
    savebtn->setToolTip("Save settings");
    loadbtn = new QPushButton("&Load", this);
    loadbtn->setObjectName("loadbtn");
    loadbtn->setToolTip("Load settings");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(defaultsbtn);
    buttons->addWidget(savebtn);
    buttons->addWidget(loadbtn);
    buttons->addStretch();
    buttons->addWidget(okbtn);
    buttons->addWidget(cancelbtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(brightcontgb);
    layout->addWidget(rgbgb);
    layout->addWidget(huesatlumgb);
    layout->addLayout(buttons);
    resize(549, 607);

    // Each spin edit moves its track bar; a track bar fires only when its position really
    // changes, and its group handler then takes the group's values.
    const std::pair<QSpinBox*, QSlider*> pairs[] = {
        {brightspin, brighttrack}, {contspin, conttrack}, {redspin, redtrack},
        {greenspin, greentrack},   {bluespin, bluetrack}, {huespin, huetrack},
        {satspin, sattrack},       {lumspin, lumtrack}};
    for (const auto& [spin, track] : pairs) {
        // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
        QSlider* t = track;
        connect(spin, &QSpinBox::valueChanged, t, [t](int v) { t->setValue(v); });
    }
    // The track bar passes itself as the sender, which tells the group handler whose spin edit has
    // to follow.
    for (QSlider* t : {brighttrack, conttrack}) {
        connect(t, &QSlider::valueChanged, this, [this, t] { brighttrackChange(t); });
    }
    for (QSlider* t : {redtrack, greentrack, bluetrack}) {
        connect(t, &QSlider::valueChanged, this, [this, t] { redtrackChange(t); });
    }
    for (QSlider* t : {huetrack, sattrack, lumtrack}) {
        connect(t, &QSlider::valueChanged, this, [this, t] { huetrackChange(t); });
    }
    connect(okbtn, &QPushButton::clicked, this, &Tcolorcorrectionsform::okbtnClick);
    connect(cancelbtn, &QPushButton::clicked, this, &Tcolorcorrectionsform::cancelbtnClick);
    connect(defaultsbtn, &QPushButton::clicked, this, &Tcolorcorrectionsform::defaultsbtnClick);
    connect(savebtn, &QPushButton::clicked, this, &Tcolorcorrectionsform::savebtnClick);
    connect(loadbtn, &QPushButton::clicked, this, &Tcolorcorrectionsform::loadbtnClick);
    FormCreate();
}

namespace {

// A spin edit being typed into is left alone; otherwise it follows its track bar.
void FollowTrack(QObject* sender, QSlider* track, QSpinBox* spin) {
    // The handlers call this for each pair of their group, so at most the pair whose track bar
    // sent the change passes. Rewriting a focused edit would disturb the digits being typed.
    if (sender == track && !spin->hasFocus()) {
        // Holds back the edit's valueChanged until the end of the block, so the new value is not
        // sent back to the track bar it came from.
        const QSignalBlocker block(spin);
        spin->setValue(track->value());
    }
}

}  // namespace

// Takes both values of the group whichever one moved, so the settings match the track bars even
// when the sender is none of them. The raised flag requests the correction even with both values
// at 0, and nothing in this class lowers it after construction.
void Tcolorcorrectionsform::brighttrackChange(QObject* sender) {
    FollowTrack(sender, brighttrack, brightspin);
    FollowTrack(sender, conttrack, contspin);
    brightnessSetting = brighttrack->value();
    contrastSetting = conttrack->value();
    dobrightcont = true;
    if (MotionDetectorNeedsInit) {
        MotionDetectorNeedsInit();
    }
}

void Tcolorcorrectionsform::redtrackChange(QObject* sender) {
    FollowTrack(sender, redtrack, redspin);
    FollowTrack(sender, greentrack, greenspin);
    FollowTrack(sender, bluetrack, bluespin);
    redSetting = redtrack->value();
    greenSetting = greentrack->value();
    blueSetting = bluetrack->value();
    dorgb = true;
    // The hook is optional, and calling an empty std::function would throw.
    if (MotionDetectorNeedsInit) {
        MotionDetectorNeedsInit();
    }
}

void Tcolorcorrectionsform::huetrackChange(QObject* sender) {
    FollowTrack(sender, huetrack, huespin);
    FollowTrack(sender, sattrack, satspin);
    FollowTrack(sender, lumtrack, lumspin);
    huesetting = huetrack->value();
    satsetting = sattrack->value();
    lumsetting = lumtrack->value();
    dohsl = true;
    if (MotionDetectorNeedsInit) {
        MotionDetectorNeedsInit();
    }
}

// A null sender matches no track bar, so the edits are left as they are and only the settings are
// filled from the track bars. Each handler raises its flag, so all three are set afterwards.
void Tcolorcorrectionsform::FormCreate() {
    dobrightcont = dorgb = dohsl = false;
    brighttrackChange(nullptr);
    redtrackChange(nullptr);
    huetrackChange(nullptr);
}

bool Tcolorcorrectionsform::event(QEvent* e) {
    // Arrives each time the window becomes active, not only when it is first shown. Brightness
    // moved from 0 to 30 and then a visit to another window makes 30 the value that Cancel returns
    // to.
    if (e->type() == QEvent::WindowActivate) {
        FormActivate();
    }
    return QDialog::event(e);
}

void Tcolorcorrectionsform::FormActivate() {
    // Cleared here because the window is only hidden on closing: an OK from an earlier use would
    // otherwise make the next plain close keep its changes.
    okclicked = false;
    savbrightness = brighttrack->value();
    savcontrast = conttrack->value();
    savred = redtrack->value();
    savgreen = greentrack->value();
    savblue = bluetrack->value();
    savhue = huetrack->value();
    savsat = sattrack->value();
    savlum = lumtrack->value();
}

// Writes to the track bars rather than the settings, so edits, settings and flags follow through
// the group handlers. A track bar already at its saved value sends nothing, which makes a second
// call harmless to the values.
void Tcolorcorrectionsform::Restore() {
    brighttrack->setValue(savbrightness);
    conttrack->setValue(savcontrast);
    redtrack->setValue(savred);
    greentrack->setValue(savgreen);
    bluetrack->setValue(savblue);
    huetrack->setValue(savhue);
    sattrack->setValue(savsat);
    lumtrack->setValue(savlum);
    QApplication::processEvents();
}

void Tcolorcorrectionsform::okbtnClick() {
    // Must be set before close(), which runs closeEvent() at once and would otherwise restore the
    // old values.
    okclicked = true;
    close();
}

void Tcolorcorrectionsform::cancelbtnClick() {
    // closeEvent() restores once more, since OK was not clicked; the track bars already hold the
    // saved values by then.
    Restore();
    close();
}

void Tcolorcorrectionsform::reject() {
    // Escape closes like the close button: back to the values at activation.
    close();
}

void Tcolorcorrectionsform::closeEvent(QCloseEvent* e) {
    if (!okclicked) {
        Restore();
    }
    // Closing is always allowed. The base class would reject() from here, which closes
    // again; the window simply hides.
    e->accept();
}

void Tcolorcorrectionsform::defaultsbtnClick() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor takes the wait cursor off again on every way out. Override cursors are
    // stacked, so each one set needs its own restore.
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restoreCursor;
    // Set through the edits, whose signals move the track bars and run the handlers before the
    // next line. The snapshot is untouched, so Cancel still undoes the defaults.
    brightspin->setValue(0);
    contspin->setValue(0);
    redspin->setValue(128);
    greenspin->setValue(128);
    bluespin->setValue(128);
    huespin->setValue(0);
    satspin->setValue(0);
    lumspin->setValue(0);
}

// Saving does not count as OK: a later Cancel or close still puts the window back to the snapshot.
void Tcolorcorrectionsform::savebtnClick() {
    if (SaveColorSettings) {
        SaveColorSettings();
    }
}

void Tcolorcorrectionsform::loadbtnClick() {
    if (LoadColorSettings) {
        LoadColorSettings();
    }
    QApplication::processEvents();
    // The button as sender matches no track bar, so no edit is changed here. The handlers read the
    // track bars, so loaded values count once they stand there, and the flags are raised even if
    // the values equal the old ones.
    brighttrackChange(loadbtn);
    redtrackChange(loadbtn);
    huetrackChange(loadbtn);
}

}  // namespace tl::camera
