#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>

namespace tl::camera {

// The status bar's notice ("Saved ... in Pictures", what became of a recording). It
// clears itself some seconds after it was set, so that an old notice is not read as news
// of the next action. The clearing is a single-shot timer: nothing waits for it.
class TStatusNotice : public QLabel {
  public:
    static constexpr int kDefaultClearAfterMs = 6000;

    explicit TStatusNotice(QWidget* parent);

    // Hides QLabel::setText on purpose: every notice written through this class, from
    // whichever part of the window, restarts the clock. An empty text stops it.
    void setText(const QString& text);

    void SetClearAfter(int milliseconds) { clearTimer_.setInterval(milliseconds); }
    bool ClearPending() const { return clearTimer_.isActive(); }

  private:
    QTimer clearTimer_;
};

}  // namespace tl::camera
