#include "camera/main_window.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "camera/camera_logic.h"
#include "camera/color_corrections_dialog.h"
#include "camera/help_button.h"
#include "camera/options_dialog.h"
#include "camera/stream_file.h"
#include "camera/window_internals.h"
#include "capture/usb_class.h"
#include "capture/video_image.h"
#include "common/error.h"
#include "common/geometry.h"
#include "common/image_files.h"
#include "common/memory.h"
#include "common/paths.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/posted_call.h"
#include "common/qt/qimage_adapter.h"
#include "common/sound.h"
#include "imaging/band_pool.h"
#include "imaging/color_adjust.h"
#include "imaging/motion_detect.h"
#include "imaging/pixel_ops.h"
#include "settings/ini_settings.h"

namespace tl::camera {
namespace {

constexpr int kDesignWidth = 1078;
constexpr int kDesignHeight = 756;
const QString kSettings = QStringLiteral("Settings");

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Controls of the right-hand column keep their distance to the right edge (and the help
// and about buttons to the bottom edge); the picture area grows with the window.
struct Anchored {
    QWidget* widget;
    QRect design;
    bool bottom;
};

// A window lower than designed (a 1280 x 720 desktop with a panel) first closes the gaps
// between the right-hand column's controls, never the controls themselves, so that the
// help and about buttons stay below the rest and every control can be reached.
class ColumnSqueeze {
  public:
    static constexpr int kColumnTop = 16;
    static constexpr int kMinimumGap = 8;    // above the bottom-anchored buttons
    static constexpr double kMaximum = 0.6;  // of every gap that may go

    explicit ColumnSqueeze(const std::vector<Anchored>& anchored) {
        std::vector<std::pair<int, int>> spans;
        for (const Anchored& a : anchored) {
            if (a.bottom) {
                bottomTop_ = std::min(bottomTop_, a.design.top());
            } else {
                spans.emplace_back(a.design.top(), a.design.top() + a.design.height());
                lastBottom_ = std::max(lastBottom_, a.design.top() + a.design.height());
                lastTop_ = std::max(lastTop_, a.design.top());
            }
        }
        std::sort(spans.begin(), spans.end());
        for (const auto& [from, to] : spans) {
            if (!covered_.empty() && from <= covered_.back().second) {
                covered_.back().second = std::max(covered_.back().second, to);
            } else {
                covered_.emplace_back(from, to);
            }
        }
    }

    // The empty space of the column above y.
    int FreeAbove(int y) const {
        int used = 0;
        for (const auto& [from, to] : covered_) {
            used += std::max(0, std::min(to, y) - from);
        }
        return y - kColumnTop - used;
    }

    // How much of each gap goes at a height of kDesignHeight + dy.
    double Factor(int dy) const {
        const int over = lastBottom_ + kMinimumGap - (bottomTop_ + dy);
        const int free = FreeAbove(lastTop_);
        if (over <= 0 || free <= 0) {
            return 0.0;
        }
        return std::min(kMaximum, static_cast<double>(over) / free);
    }

    // The lowest height at which the gaps are enough.
    int MinimumHeight() const {
        const double squeezed = lastBottom_ - kMaximum * FreeAbove(lastTop_);
        return kDesignHeight - bottomTop_ + kMinimumGap + static_cast<int>(std::ceil(squeezed));
    }

  private:
    std::vector<std::pair<int, int>> covered_;
    int bottomTop_ = kDesignHeight;
    int lastBottom_ = 0;
    int lastTop_ = 0;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      bands_(std::make_unique<imaging::BandPool>(imaging::BandPool::DefaultHelpers())),
      pipeline_(bands_.get()) {
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::SetColorCorrections(Tcolorcorrectionsform* form) {
    colorcorrectionsform = form;
    if (form != nullptr) {
        form->LoadColorSettings = [this] { LoadColorSettings(); };
        form->SaveColorSettings = [this] { SaveColorSettings(); };
        form->MotionDetectorNeedsInit = [this] { MotionDetectorNeedsInit = true; };
    }
}

void TForm1::FormCreate() {
    setObjectName("Form1");
    // 2. Caption and title.
    setWindowTitle("Tarnlight");
    SetApplicationTitle("Tarnlight");
    resize(kDesignWidth, kDesignHeight);
    setMinimumWidth(600);  // the height is the column's (PlaceControls)
    QFont f = font();
    f.setPixelSize(15);
    setFont(f);

    // Controls, at their designed places.
    auto button = [this](const char* name, const char* text, const char* hint) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    auto check = [this](const char* name, const char* text, const char* hint) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(name);
        c->setToolTip(hint);
        return c;
    };
    camerascb = new QComboBox(this);
    camerascb->setObjectName("camerascb");
    camerascb->setToolTip("Select camera");
    resolutionscb = new QComboBox(this);
    resolutionscb->setObjectName("resolutionscb");
    resolutionscb->setToolTip("Select resolution");
    settingsbtn = button("settingsbtn", "Image settings", "Image color adjustment");
    grayscalecb = check("grayscalecb", "Grayscale", "Display image in grayscale");
    mirrorcb = check("mirrorcb", "Mirror", "Flip the image horizontally");
    sharpencb = check("sharpencb", "Sharpen", "Sharpen the image");
    Label1 = new QLabel("Zoom:", this);
    Label1->setObjectName("Label1");
    zoomnumlabel = new QLabel(this);
    zoomnumlabel->setObjectName("zoomnumlabel");
    zoomnumlabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    zoomtrack = new QSlider(Qt::Horizontal, this);
    zoomtrack->setObjectName("zoomtrack");
    zoomtrack->setRange(0, 20);
    zoomtrack->setPageStep(1);
    zoomtrack->setTickPosition(QSlider::NoTicks);
    motiondetectcb = check("motiondetectcb", "Motion detect", "Detect motion");
    highlightcb = check("highlightcb", "Highlight", "Highlight motion on the image");
    highlightcb->setChecked(true);
    highlightcb->setEnabled(false);
    snapshotbtn = button("snapshotbtn", "&Snapshot", "Save a snapshot (hotkey: spacebar)");
    multicb = check("multicb", "Multi",
                    "Take a snapshot every second until you  press the snapshot button a second "
                    "time");
    saveastypecb = new QComboBox(this);
    saveastypecb->setObjectName("saveastypecb");
    saveastypecb->addItems({"PNG", "JPG", "BMP"});
    saveastypecb->setCurrentIndex(0);
    saveastypecb->setToolTip("Save as type");
    copybtn = button("copybtn", "Copy (Ctrl-C)", "Copy image to the clipboard");
    recordbtn = button("recordbtn", "Record", "Record video");
    recordbtn->setToolTip(RecordButtonHint(false));
    folderbtn = button("folderbtn", "&Images folder", "Open saved screenshots folder");
    videosbtn = button("videosbtn", "&Videos folder", "Open savaed videos folder");
    Optionsbtn = button("Optionsbtn", "&Options", "Options for this program");
    helpbtn = button("helpbtn", "&Help", "Help on this software");
    aboutbtn = button("aboutbtn", "&About", "About this program");
    sb = new QStatusBar(this);
    sb->setObjectName("sb");
    sb->setSizeGripEnabled(false);
    // Panel 2 is made as wide as its longest text, " Recording. . . 00:00:00": at this
    // window's font size 100 pixels would cut off the recording clock.
    const int clockWidth = QFontMetrics(f).horizontalAdvance(" Recording. . . 00:00:00") + 12;
    const int panelWidths[3] = {150, 100, std::max(100, clockWidth)};
    for (int i = 0; i < 3; ++i) {
        sbPanels[i] = new QLabel(sb);
        sbPanels[i]->setFixedWidth(panelWidths[i]);
        sb->addWidget(sbPanels[i]);
    }
    // The sound's level beside the recording clock, while a recording takes sound.
    soundMeter_ = new QProgressBar(sb);
    soundMeter_->setObjectName("soundmeter");
    soundMeter_->setRange(0, 100);
    soundMeter_->setTextVisible(false);
    soundMeter_->setFixedSize(48, 10);
    soundMeter_->setToolTip("Sound level of the recording");
    soundMeter_->setVisible(false);
    sb->addWidget(soundMeter_);
    sbNotice = new TStatusNotice(sb);
    sbNotice->setObjectName("sbNotice");
    sb->addWidget(sbNotice, 1);

    // 3. The detector is made in step 12.
    // 4. Snapshot delay and its timers.
    snapshotdelay = 0;
    snapshotdelaytimer.setInterval(0);
    snapshotdelaytimer.setSingleShot(false);
    countdowntimer.setInterval(1000);
    // 5. The picture area.
    VideoPaintBox = new TVideoPaintBox(this);
    VideoPaintBox->lower();
    // 6.-7. Program folder, and the folder of the recordings' stream files: a private
    // one per user on persistent storage, not a shared temporary file that another user
    // could pre-create, and not the temporary folder, which a reboot empties.
    if (ProgramFolder().empty()) {
        SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    }
    const std::string temp = TempFolder();
    LegacyStreamFolder =
        PrivateStreamFolder(!temp.empty() && QFileInfo(Q(temp)).isDir() ? temp : ProgramFolder());
    StreamFolder = StreamStateFolder();
    if (StreamFolder.empty()) {
        StreamFolder = LegacyStreamFolder;  // no home folder at all
    }
    // 8.-9.
    recording = detection = detection_video = false;
    motionsensitivity = 32;
    detectmakesnapshot = detectmakevideo = motionbeep = false;
    smoothing = true;
    autoloadsettings = false;
    // 10. Setting the position runs the change handler, which starts without zoom.
    connect(zoomtrack, &QSlider::valueChanged, this, &TForm1::zoomtrackChange);
    zoomamt = 2.0f;
    zoomtrack->setValue(0);
    zoomtrackChange();
    // 11.-14.
    CreateMotionDetector();
    framect = 0;
    numseconds = 0;
    syncompression = 80;
    defframesize = 2;
    defframerate = 0;
    for (QTimer* t : {&Timer1, &flashtimer, &snapshottimer}) {
        t->setInterval(1000);
    }

    // 15. Placement: centred, then as stored.
    IniSettings1 = std::make_unique<settings::TIniSettings>();
    IniSettings1->SetCompanyName("KestrinSoftware");
    IniSettings1->SetProductName("kxcamera");
    PlaceControls();  // which also sets the minimum height the placement keeps to
    CenterFormOnScreen(this);
    IniSettings1->readwindowpos(this, "", false);
    // 16. Options.
    ReadSettings();
    // 17. Device changes.
    USB = std::make_unique<capture::TUsbClass>();
    USB->SetOnUsbChange([this](auto&&...) { DeviceChanged(); });
    // 18.-19.
    LoadingResolutions = SeekingCameras = false;
    RecreateVideoImage();
    // 20.-21.
    ImagesFolder = UserPicturesFolder();
    VideosFolder = UserVideosFolder();
    const std::string sound = JoinPath(ProgramFolder(), "snapshot2.wav");
    SnapshotSoundFile = QFileInfo::exists(Q(sound)) ? sound : std::string();
    // Leftover recordings are recovered once the window is on the screen (showEvent):
    // moving a long one may take a while.
    // 22.-23.
    // Only the processed picture is ever painted: fVideoBitmap holds the raw camera
    // picture between the start of a frame and the end of its pipeline (and after a
    // clipboard copy), and a repaint may come in between.
    VideoPaintBox->SetPicture(&lastbmp);
    VideoPaintBox->OnPainted = [this] { FramePainted(); };
    PlaceControls();
    savecaption = windowTitle();

    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&snapshottimer, &QTimer::timeout, this, &TForm1::snapshottimerTimer);
    connect(&snapshotdelaytimer, &QTimer::timeout, this, &TForm1::snapshotdelaytimerTimer);
    connect(&countdowntimer, &QTimer::timeout, this, &TForm1::countdowntimerTimer);
    connect(&flashtimer, &QTimer::timeout, this, &TForm1::flashtimerTimer);
    soundMeterTimer_.setInterval(100);
    connect(&soundMeterTimer_, &QTimer::timeout, this, &TForm1::ShowSoundLevel);
    // A second after the first smaller picture: by then the conversions, the ring and
    // the paint have given up their large buffers.
    memoryTimer_.setSingleShot(true);
    memoryTimer_.setInterval(1000);
    connect(&memoryTimer_, &QTimer::timeout, this, [] { ReturnFreedMemory(); });
    connect(recordbtn, &QPushButton::clicked, this, &TForm1::recordbtnClick);
    connect(camerascb, &QComboBox::activated, this, &TForm1::camerascbChange);
    connect(resolutionscb, &QComboBox::activated, this, &TForm1::resolutionscbChange);
    connect(settingsbtn, &QPushButton::clicked, this, &TForm1::settingsbtnClick);
    connect(motiondetectcb, &QCheckBox::clicked, this, &TForm1::motiondetectcbClick);
    connect(snapshotbtn, &QPushButton::clicked, this,
            [this] { snapshotbtnClick(SnapshotSender::Button); });
    connect(copybtn, &QPushButton::clicked, this, &TForm1::CopyToClipboard);
    connect(folderbtn, &QPushButton::clicked, this, &TForm1::folderbtnClick);
    connect(videosbtn, &QPushButton::clicked, this, &TForm1::videosbtnClick);
    connect(Optionsbtn, &QPushButton::clicked, this, &TForm1::OptionsbtnClick);
    connect(aboutbtn, &QPushButton::clicked, this, &TForm1::aboutbtnClick);
    kxHelpDialog1 = MakeHelpComponent(this);
    connect(helpbtn, &QPushButton::clicked, this, &TForm1::helpbtnClick);
    Timer1.start();
    SetUpCameraControls();

    // Keys reach the window before its controls.
    qApp->installEventFilter(this);
}

void TForm1::RecreateVideoImage() {
    if (VideoImage) {
        // The old front end is stopped now but freed only when control is back in the
        // event loop: its own event handler may be further up the stack.
        VideoImage->SetOnNewVideoFrame(nullptr);
        VideoImage->VideoStop();
        VideoImage->setParent(this);
        VideoImage.release()->deleteLater();
    }
    VideoImage = std::make_unique<capture::TVideoImage>();
    VideoImage->SetOnBeforeStreaming([this] { SetKeptCameraControls(false); });
    BindFrames(true);
}

bool TForm1::LetEventsThrough(const char* place) {
    if (closing_) {
        return false;
    }
    if (OnNestedLoop) {
        OnNestedLoop(place);
    }
    QCoreApplication::processEvents();
    return !closing_;
}

bool TForm1::Wait(const char* place, std::uint32_t ms) {
    if (closing_) {
        return false;
    }
    if (OnNestedLoop) {
        OnNestedLoop(place);
    }
    WaitWithMessages(ms, TickCount, [this] { return closing_; });
    return !closing_;
}

bool TForm1::DeferCameraRequest(CameraRequest request) {
    if (cameraDepth_ == 0) {
        return false;
    }
    // The strongest request wins: a device change reopens the camera and reloads the
    // resolutions, a camera change reloads the resolutions.
    pendingCamera_ = std::max(pendingCamera_, request);
    return true;
}

void TForm1::HandlerReturned() {
    const bool closeDue = closeRequested_ && handlerDepth_ == 0;
    const bool cameraDue = pendingCamera_ != CameraRequest::None && cameraDepth_ == 0;
    if ((closeDue || cameraDue) && !deferredPosted_ && !destroyed_) {
        deferredPosted_ = true;
        QTimer::singleShot(0, this, [this] {
            deferredPosted_ = false;
            RunDeferred();
        });
    }
}

void TForm1::RunDeferred() {
    if (destroyed_) {
        return;
    }
    if (closeRequested_) {
        if (handlerDepth_ == 0) {
            close();
        }
        return;  // otherwise again when the handler in progress returns
    }
    if (cameraDepth_ > 0) {
        return;
    }
    switch (std::exchange(pendingCamera_, CameraRequest::None)) {
        case CameraRequest::Device:
            DeviceChanged();
            break;
        case CameraRequest::Camera:
            camerascbChange();
            break;
        case CameraRequest::Resolution:
            resolutionscbChange();
            break;
        case CameraRequest::None:
            break;
    }
}

void TForm1::BindFrames(bool bound) {
    if (!VideoImage) {
        return;
    }
    if (bound) {
        VideoImage->SetOnNewVideoFrame([this](auto&&...) { NewFrame(); });
    } else {
        VideoImage->SetOnNewVideoFrame(nullptr);
    }
}

void TForm1::ReadSettings() {
    auto& ini = *IniSettings1;
    // Indexes outside the lists can only come from a hand-edited file; they fall back to
    // the defaults so that every later step sees a defined choice.
    const int saveAs = ini.readinteger("SAVEASTYPE", 0, kSettings);
    saveastypecb->setCurrentIndex(saveAs >= 0 && saveAs <= 2 ? saveAs : 0);
    autoloadsettings = ini.readbool("AutoLoadSettings", false, kSettings);
    motionsensitivity = std::clamp(ini.readinteger("MotionSensitivity", 32, kSettings), 1, 255);
    if (MotionDetector) {
        MotionDetector->setSensivity(motionsensitivity);
    }
    detectmakesnapshot = ini.readbool("DetectMakeSnapshot", false, kSettings);
    detectmakevideo = ini.readbool("DetectMakeVideo", false, kSettings);
    // Without the key (a first start) the ffmpeg on the PATH is taken, so that the first
    // recording is an MP4; a key that is there, even empty, is the user's choice.
    if (ini.ReadSectionKeys(kSettings).contains("FFMpegLocation", Qt::CaseInsensitive)) {
        ffmpeg = ini.readstring("FFMpegLocation", "", kSettings).toStdString();
    } else {
        ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    }
    outputbitrate = ini.readinteger("OutputBitrate", -1, kSettings);
    motionbeep = ini.readbool("MotionBeep", false, kSettings);
    smoothing = ini.readbool("Smoothing", true, kSettings);
    snapshotsound = ini.readbool("SnapshotSound", true, kSettings);
    recordsound = ini.readbool("RecordSound", true, kSettings);
    // Without the key the camera's own microphone is taken, when it has one.
    soundSourceKept = ini.ReadSectionKeys(kSettings).contains("SoundSource", Qt::CaseInsensitive);
    soundsource = soundSourceKept ? ini.readstring("SoundSource", "", kSettings) : QString();
    outputframesize = ini.readinteger("OutputFrameSize", defframesize, kSettings);
    if (outputframesize < 0 || outputframesize > 7) {
        outputframesize = defframesize;
    }
    outputframerate = ini.readinteger("OutputFrameRate", defframerate, kSettings);
    if (outputframerate < 0 || outputframerate > 7) {
        outputframerate = defframerate;
    }
    ReadKeptChoices();
}

void TForm1::WriteSettings() {
    auto& ini = *IniSettings1;
    ini.writewindowpos(this, "");
    ini.writeinteger("SAVEASTYPE", saveastypecb->currentIndex(), kSettings);
    ini.writebool("AutoLoadSettings", autoloadsettings, kSettings);
    ini.writestring("FFMpegLocation", Q(ffmpeg), kSettings);
    ini.writeinteger("OutputBitrate", outputbitrate, kSettings);
    ini.writeinteger("MotionSensitivity", motionsensitivity, kSettings);
    ini.writebool("DetectMakeSnapshot", detectmakesnapshot, kSettings);
    ini.writebool("DetectMakeVideo", detectmakevideo, kSettings);
    ini.writebool("MotionBeep", motionbeep, kSettings);
    ini.writebool("Smoothing", smoothing, kSettings);
    ini.writebool("SnapshotSound", snapshotsound, kSettings);
    ini.writebool("RecordSound", recordsound, kSettings);
    if (soundSourceKept) {
        ini.writestring("SoundSource", soundsource, kSettings);
    }
    ini.writeinteger("OutputFrameSize", outputframesize, kSettings);
    ini.writeinteger("OutputFrameRate", outputframerate, kSettings);
    WriteKeptChoices();
}

namespace {

struct ColorKey {
    const char* key;
    int Tcolorcorrectionsform::*setting;
    QSlider* Tcolorcorrectionsform::*track;
};

const ColorKey kColorKeys[] = {
    {"Brightness", &Tcolorcorrectionsform::brightnessSetting, &Tcolorcorrectionsform::brighttrack},
    {"Contrast", &Tcolorcorrectionsform::contrastSetting, &Tcolorcorrectionsform::conttrack},
    {"Red", &Tcolorcorrectionsform::redSetting, &Tcolorcorrectionsform::redtrack},
    {"Green", &Tcolorcorrectionsform::greenSetting, &Tcolorcorrectionsform::greentrack},
    {"Blue", &Tcolorcorrectionsform::blueSetting, &Tcolorcorrectionsform::bluetrack},
    {"Hue", &Tcolorcorrectionsform::huesetting, &Tcolorcorrectionsform::huetrack},
    {"Saturation", &Tcolorcorrectionsform::satsetting, &Tcolorcorrectionsform::sattrack},
    {"Luminance", &Tcolorcorrectionsform::lumsetting, &Tcolorcorrectionsform::lumtrack},
};

}  // namespace

void TForm1::LoadColorSettings() {
    if (!colorcorrectionsform) {
        return;
    }
    Tcolorcorrectionsform& form = *colorcorrectionsform;
    for (const ColorKey& k : kColorKeys) {
        const int value = IniSettings1->readinteger(k.key, -10000, kSettings);
        if (value != -10000) {
            form.*k.setting = value;
        }
        (form.*k.track)->setValue(form.*k.setting);
    }
}

void TForm1::SaveColorSettings() {
    if (!colorcorrectionsform) {
        return;
    }
    for (const ColorKey& k : kColorKeys) {
        IniSettings1->writeinteger(k.key, (*colorcorrectionsform).*k.setting, kSettings);
    }
}

void TForm1::SetPanel(int index, const QString& text) {
    if (sbPanels[index]->text() != text) {
        sbPanels[index]->setText(text);
    }
}

// ---- Window events ----------------------------------------------------------------------

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
}

void TForm1::PlaceControls() {
    const int dx = width() - kDesignWidth;
    const int dy = height() - kDesignHeight;
    // The two lists show their chosen entry whole ("Simulated Camera", "3840*2160 (MJPG)"):
    // as wide as their longest entry needs, the room taken from the picture, 120 pixels at
    // most.
    const auto needed = [](const QComboBox* list) {
        int longest = 0;
        for (int i = 0; i < list->count(); ++i) {
            longest = std::max(longest, list->fontMetrics().horizontalAdvance(list->itemText(i)));
        }
        if (longest == 0) {
            return 0;
        }
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.rect = QRect(0, 0, 161, 28);
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        return longest + 161 - field.width();
    };
    const int wider = std::clamp(std::max(needed(camerascb), needed(resolutionscb)) - 161, 0, 120);
    const std::vector<Anchored> anchored = {
        {camerascb, {909 - wider, 16, 161 + wider, 28}, false},
        {resolutionscb, {909 - wider, 50, 161 + wider, 28}, false},
        {settingsbtn, {909, 95, 161, 25}, false},
        {grayscalecb, {918, 138, 152, 21}, false},
        {mirrorcb, {918, 160, 152, 19}, false},
        {sharpencb, {918, 180, 152, 21}, false},
        {Label1, {918, 215, 43, 20}, false},
        {zoomnumlabel, {970, 215, 100, 20}, false},
        {zoomtrack, {918, 236, 152, 24}, false},
        {motiondetectcb, {918, 286, 152, 22}, false},
        {highlightcb, {970, 308, 100, 20}, false},
        {snapshotbtn, {909, 349, 161, 25}, false},
        {multicb, {909, 379, 97, 17}, false},
        {saveastypecb, {1008, 375, 62, 28}, false},
        {copybtn, {909, 416, 161, 25}, false},
        {recordbtn, {909, 459, 161, 25}, false},
        {folderbtn, {909, 514, 161, 25}, false},
        {videosbtn, {909, 545, 161, 25}, false},
        {Optionsbtn, {909, 585, 161, 25}, false},
        {helpbtn, {909, 668, 161, 25}, true},
        {aboutbtn, {909, 699, 161, 25}, true},
    };
    const ColumnSqueeze squeeze(anchored);
    if (minimumHeight() != squeeze.MinimumHeight()) {
        setMinimumHeight(squeeze.MinimumHeight());
    }
    const double k = squeeze.Factor(dy);
    for (const Anchored& a : anchored) {
        const int up =
            a.bottom ? -dy : static_cast<int>(std::lround(k * squeeze.FreeAbove(a.design.top())));
        a.widget->setGeometry(a.design.translated(dx, -up));
    }
    VideoPaintBox->setGeometry(8, 8, 891 + dx - wider, 716 + dy);
    sb->setGeometry(0, height() - 25, width(), 25);
    VideoPaintBox->update();
}

void TForm1::customEvent(QEvent* event) {
    if (!RunPostedCall(event)) {
        QWidget::customEvent(event);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        // The first activation lists the cameras, then the show step opens one.
        FormActivate();
        QTimer::singleShot(0, this, [this] { FormShow(); });
        RecoverLeftoverRecordings();
    }
}

void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
    QWidget::changeEvent(event);
}

void TForm1::FormActivate() {
    SeekCameras();
}

void TForm1::FormShow() {
    if (closing_) {
        return;
    }
    if (resolutionscb->count() == 0) {
        SelectKeptCamera();
        OpenCamera();
    }
    if (autoloadsettings) {
        LoadColorSettings();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (handlerDepth_ > 0) {
        // A handler of this window is waiting further up the stack. Its wait returns at
        // once now, it does nothing more, and the window closes when it has returned.
        closing_ = true;
        closeRequested_ = true;
        event->ignore();
        return;
    }
    FormDestroy();
    event->accept();
}

void TForm1::FormDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    closing_ = true;
    // 1. A running recording is finished first, and so is every one still draining or
    // converting: closing the window loses no recorded frame.
    if (recording) {
        StopRecording();
    }
    // A conversion that advances is waited for as long as a logout grants (systemd
    // kills what is left after 90 s). One that does not end (a hung ffmpeg, or another
    // program chosen as "ffmpeg") would keep the window from ever closing: when it has
    // reported no progress for a while, or the time is up, it is ended, and its stream
    // stays in the private folder for the next start to convert.
    const std::uint32_t closeStart = TickCount();
    while (!recordings_.empty() || backgroundJobs_ > 0) {
        EndConversions(TickCount() - closeStart >=
                       static_cast<std::uint32_t>(ffmpegCloseTimeoutMs));
        WaitWithMessages(50);
    }
    qApp->removeEventFilter(this);
    for (QTimer* t : {&Timer1, &flashtimer, &snapshottimer, &snapshotdelaytimer, &countdowntimer,
                      &soundMeterTimer_}) {
        t->stop();
    }
    if (VideoImage && VideoImage->VideoRunning()) {
        BindFrames(false);
        VideoImage->VideoStop();
        WaitWithMessages(100);
    }
    pipeline_.Clear();
    CloseCameraControls();
    try {
        WriteSettings();
    } catch (const Error& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    }
    VideoPaintBox->SetPicture(nullptr);
    VideoImage.reset();
    USB.reset();
    MotionDetector.reset();
    StopSounds();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    SeeEventInFilter(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool ours = widget != nullptr && widget->window() == this;
    if (ours && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
            QGuiApplication::mouseButtons() == Qt::NoButton) {
            snapshotbtnClick(SnapshotSender::Key);
            return true;
        }
        if (key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier) {
            CopyToClipboard();
            return true;
        }
        // Starts and stops a recording as the Record button does, wherever the focus is;
        // a key held down does not start and stop it over and over.
        if (key->key() == Qt::Key_R && key->modifiers() == Qt::ControlModifier) {
            if (!key->isAutoRepeat()) {
                recordbtnClick();
            }
            return true;
        }
        if (key->key() == Qt::Key_Escape && snapshotdelaytimer.isActive()) {
            CancelCountdown();
            return true;
        }
    }
    if (ours && event->type() == QEvent::Wheel) {
        event->accept();
        return true;  // the wheel changes nothing anywhere over the window
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::folderbtnClick() {
    OpenFolder(this, Q(ImagesFolder));
}

void TForm1::videosbtnClick() {
    OpenFolder(this, Q(VideosFolder));
}

void TForm1::settingsbtnClick() {
    if (!colorcorrectionsform) {
        return;
    }
    Tcolorcorrectionsform* form = colorcorrectionsform;
    // Beside the window's right edge, a third of the way down; then inside the free area
    // of the window's screen (without its panels), shortened if the screen is lower than
    // the dialog: on a small desktop, or a large one at 200 %, its last sliders and its
    // buttons were below the screen.
    form->winId();  // its frame, where the window system tells it before showing
    int left = x() + width();
    int top = y() + height() / 3;
    const QScreen* screen =
        this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        const QSize frame = form->frameGeometry().size() - form->size();
        if (form->height() + frame.height() > area.height()) {
            form->resize(form->width(),
                         std::max(form->minimumHeight(), area.height() - frame.height()));
        }
        const int frameWidth = form->width() + frame.width();
        const int frameHeight = form->height() + frame.height();
        left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - frameWidth));
        top = std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - frameHeight));
    }
    form->move(left, top);
    form->show();
    form->raise();
    form->activateWindow();
}

