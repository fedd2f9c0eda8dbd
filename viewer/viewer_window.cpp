#include "viewer/viewer_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionSlider>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>

#include "common/error.h"
#include "common/image_files.h"
#include "common/paths.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"
#include "common/qt/posted_call.h"
#include "common/qt/qimage_adapter.h"
#include "common/sound.h"
#include "viewer/frame_scan.h"

namespace tl::viewer {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

bool FileExists(const std::string& name) {
    return !name.empty() && QFileInfo(Q(name)).isFile();
}

// A name that is no file: a folder is called one, anything else "File not found".
void ReportNotAFile(const QString& name) {
    ShowMessageBox(QFileInfo(name).isDir() ? QStringLiteral("This is a folder, not a file")
                                           : QStringLiteral("File not found"),
                   name);
}

// Every handler that reads the file catches whatever the reading throws: an exception
// that left a Qt slot would end the program. The core's own errors carry their text;
// anything else (memory running out on a hostile file) is said plainly.
void ReportReadFailure(const std::exception& e, const std::string& file) {
    if (dynamic_cast<const Error*>(&e) != nullptr) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        ShowMessageBox(QStringLiteral("Not enough memory to read the file"), Q(file));
    } else {
        ShowMessageBox(QStringLiteral("Cannot read the file"), Q(file));
    }
}

// The window's designed client size; controls keep their distances to the edges they are
// anchored to.
constexpr int kDesignWidth = 1070;
constexpr int kDesignHeight = 778;
// The least room between two controls side by side.
constexpr int kControlGap = 8;

}  // namespace

// ---- Picture area ---------------------------------------------------------------------------

TPictureArea::TPictureArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPictureArea::ShowPicture(const Bitmap* picture) {
    picture_ = picture;
    cleared_ = false;
    update();
}

void TPictureArea::Clear() {
    cleared_ = true;
    update();
}

void TPictureArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), cleared_ ? QColor(Qt::black) : palette().color(QPalette::Window));
    if (cleared_ || picture_ == nullptr || picture_->Width() <= 0) {
        return;
    }
    const QImage wrapped = WrapAsQImage(picture_->View());
    DrawScaled(&painter, rect(), &wrapped, picture_->Width(), picture_->Height());
}

void TPictureArea::mouseDoubleClickEvent(QMouseEvent*) {
    if (OnDblClick) {
        OnDblClick();
    }
}

// ---- Seek bar -------------------------------------------------------------------------------

TMyTrackBar::TMyTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
    setRange(0, 10);
    setValue(0);
}

QRect TMyTrackBar::HandleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

QRect TMyTrackBar::ThumbRect() const {
    // The style draws a thin handle; the bar's thumb is kThumbLength pixels long across
    // the bar, centred on it, so that it takes presses over the bar's whole height.
    const QRect handle = HandleRect();
    const QRect thumb(handle.left(), height() / 2 - kThumbLength / 2, handle.width(), kThumbLength);
    return thumb.intersected(rect());
}

QRect TMyTrackBar::ChannelRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

void TMyTrackBar::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    pressing_ = true;
    if (OnMouseDown) {
        OnMouseDown(event->button(), event->modifiers(), at.x(), at.y());
    }
    // A press on the thumb drags it as usual; a press on the channel has been turned into
    // a jump by the window's handler, so the slider must not page as well.
    if (ThumbRect().contains(at)) {
        if (HandleRect().contains(at)) {
            QSlider::mousePressEvent(event);
        } else {
            // Above or below the style's handle, within the thumb: the slider drags only
            // from its handle, so the press is passed on at the handle's height. A drag
            // follows the pointer's horizontal position alone.
            const QPointF onHandle(event->position().x(), HandleRect().center().y());
            QMouseEvent moved(event->type(), onHandle, mapToGlobal(onHandle), event->button(),
                              event->buttons(), event->modifiers(), event->pointingDevice());
            QSlider::mousePressEvent(&moved);
            event->setAccepted(moved.isAccepted());
        }
    } else {
        event->accept();
    }
    pressing_ = false;
    if (pendingRelease_) {
        const std::unique_ptr<QMouseEvent> release = std::move(pendingRelease_);
        Release(release.get());
    }
}

void TMyTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (pressing_) {
        pendingRelease_.reset(event->clone());
        event->accept();
        return;
    }
    Release(event);
}

void TMyTrackBar::Release(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (OnMouseUp) {
        const QPoint at = event->position().toPoint();
        OnMouseUp(event->button(), event->modifiers(), at.x(), at.y());
    }
}

// ---- Window ---------------------------------------------------------------------------------

TForm1::TForm1(const QStringList& arguments, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("MJPEG Viewer"));
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(800, 400);
    setAcceptDrops(true);

    image = new TPictureArea(this);
    image->OnDblClick = [this] { imageDblClick(); };
    auto button = [this](const char* caption, const char* hint) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setToolTip(QString::fromUtf8(hint));
        return b;
    };
    openbtn = button("&Open", "Open an MJPEG video file");
    copybtn = button("&Copy", "Copy image to clipboard");
    screenshotbtn = button("&Screenshot", "Save a screenshot (Ctrl-S)");
    saveastypecb = new QComboBox(this);
    saveastypecb->addItems({"PNG", "JPG", "BMP"});
    saveastypecb->setCurrentIndex(0);
    saveastypecb->setToolTip(QStringLiteral("Save as type"));
    folderbtn = button("&Images folder", "Open saved screenshots folder");
    Label1 = new QLabel(QStringLiteral("Speed:"), this);
    speedcb = new QComboBox(this);
    speedcb->addItems({"1 fps", "5 fps", "10 fps", "15 fps", "20 fps", "25 fps", "30 fps", "40 fps",
                       "50 fps", "60 fps", "Unlimited"});
    aboutbtn = button("?", "About this program");
    stepbackbtn = button("<", "Step backwards one frame");
    playbtn = button(">", "Play");
    stopbtn = button("||", "Stop");
    stepbtn = button(">", "Step forwards one frame");
    for (QPushButton* transport : {stepbackbtn, playbtn, stopbtn, stepbtn}) {
        transport->setFlat(true);
    }
    sb = new QStatusBar(this);
    sb->setSizeGripEnabled(false);

    connect(openbtn, &QPushButton::clicked, this, &TForm1::openbtnClick);
    connect(copybtn, &QPushButton::clicked, this, &TForm1::CopyFrameToClipboard);
    connect(screenshotbtn, &QPushButton::clicked, this, &TForm1::screenshotbtnClick);
    connect(folderbtn, &QPushButton::clicked, this, &TForm1::folderbtnClick);
    connect(speedcb, &QComboBox::activated, this, &TForm1::speedcbChange);
    connect(aboutbtn, &QPushButton::clicked, this, &TForm1::aboutbtnClick);
    connect(stepbackbtn, &QPushButton::clicked, this, &TForm1::stepbackbtnClick);
    connect(playbtn, &QPushButton::clicked, this, &TForm1::playbtnClick);
    connect(stopbtn, &QPushButton::clicked, this, &TForm1::stopbtnClick);
    connect(stepbtn, &QPushButton::clicked, this, &TForm1::stepbtnClick);

    // FormCreate.
    stoprequest = false;
    playing = false;
    CurrentFrame = 0;
    FramesInFile = 0;
    currentfile.clear();
    speed = 25;
    const std::string sound = JoinPath(ProgramFolder(), "snapshot2.wav");
    soundfile = FileExists(sound) ? sound : std::string();
    speedcb->setCurrentIndex(5);

    SeekBar = new TMyTrackBar(this);
    SeekBar->setGeometry(24, 670, 1033, 45);
    SeekBar->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        TrackBarMouseDown(b, m, x, y);
    };
    SeekBar->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        TrackBarMouseUp(b, m, x, y);
    };

    try {
        decoder_ = std::make_unique<FrameDecoder>();
    } catch (const Error&) {
        ShowMessageBox(QStringLiteral("System file libturbojpeg.so.0 is required"));
        std::exit(EXIT_FAILURE);
    }

    imagesfolder = UserPicturesFolder();
    delayedoperation = 0;
    opdelaytimer.setInterval(500);
    opdelaytimer.setSingleShot(false);
    tracktimer.setInterval(10);
    Timer1.setInterval(10);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&opdelaytimer, &QTimer::timeout, this, &TForm1::opdelaytimerTimer);
    connect(&tracktimer, &QTimer::timeout, this, &TForm1::tracktimerTimer);
    pausetimer_.setSingleShot(true);
    connect(&pausetimer_, &QTimer::timeout, this, &TForm1::PauseEnded);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);

    if (!arguments.isEmpty()) {
        currentfile = arguments.first().toStdString();
        if (!FileExists(currentfile)) {
            ReportNotAFile(arguments.first());
            currentfile.clear();
        }
    }
    Timer1.start();

    PlaceControls();
    // Keys reach the window before its controls.
    qApp->installEventFilter(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    pausetimer_.stop();
    walker_.reset();
}

