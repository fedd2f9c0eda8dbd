/*
 * Builds the options dialog's widgets in code and runs a live microphone list and level meter
 * inside it. SetSoundServer hands over the sound server and the function that turns sources into
 * combo entries; showing the dialog starts a stream and the meter timer, and hiding it ends both.
 * Calls that may wait on the server run on threads of their own and post their answers back, where
 * a weak pointer tells whether the dialog still exists and a counter tells whether the answer is
 * still wanted. The stream's callback and the meter share one atomic peak value. Ok checks the
 * ffmpeg location before the dialog is accepted; the chosen values stay in the widgets.
 */
#include "camera/options_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/sound_source.h"
#include "camera/camera_logic.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/posted_call.h"

namespace tl::camera {
namespace {

// The order is kept, so a row in a combo filled from the result is also the index in the source
// vector.
QStringList ToQt(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& s : items) {
        list << QString::fromStdString(s);
    }
    return list;
}

// Hands the same pointer back with its own type, so a widget can be created, named and assigned or
// added to a layout in one expression.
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
        // palette() returns a copy, so the colour takes effect only through setPalette.
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(41, 41, 41));
        setPalette(p);
        setAutoFillBackground(true);
    }

    // Every widget is given a parent, which deletes it; the pointers kept in members own nothing.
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
    // One row per entry, in the order of OutputFrameSizes(), so the combo's index can serve as the
    // index of the size.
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
    // Row 0, column 1, one row high and three columns wide: the edit fills columns 1 to 3 and the
    // browse button follows in column 4.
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
    // SpeedButton1Click sets 224, which has to stay inside this range or the slider would clamp
    // it.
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
    // Hidden, yet still created and laid out: the layout gives it no room, and its check state can
    // still be set and read.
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

    auto* sound = Named(new QGroupBox("Sound", this), "GroupBox4");
    recordsoundcb = Named(new QCheckBox("Record sound", sound), "recordsoundcb");
    recordsoundcb->setToolTip("Record the microphone's sound with every video");
    microphonecombo = Named(new QComboBox(sound), "microphonecombo");
    microphonecombo->setToolTip("The microphone recordings take their sound from");
    microphonecombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    micmeter = Named(new QProgressBar(sound), "micmeter");
    // QProgressBar ignores a value outside its range, so what meter_ returns has to lie within 0
    // to 100 to be shown.
    micmeter->setRange(0, 100);
    micmeter->setTextVisible(false);
    micmeter->setFixedHeight(12);
    micmeter->setToolTip("The microphone's level now");
    auto* soundLayout = new QGridLayout(sound);
    soundLayout->addWidget(recordsoundcb, 0, 0, 1, 3);
    soundLayout->addWidget(Named(new QLabel("Microphone:", sound), "Label9"), 1, 0);
    soundLayout->addWidget(microphonecombo, 1, 1);
    soundLayout->addWidget(micmeter, 1, 2);
    // The spare width goes to the meter's column, while the combo is sized by its contents.
    soundLayout->setColumnStretch(2, 1);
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
    layout->addWidget(sound);
    layout->addStretch();
    layout->addLayout(buttons);
    setFixedSize(771, 566);

    // Ok goes through a check that may keep the dialog open; Cancel closes it without one.
    connect(okbtn, &QPushButton::clicked, this, &Toptionsform::okbtnClick);
    connect(cancelbtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(browsebtn, &QPushButton::clicked, this, &Toptionsform::browsebtnClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &Toptionsform::SpeedButton1Click);
    // The callback is tested at each click, so the owner may set it after construction or leave it
    // empty.
    connect(cameracontrolsbtn, &QPushButton::clicked, this, [this] {
        if (OnCameraControls) {
            OnCameraControls();
        }
    });
    // This signal also fires when code changes the index, so a change made without blocking
    // signals would count as the user's choice and open a stream.
    connect(microphonecombo, &QComboBox::currentIndexChanged, this, [this] {
        microphoneChosen_ = true;  // the list's own changes are made with signals blocked
        ListenToMicrophone();
    });
    // ListenToMicrophone reads this interval for its LevelMeter, so the two stay in step when it
    // is changed here. The timer is started in showEvent.
    meterTimer_.setInterval(100);
    connect(&meterTimer_, &QTimer::timeout, this, [this] {
        // Taking the peak and putting 0 back in one step makes each tick show the loudest sample
        // since the last one. The value is in thousandths: 500 becomes 0.5.
        micmeter->setValue(meter_.Next(static_cast<float>(level_->exchange(0)) / 1000.0F));
    });
    // Comes last because it resets widgets that must exist by now.
    FormCreate();
}