void TForm1::aboutbtnClick() {
    HandlerScope scope(this, false);
    ShowAboutBox(this, "Tarnlight");
}

// ---- Options --------------------------------------------------------------------------------

void TForm1::OptionsbtnClick() {
    if (closing_) {
        return;
    }
    HandlerScope scope(this, false);
    Toptionsform dialog(this);
    dialog.Edit1->setText(Q(ffmpeg));
    const int bitrate = dialog.bitratecombo->findText(QString::number(outputbitrate));
    if (bitrate >= 0) {
        dialog.bitratecombo->setCurrentIndex(bitrate);
    }
    dialog.detectsnapshotcb->setChecked(detectmakesnapshot);
    dialog.detectvideocb->setChecked(detectmakevideo);
    dialog.beepcb->setChecked(motionbeep);
    dialog.smoothingcb->setChecked(smoothing);
    dialog.autoloadcb->setChecked(autoloadsettings);
    dialog.snapshotsoundcb->setChecked(snapshotsound);
    dialog.recordsoundcb->setChecked(recordsound);
    dialog.SetSoundServer(SoundServer,
                          [this](const std::vector<audio::SourceInfo>* sources, int& current) {
                              std::vector<Toptionsform::SoundEntry> entries;
                              for (const SoundChoice& c : SoundChoices(sources, current)) {
                                  entries.push_back({c.text, c.source});
                              }
                              return entries;
                          });
    dialog.sensitivitytrack->setValue(256 - motionsensitivity);
    dialog.framesizecombo->setCurrentIndex(outputframesize);
    dialog.frameratecombo->setCurrentIndex(outputframerate);
    dialog.snaptimerse->setValue(snapshotdelay);
    dialog.OnCameraControls = [this] { ShowCameraControls(); };
    // Centred on the screen, not over this window: a dialog that was moved is not
    // placed again when it is shown. Its window is made first so that its frame, where
    // the window system tells it before showing, counts in its size.
    dialog.winId();
    CenterFormOnScreen(&dialog);
    if (OnNestedLoop) {
        OnNestedLoop("OptionsbtnClick");
    }
    // What was accepted is kept even when the window was asked to close meanwhile: the
    // close waits for this handler and then stores it.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const std::string ffmpegBefore = ffmpeg;
    ffmpeg = dialog.Edit1->text().trimmed().toStdString();
    bool ok = false;
    const int rate = dialog.bitratecombo->currentText().toInt(&ok);
    outputbitrate = ok ? rate : -1;
    detectmakesnapshot = dialog.detectsnapshotcb->isChecked();
    detectmakevideo = dialog.detectvideocb->isChecked();
    motionbeep = dialog.beepcb->isChecked();
    motionsensitivity = 256 - dialog.sensitivitytrack->value();
    if (MotionDetector) {
        MotionDetector->setSensivity(motionsensitivity);
    }
    smoothing = dialog.smoothingcb->isChecked();
    outputframesize = dialog.framesizecombo->currentIndex();
    outputframerate = dialog.frameratecombo->currentIndex();
    autoloadsettings = dialog.autoloadcb->isChecked();
    snapshotsound = dialog.snapshotsoundcb->isChecked();
    recordsound = dialog.recordsoundcb->isChecked();
    if (dialog.microphonecombo->currentIndex() >= 0) {
        const QString chosen = dialog.microphonecombo->currentData().toString();
        // The entry the dialog started on, untouched, keeps a missing key missing: the
        // camera's microphone then follows the camera.
        if (soundSourceKept || dialog.MicrophoneChosen()) {
            soundsource = chosen;
            soundSourceKept = true;
        }
    }
    snapshotdelay = dialog.snaptimerse->value();
    // The dialog's Ok takes no location that names no file; one gone since keeps the one
    // before, rather than switching MP4 off.
    if (!ffmpeg.empty() && !QFileInfo(Q(ffmpeg)).isFile()) {
        if (!closing_) {
            ShowMessageBox("File not found", Q(ffmpeg));
        }
        ffmpeg = ffmpegBefore;
    }
    // Written now, as at the window's close, so that a crash or a power cut later does
    // not take the accepted options with it. A close that came in during the message
    // above writes them again anyway.
    try {
        WriteSettings();
    } catch (const Error& e) {
        if (!closing_) {
            ShowMessageBox(QString::fromUtf8(e.what()));
        }
    }
}