void TForm1::PlaceControls() {
    const int w = width();
    const int h = height();
    const int bottom = h - kDesignHeight;  // shift of everything anchored to the bottom
    image->setGeometry(0, 0, w, 664 + bottom);
    SeekBar->setGeometry(24, 670 + bottom, w - 37, 45);
    const int row = 724 + bottom;
    openbtn->setGeometry(24, row, 88, 28);
    copybtn->setGeometry(120, row, 88, 28);
    screenshotbtn->setGeometry(216, row, 100, 28);
    saveastypecb->setGeometry(324, row, 70, 28);
    folderbtn->setGeometry(402, row, 120, 28);
    Label1->setGeometry(540, row, 50, 28);
    speedcb->setGeometry(594, row, 100, 28);
    // The transport buttons sit on the bottom row between the speed list and the about
    // button where the window is wide enough for them; in a narrower window they move to
    // the right end of the seek bar's row, and the seek bar gives them room, so that no
    // control ever lies over another.
    constexpr int kTransportWidth = 4 * 40 + 3 * 4;
    int x = w - 270;
    int transportRow = row;
    if (x < speedcb->geometry().right() + 1 + kControlGap) {
        const int seekWidth = w - 37 - kTransportWidth - kControlGap;
        SeekBar->setGeometry(24, 670 + bottom, seekWidth, 45);
        x = 24 + seekWidth + kControlGap;
        transportRow = 670 + bottom + (45 - 28) / 2;
    }
    for (QPushButton* transport : {stepbackbtn, playbtn, stopbtn, stepbtn}) {
        transport->setGeometry(x, transportRow, 40, 28);
        x += 44;
    }
    aboutbtn->setGeometry(w - 64, row, 40, 28);
    sb->setGeometry(0, h - 22, w, 22);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
    image->update();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        CenterFormOnScreen(this);
    }
    speedcbChange();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (playing) {
        stoprequest = true;
        WaitWithMessages(250);
    }
    event->accept();
}

// ---- Play loop ------------------------------------------------------------------------------

void TForm1::PlayFrom(std::int32_t requested, bool once) {
    if (currentfile.empty()) {
        return;
    }
    std::int32_t t = 0;
    try {
        t = TargetFrame(requested, FramesInFile, currentfile);
        CurrentFrame = t;
        walker_ = std::make_unique<FrameWalker>(currentfile);
    } catch (const std::exception& e) {
        // The file could not be opened or read: reported, and nothing else changes.
        walker_.reset();
        ReportReadFailure(e, currentfile);
        return;
    }
    playing = true;
    done_ = false;
    once_ = once;
    target_ = t;
    try {
        // The frames before the target are passed through the file's frame index, so a
        // start near the end of a long recording costs no more than one at its beginning.
        walker_->SkipTo(t);
    } catch (...) {
        EndPlayback();
        return;
    }
    PlayRound();
}

