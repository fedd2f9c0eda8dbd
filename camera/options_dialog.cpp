#include "camera/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "camera/camera_logic.h"

namespace tl::camera {
namespace {

QStringList ToQt(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& s : items) {
        list << QString::fromStdString(s);
    }
    return list;
}

template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

Toptionsform::Toptionsform(QWidget* owner) : QDialog(owner) {
    setObjectName("optionsform");
    setWindowTitle("Options");
    setModal(true);
    // Modal for the camera window only: the "Camera controls" window it opens, a window of
    // its own, stays usable beside it.
    setWindowModality(Qt::WindowModal);
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(41, 41, 41));
        setPalette(p);
        setAutoFillBackground(true);
    }

    auto* saving = Named(new QGroupBox("Video Saving ", this), "GroupBox1");
    Edit1 = Named(new QLineEdit(saving), "Edit1");
    browsebtn = Named(new QPushButton("&Browse", saving), "browsebtn");
    browsebtn->setToolTip("Browse for ffmpeg");
    auto* label2 = Named(new QLabel("FFMpeg (available for free) is required for saving videos as "
                                    "MPG, \notherwise files are saved as MJPEG (motion-JPEG files)",
                                    saving),
                         "Label2");
    label2->setAlignment(Qt::AlignRight);
    framesizecombo = Named(new QComboBox(saving), "framesizecombo");
    for (const OutputFrameSize& size : OutputFrameSizes()) {
        framesizecombo->addItem(QString::fromLatin1(size.text));
    }
    frameratecombo = Named(new QComboBox(saving), "frameratecombo");
    frameratecombo->addItems(ToQt(OutputFrameRates()));
    frameratecombo->setToolTip("Output frame rate");
    bitratecombo = Named(new QComboBox(saving), "bitratecombo");
    bitratecombo->addItems(ToQt(OutputBitrates()));
    bitratecombo->setToolTip("Higher bitrate means higher quality and larger file size");
    auto* savingLayout = new QGridLayout(saving);
    savingLayout->addWidget(Named(new QLabel("FFMPEG location: ", saving), "Label1"), 0, 0);
    savingLayout->addWidget(Edit1, 0, 1, 1, 3);
    savingLayout->addWidget(browsebtn, 0, 4);
    savingLayout->addWidget(label2, 1, 0, 1, 5);
    savingLayout->addWidget(Named(new QLabel("Output frame size:", saving), "Label5"), 2, 0);
    savingLayout->addWidget(framesizecombo, 2, 1);
    savingLayout->addWidget(Named(new QLabel("Frame rate:", saving), "Label6"), 2, 2);
    savingLayout->addWidget(frameratecombo, 2, 3);
    savingLayout->addWidget(Named(new QLabel("MPEG Bitrate:", saving), "Label3"), 3, 0);
    savingLayout->addWidget(bitratecombo, 3, 1);

    auto* motion = Named(new QGroupBox("Motion Detect", this), "GroupBox2");
    detectsnapshotcb =
        Named(new QCheckBox("Take a snapshot when motion is detected", motion), "detectsnapshotcb");
    detectvideocb =
        Named(new QCheckBox("Take a video when motion is detected", motion), "detectvideocb");
    beepcb = Named(new QCheckBox("Beep when motion starts or stops", motion), "beepcb");
    sensitivitytrack = Named(new QSlider(Qt::Horizontal, motion), "sensitivitytrack");
    sensitivitytrack->setRange(1, 255);
    sensitivitytrack->setToolTip(
        "The higher the sensitivity, the more frequently motion detect wil be triggered");
    SpeedButton1 = Named(new QToolButton(motion), "SpeedButton1");
    SpeedButton1->setText("D");
    SpeedButton1->setToolTip("Set to default sensitivity");
    auto* motionLayout = new QGridLayout(motion);
    motionLayout->addWidget(detectsnapshotcb, 0, 0, 1, 3);
    motionLayout->addWidget(detectvideocb, 1, 0, 1, 3);
    motionLayout->addWidget(beepcb, 2, 0, 1, 3);
    motionLayout->addWidget(Named(new QLabel("Sensitivity:", motion), "Label4"), 3, 0);
    motionLayout->addWidget(sensitivitytrack, 3, 1);
    motionLayout->addWidget(SpeedButton1, 3, 2);

    auto* misc = Named(new QGroupBox("Miscellaneous ", this), "GroupBox3");
    autoloadcb = Named(new QCheckBox("Auto-load image color settings when program starts", misc),
                       "autoloadcb");
    snapshotsoundcb = Named(new QCheckBox("Snapshot sound", misc), "snapshotsoundcb");
    snapshotsoundcb->setToolTip("Play a sound when making a snapshot");
    smoothingcb = Named(new QCheckBox("Image smoothing in displayed image", misc), "smoothingcb");
    smoothingcb->setToolTip("Image smoothing when resized");
    smoothingcb->setVisible(false);
    snaptimerse = Named(new QSpinBox(misc), "snaptimerse");
    snaptimerse->setRange(0, 99);
    snaptimerse->setToolTip("Take snapshot after a delay of some seconds");
    auto* miscLayout = new QGridLayout(misc);
    miscLayout->addWidget(autoloadcb, 0, 0, 1, 3);
    miscLayout->addWidget(snapshotsoundcb, 1, 0, 1, 3);
    miscLayout->addWidget(smoothingcb, 2, 0, 1, 3);
    miscLayout->addWidget(Named(new QLabel("Timer for snapshot:", misc), "Label7"), 3, 0);
    miscLayout->addWidget(snaptimerse, 3, 1);
    miscLayout->addWidget(Named(new QLabel("secs", misc), "Label8"), 3, 2);

    okbtn = Named(new QPushButton("&Ok", this), "okbtn");
    okbtn->setDefault(true);
    cancelbtn = Named(new QPushButton("&Cancel", this), "cancelbtn");
    cameracontrolsbtn = Named(new QPushButton("Camera controls...", this), "cameracontrolsbtn");
    cameracontrolsbtn->setToolTip("The camera's own controls: exposure, focus, white balance");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cameracontrolsbtn);
    buttons->addStretch();
    buttons->addWidget(okbtn);
    buttons->addWidget(cancelbtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(saving);
    layout->addWidget(motion);
    layout->addWidget(misc);
    layout->addStretch();
    layout->addLayout(buttons);
    setFixedSize(771, 476);

    connect(okbtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelbtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(browsebtn, &QPushButton::clicked, this, &Toptionsform::browsebtnClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &Toptionsform::SpeedButton1Click);
    connect(cameracontrolsbtn, &QPushButton::clicked, this, [this] {
        if (OnCameraControls) {
            OnCameraControls();
        }
    });
    FormCreate();
}

void Toptionsform::FormCreate() {
    Edit1->clear();
    autoloadcb->setChecked(false);
    // Lists start with nothing selected; the owner selects what its fields say.
    framesizecombo->setCurrentIndex(-1);
    frameratecombo->setCurrentIndex(-1);
    bitratecombo->setCurrentIndex(-1);
}

void Toptionsform::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void Toptionsform::FormShow() {
    if (bitratecombo->currentIndex() < 0) {
        bitratecombo->setCurrentIndex(6);  // "2400"
    }
}

void Toptionsform::browsebtnClick() {
    const QString file = QFileDialog::getOpenFileName(this, "FFMPEG location", Edit1->text(),
                                                      "ffmpeg file (ffmpeg);;All files (*)");
    if (!file.isEmpty()) {
        Edit1->setText(file);
    }
}

void Toptionsform::SpeedButton1Click() {
    sensitivitytrack->setValue(224);
}

}  // namespace tl::camera