// ---- Cameras ---------------------------------------------------------------------------------

void TForm1::SeekCameras(bool atStart) {
    if (closing_ || CamerasListed || !VideoImage) {
        return;
    }
    HandlerScope scope(this, false);
    CamerasListed = true;
    camerascb->clear();
    resolutionscb->clear();
    resolutionPositions.clear();
    SetPanel(0, " Seeking cameras");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SeekingCameras = true;
    struct CleanUp {
        TForm1* w;
        ~CleanUp() {
            w->SeekingCameras = false;
            w->SetPanel(0, {});
            w->SetPanel(1, {});
            QApplication::restoreOverrideCursor();
            if (w->camerascb->count() == 0) {
                w->SetPanel(0, " No cameras found");
            }
            w->ShowWholeListTexts();
        }
    } cleanUp{this};
    QStringList devices;
    VideoImage->GetListOfDevices(devices);
    std::vector<std::string> names;
    for (const QString& d : devices) {
        names.push_back(d.toStdString());
    }
    if (names.empty()) {
        std::vector<std::string> denied;
        for (const QString& node : VideoImage->DeniedDevices()) {
            denied.push_back(node.toStdString());
        }
        if (atStart) {
            const NoCameraMessage m = NoCameraText(denied, true);
            ShowMessageBox(Q(m.text), Q(m.detail));
            QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
        }
        return;  // the clean-up says " No cameras found"
    }
    for (const std::string& name : FilterCameraNames(names)) {
        camerascb->addItem(Q(name));
    }
    const QSignalBlocker block(camerascb);
    camerascb->setCurrentIndex(camerascb->count() > 0 ? 0 : -1);
    PlaceControls();
}