void TForm1::PlayRound() {
    for (;;) {
        if (done_ || stoprequest) {
            EndPlayback();
            return;
        }
        try {
            if (walker_->AtEnd()) {
                // Past the last frame: round again from frame 1, until stopped.
                walker_->Restart();
                target_ = 0;
                CurrentFrame = 0;
            }
            const FrameRead read = walker_->ReadNextFrame();
            if (!read.found) {
                EndPlayback();
                return;
            }
            if (read.number < target_) {
                continue;
            }
            // A frame that cannot be decoded (or declares a picture over the decoder's
            // limit) leaves the previous one on screen and ends playback.
            decoder_->Decode(read.bytes, framepicture);
            sb->showMessage(QStringLiteral(" Frame: ") + QString::number(read.number) +
                            QStringLiteral(" of ") + FormatThousands(FramesInFile, 0));
            if (framepicture.Width() > 0) {
                image->ShowPicture(&framepicture);
            }
            roundFrame_ = read.number;
        } catch (...) {
            EndPlayback();
            return;
        }
        // The pause after the frame; the rate is read at every pause.
        const int interval =
            speed <= 60 ? static_cast<int>(std::nearbyint(1000.0 / std::max(speed, 1))) : 0;
        pausetimer_.start(interval);
        return;
    }
}

void TForm1::PauseEnded() {
    if (!playing) {
        return;
    }
    CurrentFrame = roundFrame_;
    if (!stoprequest) {
        SetThumb(CurrentFrame);
    }
    if (once_) {
        done_ = true;
    }
    PlayRound();
}

void TForm1::EndPlayback() {
    pausetimer_.stop();
    stoprequest = false;
    playing = false;
    walker_.reset();
    decoder_->Release();
}

void TForm1::SetThumb(int position) {
    SeekBar->setValue(position);
}

// ---- Play, stop, step, seek -----------------------------------------------------------------

void TForm1::playbtnClick() {
    CurrentFrame = SeekBar->value() < FramesInFile ? SeekBar->value() : 0;
    if (!playing) {
        PlayFrom(CurrentFrame, false);
    }
}

void TForm1::stopbtnClick() {
    if (playing) {
        stoprequest = true;
        WaitWithMessages(150);
    }
    SetThumb(SeekBar->value() + 1);
}

void TForm1::stepbtnClick() {
    if (!playing) {
        PlayFrom(SeekBar->value() + 1, true);
        return;
    }
    stoprequest = true;
    WaitWithMessages(150);
    resumeafterseek = false;
    tracktimer.start();
}

void TForm1::stepbackbtnClick() {
    if (!playing) {
        PlayFrom(SeekBar->value() - 1, true);
        return;
    }
    stoprequest = true;
    WaitWithMessages(150);
    resumeafterseek = false;
    tracktimer.start();
}

void TForm1::ShowFrameAtThumb() {
    if (!playing) {
        PlayFrom(SeekBar->value(), true);
        return;
    }
    stoprequest = true;
    WaitWithMessages(150);
    resumeafterseek = true;
    tracktimer.start();
}

void TForm1::tracktimerTimer() {
    tracktimer.stop();
    stoprequest = false;
    CurrentFrame = SeekBar->value() < FramesInFile ? SeekBar->value() : 0;
    if (!playing) {
        PlayFrom(CurrentFrame, !resumeafterseek);
    }
}

void TForm1::TrackBarMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    resumeafterseek = playing;
    stoprequest = true;
    WaitWithMessages(150);
    const QRect thumb = SeekBar->ThumbRect();
    QRect channel = SeekBar->ChannelRect();
    const int half = thumb.width() / 2;
    channel.setTop(thumb.top());
    channel.setBottom(thumb.bottom());
    const QPoint at(x, y);
    if (thumb.contains(at) || !channel.contains(at)) {
        return;
    }
    // The channel's ends are where the thumb's centre can go.
    const int left = channel.left() + half;
    const int right = channel.left() + channel.width() - half;
    if (right <= left) {
        return;
    }
    // The product is taken in 32-bit integers and wraps as such above 2^31 (more than
    // about two million frames); computed in 64 bits and narrowed, so that the wrap is
    // defined instead of a signed overflow.
    const std::int64_t wide = static_cast<std::int64_t>(x - left) * SeekBar->maximum();
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
    SetThumb(static_cast<int>(
        std::nearbyint(static_cast<double>(product) / static_cast<double>(right - left))));
}