namespace {

constexpr char kAsking[] = "Asking the sound server for its microphones";

// Ends a stream on a thread of its own: ending it talks to the server, which may not
// answer. The server is held until the stream is gone.
void EndStream(std::shared_ptr<audio::SoundStream> stream,
               std::shared_ptr<audio::SoundServer> server) {
    // Nothing to end when no stream was open or when opening one failed.
    if (!stream) {
        return;
    }
    try {
        std::thread([stream = std::move(stream), server = std::move(server)]() mutable {
            // The stream goes before the server it came from. The explicit resets fix that order,
            // which the destruction of the lambda's captures would not.
            stream.reset();
            server.reset();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: ended here, bounded by the stream's own contract.
    }
}

// Runs `work` on a thread of its own, or here when there is no thread to be had.
void RunAside(std::function<void()> work) {
    try {
        // The thread gets a copy of `work`; moving it in would leave nothing to call in the
        // handler below if the thread can't be started.
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // The caller then waits for as long as the work takes.
        work();
    }
}

}  // namespace

Toptionsform::~Toptionsform() {
    // The watch is replaced by an empty callback before the stream is ended. Answers already on
    // their way find the weak pointer expired and do nothing.
    if (soundServer_) {
        soundServer_->WatchSources({});
    }
    StopListening();
}

void Toptionsform::SetSoundServer(std::shared_ptr<audio::SoundServer> server,
                                  SoundChoices choices) {
    // Both members are set before the calls below, which read them. The server may be null; the
    // list is then filled without one.
    soundServer_ = std::move(server);
    soundChoices_ = std::move(choices);
    // What is known without the server (the desktop's default, a kept microphone) at
    // once; the server's sources when it answers.
    ShowMicrophones(nullptr);
    ListMicrophones();
    if (soundServer_) {
        // Told on the server's thread; the list is asked for again from this one, if the
        // dialog is still there then.
        std::weak_ptr<Toptionsform*> self = self_;
        // The call is posted to this receiver and not to the dialog, which may be gone by the time
        // the server reports a change.
        QObject* const receiver = ApplicationCallReceiver();
        soundServer_->WatchSources([self, receiver] {
            PostCall(receiver, [self] {
                // The pointer is locked inside the posted call, not in the server's callback, so
                // the dialog is tested and used on the thread that owns it.
                if (const auto dialog = self.lock()) {
                    (*dialog)->ListMicrophones();
                }
            });
        });
    }
}

void Toptionsform::ListMicrophones() {
    if (!soundChoices_) {
        return;
    }
    // Each request takes a number, and only the answer to the latest is shown. If request 1 is
    // slow and request 2 is made meanwhile, answer 1 finds listings_ at 2 and is dropped.
    const int listing = ++listings_;
    if (!soundServer_) {
        // An empty list, not a null pointer: null means the server hasn't answered yet, while an
        // empty list is a final answer and enables the combo.
        const std::vector<audio::SourceInfo> none;
        ShowMicrophones(&none);
        return;
    }
    // Only the first listing disables the combo; later refreshes leave it usable while the server
    // is asked.
    if (!listed_) {
        microphonecombo->setEnabled(false);
        microphonecombo->setToolTip(kAsking);
    }
    std::weak_ptr<Toptionsform*> self = self_;
    QObject* const receiver = ApplicationCallReceiver();
    // The lambda holds its own reference to the server and never captures `this`, so the dialog
    // may be destroyed while Sources() is still waiting.
    RunAside([server = soundServer_, self, receiver, listing] {
        auto sources = std::make_shared<const std::vector<audio::SourceInfo>>(server->Sources());
        PostCall(receiver, [self, sources, listing] {
            const auto dialog = self.lock();
            if (dialog && (*dialog)->listings_ == listing) {
                (*dialog)->ShowMicrophones(sources.get());
            }
        });
    });
}

void Toptionsform::ShowMicrophones(const std::vector<audio::SourceInfo>* sources) {
    if (!soundChoices_) {
        return;
    }
    // With -1 no row is selected, unless soundChoices_ sets another.
    int current = -1;
    const std::vector<SoundEntry> entries = soundChoices_(sources, current);
    // A list filled again keeps the user's choice when that source is still there.
    const QString chosen = microphonecombo->currentData().toString();
    {
        // Without the block, clearing and filling the combo would emit currentIndexChanged, mark
        // the microphone as chosen by the user and open streams in between.
        const QSignalBlocker block(microphonecombo);
        microphonecombo->clear();
        for (const SoundEntry& e : entries) {
            microphonecombo->addItem(e.text, e.source);
        }
        // The choice is found by its source, not its row: a microphone chosen in row 2 that is now
        // in row 0 gives 0. If it is gone, findData gives -1 and `current` is used.
        const int kept = microphoneChosen_ ? microphonecombo->findData(chosen) : -1;
        microphonecombo->setCurrentIndex(kept >= 0 ? kept : current);
    }
    if (sources != nullptr) {
        listed_ = true;
        microphonecombo->setEnabled(true);
        microphonecombo->setToolTip("The microphone recordings take their sound from");
        // In a hidden dialog nothing is opened here; showEvent starts listening later.
        if (isVisible()) {
            ListenToMicrophone();
        }
    }
}

void Toptionsform::StopListening() {
    // Raised even when no stream is open, since one may still be on its way.
    ++listenings_;  // a stream still being opened is ended when it comes
    EndStream(std::move(listening_), soundServer_);
    listening_.reset();
}

void Toptionsform::ListenToMicrophone() {
    StopListening();
    // A new counter for each stream: the callback of the previous one keeps its own reference to
    // the old counter, so its late blocks can't move the new meter.
    level_ = std::make_shared<std::atomic<int>>(0);
    // The meter is told the tick length in seconds: 100 ms gives 0.1.
    meter_ = audio::LevelMeter(meterTimer_.interval() / 1000.0);
    micmeter->setValue(0);
    // Checked after the reset above, so a dialog that can't listen shows an empty meter instead of
    // the last level.
    if (!soundServer_ || !listed_ || !isVisible() || microphonecombo->currentIndex() < 0) {
        return;
    }
    // Read after StopListening has raised it, so this number belongs to this attempt alone. Any
    // later stop or restart makes it stale.
    const int listening = listenings_;
    std::weak_ptr<Toptionsform*> self = self_;
    QObject* const receiver = ApplicationCallReceiver();
    // The source name is read from the combo here, because widgets may be used only on the GUI
    // thread. The work gets plain copies and shared references.
    RunAside([server = soundServer_,
              source = microphonecombo->currentData().toString().toStdString(), level = level_,
              self, receiver, listening] {
        std::string why;
        std::shared_ptr<audio::SoundStream> stream;
        // An exception leaving a detached thread would end the program, so a failure is turned
        // into the text shown as the meter's tooltip.
        try {
            stream = server->Open(
                source,
                [level](const audio::SoundBlock& block) {
                    // As many values as the block has frames: every channel's share of
                    // them, and enough for a meter whatever the channel count.
                    int peak = 0;
                    for (std::size_t i = 0; i < block.frames; ++i) {
                        // Widened to int before abs, so a sample of -32768 gives 32768, which 16
                        // bits could not hold.
                        peak = std::max(peak, std::abs(static_cast<int>(block.samples[i])));
                    }
                    // Multiplied before dividing, or integer division would give 0 for every peak
                    // below 32768. A peak of 16384 gives 500, and the largest product, 32768000,
                    // fits an int.
                    const int value = peak * 1000 / 32768;
                    int seen = level->load(std::memory_order_relaxed);
                    // Raises the shared peak and never lowers it. A failed exchange reloads
                    // `seen`: if the meter has just put 0 there, a value of 300 is compared with 0
                    // and tried again.
                    while (value > seen && !level->compare_exchange_weak(seen, value)) {
                    }
                },
                [](const std::string&) {}, &why);
        } catch (const std::exception& error) {
            why = error.what();
        }
        // The stream is opened on the worker but stored in the dialog only by this posted call, so
        // listening_ and the widgets are not touched from the worker.
        PostCall(receiver, [self, listening, stream, server, why]() mutable {
            const auto dialog = self.lock();
            if (dialog && (*dialog)->listenings_ == listening) {
                (*dialog)->listening_ = std::move(stream);
                (*dialog)->micmeter->setToolTip((*dialog)->listening_
                                                    ? QStringLiteral("The microphone's level now")
                                                    : QString::fromStdString(why));
                return;
            }
            EndStream(std::move(stream), std::move(server));  // the dialog moved on
        });
    });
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
    // Needs isVisible() to be true, which Qt has set before it sends the show event. It also
    // creates the counter the timer reads, so it comes before the timer is started.
    ListenToMicrophone();
    meterTimer_.start();
}

void Toptionsform::hideEvent(QHideEvent* event) {
    // The microphone is listened to only while the level can be seen.
    meterTimer_.stop();
    StopListening();
    QDialog::hideEvent(event);
}

void Toptionsform::FormShow() {
    // Fills in a default only when nothing is selected; a bitrate set by the owner or left from an
    // earlier showing is kept.
    if (bitratecombo->currentIndex() < 0) {
        bitratecombo->setCurrentIndex(6);  // "2400"
    }
}

// An ffmpeg location that names no file is said and the dialog stays open on it: taken, it
// would switch MP4 off for every later recording, and the location kept before would be
// gone. Mended or emptied, Ok takes it.
void Toptionsform::okbtnClick() {
    const QString location = Edit1->text().trimmed();
    // Blank text passes as no location. isFile() is false for a folder as well as for a missing
    // path, and a bare name is looked up in the current directory, not along PATH.
    if (!location.isEmpty() && !QFileInfo(location).isFile()) {
        ShowMessageBox(QStringLiteral("File not found"), location);
        if (isVisible()) {
            Edit1->setFocus(Qt::OtherFocusReason);
            Edit1->selectAll();
        }
        return;
    }
    // Accepting hides the dialog, so hideEvent ends the stream and the timer. No option is stored
    // here.
    accept();
}

void Toptionsform::browsebtnClick() {
    const QString file = QFileDialog::getOpenFileName(this, "FFMPEG location", Edit1->text(),
                                                      "ffmpeg file (ffmpeg);;All files (*)");
    // A cancelled file dialog returns an empty string, and the location typed before is then kept.
    if (!file.isEmpty()) {
        Edit1->setText(file);
    }
}

void Toptionsform::SpeedButton1Click() {
    sensitivitytrack->setValue(224);
}

}  // namespace tl::camera
