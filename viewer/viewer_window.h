#pragma once

#include <QMouseEvent>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "common/bitmap.h"
#include "viewer/frame_decode.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QStatusBar;

namespace tl::viewer {

class FrameWalker;

// The picture area. It paints the frame on show itself, so the picture stays across
// resizes and exposes instead of waiting for the next frame of the play loop; after
// ClearPictureArea it is black until the next frame.
class TPictureArea : public QWidget {
  public:
    explicit TPictureArea(QWidget* parent);
    void ShowPicture(const Bitmap* picture);
    void Clear();
    bool Cleared() const { return cleared_; }
    std::function<void()> OnDblClick;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    const Bitmap* picture_ = nullptr;
    bool cleared_ = false;
};

// The seek bar: a click on its channel puts the thumb at the clicked point (rather than
// paging), a press on the thumb drags it. The window hears of presses and releases; the
// bar's own position changes tell it nothing.
class TMyTrackBar : public QSlider {
  public:
    explicit TMyTrackBar(QWidget* parent);

    // Button, modifiers and the point in the bar's coordinates.
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseDown;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseUp;

    // The thumb's length across the bar, more than the bar's height of 45: the thumb
    // takes a press anywhere in the bar's height.
    static constexpr int kThumbLength = 55;

    // The thumb (the style's handle, kThumbLength long across the bar and clipped to it)
    // and the channel, in the bar's coordinates.
    QRect ThumbRect() const;
    QRect ChannelRect() const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The handle as the style draws it.
    QRect HandleRect() const;
    void Release(QMouseEvent* event);

    // The press handler waits with the event loop running, so a quick click's release can
    // arrive inside it; it is kept and handled once the press is done, in the order the
    // user made them.
    bool pressing_ = false;
    std::unique_ptr<QMouseEvent> pendingRelease_;
};

// The viewer's window: plays an MJPEG stream file in a loop, steps, seeks, and saves or
// copies the frame on show.
//
// Playback never blocks the window. The play loop is a chain of rounds on the GUI thread:
// a round reads, decodes and shows one frame, then a timer stands for the pause after it
// (the chosen rate's interval, or none at "Unlimited"); when it fires the seek bar
// follows and the next round starts. Other handlers run between rounds and talk to the
// loop only through `stoprequest`, which the next round or pause end sees, so what a user
// sees is what a loop with waits in its pauses would show. Handlers that need the loop
// gone request the stop and leave the rest to a one-shot timer (tracktimer, opdelaytimer,
// Timer1).
class TForm1 : public QWidget {
    Q_OBJECT

  public:
    // `arguments` are the command line's arguments after the program name.
    explicit TForm1(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- controls ----
    TPictureArea* image;
    QPushButton* openbtn;
    QPushButton* copybtn;
    QPushButton* screenshotbtn;
    QComboBox* saveastypecb;
    QPushButton* folderbtn;
    QLabel* Label1;
    QComboBox* speedcb;
    QPushButton* aboutbtn;
    QPushButton* stepbackbtn;
    QPushButton* playbtn;
    QPushButton* stopbtn;
    QPushButton* stepbtn;
    QStatusBar* sb;
    TMyTrackBar* SeekBar;
    QTimer Timer1, opdelaytimer, tracktimer;
    QFileDialog* OpenDialog1;

    // ---- state ----
    std::int32_t CurrentFrame = 0;
    std::int32_t FramesInFile = 0;
    bool playing = false;
    std::string currentfile;
    std::int32_t speed = 25;
    std::int32_t delayedoperation = 0;
    bool stoprequest = false;
    bool resumeafterseek = false;
    std::string imagesfolder;
    std::string soundfile;
    Bitmap framepicture;
    Bitmap framebitmap;

    // ---- behaviour ----
    void PlayFrom(std::int32_t requested, bool once);
    void OpenMjpegFile(const std::string& fileName);
    void ShowFrameAtThumb();
    void TrackBarMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void TrackBarMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void CopyFrameToClipboard();
    void ClearPictureArea();
    void openbtnClick();
    void opdelaytimerTimer();
    void DropFileTarget1Drop(const QStringList& files);
    void Timer1Timer();
    void tracktimerTimer();
    void playbtnClick();
    void stopbtnClick();
    void stepbtnClick();
    void stepbackbtnClick();
    void speedcbChange();
    void screenshotbtnClick();
    void folderbtnClick();
    void aboutbtnClick();
    void imageDblClick();

    // Handles one key as the window does before its controls see it; true when consumed.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // The length in milliseconds of the pause after the frame on show while that pause
    // runs; -1 when no pause runs.
    int PauseInterval() const { return pausetimer_.isActive() ? pausetimer_.interval() : -1; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void PlayRound();
    void PauseEnded();
    void EndPlayback();
    void SetThumb(int position);
    void PlaceControls();

    // The running play loop: its walker, the frame it starts at, its mode.
    std::unique_ptr<FrameWalker> walker_;
    std::int32_t target_ = 0;
    bool once_ = false;
    bool done_ = false;
    std::int32_t roundFrame_ = 0;
    QTimer pausetimer_;
    std::unique_ptr<FrameDecoder> decoder_;
};

}  // namespace tl::viewer