void TForm1::TrackBarMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    if (playing) {
        stoprequest = true;
        WaitWithMessages(150);
    }
    tracktimer.start();
}

bool TForm1::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers plain = modifiers & ~Qt::KeypadModifier;
    if ((plain & ~Qt::ShiftModifier) == Qt::ControlModifier) {
        if (key == Qt::Key_C) {
            CopyFrameToClipboard();
            return true;
        }
        if (key == Qt::Key_S) {
            screenshotbtnClick();
            return true;
        }
        return false;
    }
    if (plain != Qt::NoModifier || QGuiApplication::mouseButtons() != Qt::NoButton) {
        return false;
    }
    const int thumb = SeekBar->value();
    const int page = SeekBar->pageStep();
    switch (key) {
        case Qt::Key_Space:
            if (playing) {
                stopbtnClick();
            } else {
                playbtnClick();
            }
            return true;
        case Qt::Key_PageUp:
            SetThumb(page >= thumb ? 1 : thumb - page);
            ShowFrameAtThumb();
            return true;
        case Qt::Key_PageDown:
            SetThumb(SeekBar->maximum() - page < thumb ? SeekBar->maximum() : thumb + page);
            ShowFrameAtThumb();
            return true;
        case Qt::Key_End:
            SetThumb(SeekBar->maximum());
            ShowFrameAtThumb();
            return true;
        case Qt::Key_Home:
            SetThumb(1);
            ShowFrameAtThumb();
            return true;
        default:
            return false;
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    SeeEventInFilter(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // A key that its widget leaves alone travels on to the parents; the window takes it
    // once, where it arrives first.
    if (widget != nullptr && widget->window() == this && event->type() == QEvent::KeyPress &&
        (widget == QApplication::focusWidget() || widget == this)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (FormKeyDown(key->key(), key->modifiers())) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Opening files --------------------------------------------------------------------------

void TForm1::OpenMjpegFile(const std::string& fileName) {
    currentfile = fileName;
    if (playing) {
        stoprequest = true;
        ShowMessageBox(QStringLiteral("Stop playing before opening another file"));
        return;
    }
    try {
        FramesInFile = CountFrames(currentfile);
    } catch (const std::exception& e) {
        ReportReadFailure(e, currentfile);
        return;
    }
    if (FramesInFile == 0) {
        // Nothing would be shown and nothing said: an empty file, or one that is not a
        // stream of JPEG pictures at all.
        const QString text =
            QStringLiteral("No frames found in ") + QFileInfo(Q(fileName)).fileName();
        sb->showMessage(QStringLiteral(" ") + text);
        ShowMessageBox(text, Q(fileName));
        return;
    }
    SeekBar->setMinimum(1);
    SeekBar->setMaximum(FramesInFile);  // at least 1: a file without frames ended above
    SeekBar->setPageStep(FramesInFile / 10);
    playbtnClick();
}

void TForm1::openbtnClick() {
    delayedoperation = 1;
    if (!playing) {
        opdelaytimerTimer();
        return;
    }
    stoprequest = true;
    opdelaytimer.start();
}

void TForm1::opdelaytimerTimer() {
    opdelaytimer.stop();
    if (delayedoperation != 1) {
        return;
    }
    if (playing) {
        ShowMessageBox(QStringLiteral("Stop playing before opening another file"));
        return;
    }
    OpenDialog1->setNameFilters(
        {QStringLiteral("M-JPEG files (*.mjpeg *.mjpg)"), QStringLiteral("All files (*)")});
    if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
        const QString chosen = OpenDialog1->selectedFiles().first();
        image->update();
        if (FileExists(chosen.toStdString())) {
            OpenMjpegFile(chosen.toStdString());
        } else {
            ReportNotAFile(chosen);
        }
    }
    delayedoperation = 0;
}

void TForm1::DropFileTarget1Drop(const QStringList& files) {
    if (files.isEmpty()) {
        return;
    }
    const QString first = files.first();
    if (!FileExists(first.toStdString())) {
        ReportNotAFile(first);
        return;
    }
    ClearPictureArea();
    if (playing) {
        stoprequest = true;
        WaitWithMessages(200);
    }
    currentfile = first.toStdString();
    Timer1.start();
}

void TForm1::Timer1Timer() {
    Timer1.stop();
    if (FileExists(currentfile)) {
        OpenMjpegFile(currentfile);
    } else {
        currentfile.clear();
    }
}

// The window takes files as a copy, or as a link when the source offers nothing else;
// never as a move, which a file manager would carry out by deleting the source. None when
// the drag offers neither or carries no files.
static Qt::DropAction FileDropAction(const QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        return Qt::IgnoreAction;
    }
    if (event->possibleActions() & Qt::CopyAction) {
        return Qt::CopyAction;
    }
    if (event->possibleActions() & Qt::LinkAction) {
        return Qt::LinkAction;
    }
    return Qt::IgnoreAction;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const Qt::DropAction action = FileDropAction(event);
    if (action != Qt::IgnoreAction) {
        event->setDropAction(action);
        event->accept();
    }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action = FileDropAction(event);
    if (action != Qt::IgnoreAction) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const Qt::DropAction action = FileDropAction(event);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        }
    }
    event->setDropAction(action);
    event->accept();
    DropFileTarget1Drop(files);
}