void TForm1::OpenCamera() {
    if (closing_ || camerascb->count() == 0 || !VideoImage) {
        return;
    }
    HandlerScope scope(this, true);
    BindFrames(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetPanel(0, " Opening camera");
    VideoImage->VideoStart(camerascb->currentText());
    SetPanel(0, {});
    SetPanel(1, {});
    QApplication::restoreOverrideCursor();

    LoadingResolutions = true;
    SetPanel(0, " Loading resolutions");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int preferred = -1;
    {
        QStringList sizes;
        VideoImage->GetListOfSupportedVideoSizes(sizes);
        std::vector<std::string> formats;
        for (const QString& s : sizes) {
            formats.push_back(s.toStdString());
        }
        // A camera that cannot list its formats keeps the previous list.
        if (!formats.empty()) {
            const std::vector<ResolutionEntry> entries = FilterResolutions(formats);
            const QSignalBlocker block(resolutionscb);
            resolutionscb->clear();
            resolutionPositions.clear();
            for (const ResolutionEntry& e : entries) {
                resolutionscb->addItem(Q(e.text));
                resolutionPositions.push_back(e.position);
            }
            PlaceControls();
            if (!entries.empty()) {
                resolutionscb->setCurrentIndex(0);
                preferred = PreferredResolution(entries);
                // The kept camera: the resolution kept with it, when it still offers it.
                const int kept = resolutionscb->findText(keptResolution);
                if (!keptResolution.isEmpty() && kept >= 0 && KeptCameraOpen()) {
                    preferred = kept;
                }
                // Reopened after a device change: the resolution that was in use.
                if (camerascb->currentText() == wantedCamera_ && !wantedResolution_.isEmpty() &&
                    resolutionscb->findText(wantedResolution_) >= 0) {
                    preferred = resolutionscb->findText(wantedResolution_);
                }
                if (preferred >= 0) {
                    resolutionscb->setCurrentIndex(preferred);
                }
            }
        }
    }
    LoadingResolutions = false;
    SetPanel(0, {});
    SetPanel(1, {});
    BindFrames(true);
    QApplication::restoreOverrideCursor();
    if (wantedCamera_.isEmpty()) {
        wantedCamera_ = camerascb->currentText();  // the first camera opened
    }
    if (preferred >= 0 && LetEventsThrough("OpenCamera")) {
        SetResolution();
        if (camerascb->currentText() == wantedCamera_ && wantedResolution_.isEmpty()) {
            wantedResolution_ = resolutionscb->currentText();
        }
    } else {
        ApplyKeptCameraControls();  // SetResolution does it after the stream restarts
    }
    KeepCameraChoice(false);
    ShowWholeListTexts();
}

QStringList TForm1::CurrentCameraNames() {
    QStringList devices;
    if (VideoImage) {
        VideoImage->GetListOfDevices(devices);
    }
    std::vector<std::string> names;
    for (const QString& d : devices) {
        names.push_back(d.toStdString());
    }
    QStringList filtered;
    for (const std::string& name : FilterCameraNames(names)) {
        filtered << Q(name);
    }
    return filtered;
}

bool TForm1::CameraStreaming() const {
    return VideoImage && VideoImage->VideoRunning() && !VideoImage->StreamEnded();
}

void TForm1::camerascbChange() {
    if (closing_ || SeekingCameras || camerascb->count() == 0 ||
        DeferCameraRequest(CameraRequest::Camera)) {
        return;
    }
    HandlerScope scope(this, true);
    // Every picture of a recording has one size: a new camera ends it.
    if (recording) {
        StopRecording();
    }
    wantedCamera_ = camerascb->currentText();
    wantedResolution_.clear();
    detection = detection_video = false;
    MotionDetector.reset();
    if (VideoImage) {
        VideoImage->VideoStop();
    }
    if (!Wait("camerascbChange", 500)) {
        return;
    }
    VideoPaintBox->update();
    OpenCamera();
    if (closing_) {
        return;
    }
    KeepCameraChoice(true);
    zoomtrack->setValue(0);
    CreateMotionDetector();
}

void TForm1::resolutionscbChange() {
    if (closing_ || LoadingResolutions || resolutionscb->count() == 0 ||
        DeferCameraRequest(CameraRequest::Resolution)) {
        return;
    }
    HandlerScope scope(this, true);
    SetResolution();
    wantedResolution_ = resolutionscb->currentText();
    KeepCameraChoice(true);
    ShowWholeListTexts();
}

void TForm1::SetResolution() {
    if (!VideoImage) {
        return;
    }
    if (recording) {
        StopRecording();
    }
    detection = detection_video = false;
    MotionDetector.reset();
    SetPanel(0, " Setting resolution");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int index = resolutionscb->currentIndex();
    if (index >= 0 && index < static_cast<int>(resolutionPositions.size())) {
        VideoImage->SetResolutionByIndex(resolutionPositions[static_cast<std::size_t>(index)]);
        VideoPaintBox->update();
    }
    SetPanel(0, {});
    SetPanel(1, {});
    CreateMotionDetector();
    QApplication::restoreOverrideCursor();
    ApplyKeptCameraControls();
}

void TForm1::DeviceChanged() {
    if (closing_ || DeferCameraRequest(CameraRequest::Device)) {
        return;
    }
    HandlerScope scope(this, true);
    // Any USB device raises this. The system gets a second to make or remove the device
    // nodes while the picture goes on; when the open camera still streams and the set of
    // cameras is the same (a memory stick, a mouse), nothing else happens.
    const QStringList before = [this] {
        QStringList listed;
        for (int i = 0; i < camerascb->count(); ++i) {
            listed << camerascb->itemText(i);
        }
        return listed;
    }();
    if (!Wait("DeviceChanged", 1000)) {
        return;
    }
    const QStringList now = CurrentCameraNames();
    if (CameraStreaming() && now == before) {
        return;
    }
    // The camera of a recording is gone: the recording ends with what it has. When the
    // camera is still there it is reopened at the same resolution, and the recording
    // goes on (a picture of another size would end it).
    const bool wantedThere = now.contains(wantedCamera_);
    if (recording && (!CameraStreaming() || !wantedThere)) {
        StopRecording();
    }
    RecreateVideoImage();
    if (lastbmp.Width() > 0) {
        lastbmp.SetSize(0, lastbmp.Height());
    }
    CamerasListed = false;
    VideoPaintBox->update();
    SeekCameras(false);
    if (wantedThere) {
        const QSignalBlocker block(camerascb);
        camerascb->setCurrentIndex(camerascb->findText(wantedCamera_));
    }
    if (LetEventsThrough("DeviceChanged")) {
        OpenCamera();
    }
}

}  // namespace tl::camera
