#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>

namespace tl::camera {

// The status bar's notice ("Saved ... in Pictures", what became of a recording). It
// clears itself some seconds after it was set, so that an old notice is not read as news
// of the next action. The clearing is a single-shot timer: nothing waits for it.
// A notice the user must not miss (pictures a recording lost) stays until it is
// replaced or clicked. A text longer than the bar is drawn shortened with an ellipsis
// (the label keeps it whole, and its tool tip shows it), and it never makes the window
// wider.
class TStatusNotice : public QLabel {
  public:
    static constexpr int kDefaultClearAfterMs = 6000;

    enum class Lasts { FewSeconds, UntilClicked };

    explicit TStatusNotice(QWidget* parent);

    // Hides QLabel::setText on purpose: every notice written through this class, from
    // whichever part of the window, restarts the clock. An empty text stops it.
    void setText(const QString& text, Lasts lasts = Lasts::FewSeconds);

    void SetClearAfter(int milliseconds) { clearTimer_.setInterval(milliseconds); }
    bool ClearPending() const { return clearTimer_.isActive(); }
    bool StaysUntilClicked() const { return untilClicked_; }

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QTimer clearTimer_;
    bool untilClicked_ = false;
};

}  // namespace tl::camera