// ---- Speed, saving, copying, the rest -------------------------------------------------------

void TForm1::speedcbChange() {
    const QString text = speedcb->currentText();
    if (text.startsWith(QLatin1Char('U'))) {
        speed = 100;
    } else {
        speed = text.left(text.size() - 4).toInt();
    }
}

void TForm1::screenshotbtnClick() {
    if (currentfile.empty() || framepicture.Width() == 0) {
        return;
    }
    static const char* const kExtensions[] = {".png", ".jpg", ".bmp"};
    const int kind = std::clamp(saveastypecb->currentIndex(), 0, 2);
    const std::string base =
        JoinPath(imagesfolder, std::string("MJPEG Viewer Capture") + kExtensions[kind]);
    const std::string path = UniqueFileName(base, 8, 1);
    try {
        // The Pictures folder is often missing on Linux; the first screenshot makes it.
        // The file never replaces one that took the name meanwhile (the camera program's
        // snapshots go to the same folder): the next number is taken then.
        CreateFolders(imagesfolder);
        if (kind == 1) {
            SaveNumberedImageFile(base, 8, 1, framepicture.View(), ImageFileType::Jpg, 92);
        } else {
            framebitmap = framepicture;
            SaveNumberedImageFile(base, 8, 1, framebitmap.View(),
                                  kind == 0 ? ImageFileType::Png : ImageFileType::Bmp);
        }
    } catch (const std::exception&) {
        // A write error, or no memory for the copy to convert.
        ShowMessageBox(QStringLiteral("Could not save file"), Q(path));
    }
    if (!soundfile.empty()) {
        PlaySoundFile(soundfile);
    }
    framebitmap.Clear();
}

void TForm1::CopyFrameToClipboard() {
    if (framepicture.Width() <= 0) {
        return;
    }
    framebitmap = framepicture;
    QApplication::clipboard()->setImage(WrapAsQImage(framebitmap).copy());
}

void TForm1::ClearPictureArea() {
    image->Clear();
}

void TForm1::folderbtnClick() {
    OpenFolder(this, Q(imagesfolder));
}

void TForm1::aboutbtnClick() {
    ShowAboutBox(this, QStringLiteral("MJPEG Viewer"));
}

void TForm1::imageDblClick() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

}  // namespace tl::viewer
