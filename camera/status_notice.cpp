/*
 * Shows a notice whose text, clearing timer and until-clicked flag are set together in setText;
 * the timeout and a click both clear through it.
 */
#include "camera/status_notice.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace tl::camera {

TStatusNotice::TStatusNotice(QWidget* parent) : QLabel(parent) {
    clearTimer_.setSingleShot(true);
    clearTimer_.setInterval(kDefaultClearAfterMs);
    connect(&clearTimer_, &QTimer::timeout, this, [this] {
        setText(QString());
        // setText leaves the tool tip alone, so without this the old one would outlive its notice.
        setToolTip(QString());
    });
}

void TStatusNotice::setText(const QString& text, Lasts lasts) {
    QLabel::setText(text);
    untilClicked_ = !text.isEmpty() && lasts == Lasts::UntilClicked;
    if (text.isEmpty() || untilClicked_) {
        clearTimer_.stop();
    } else {
        // Starting a running timer restarts it: with 6000 ms, a notice set 5 s after another
        // clears at 11 s, not 6.
        clearTimer_.start();
    }
}

QSize TStatusNotice::minimumSizeHint() const {
    // As narrow as an ellipsis: the status bar gives the notice what room is left.
    const QSize full = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 4, full.height()};
}

void TStatusNotice::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Shortened at each paint from the whole text, so a wider label shows more again.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

void TStatusNotice::mousePressEvent(QMouseEvent* event) {
    if (untilClicked_) {
        setText(QString());
        setToolTip(QString());
    }
    QLabel::mousePressEvent(event);
}

}  // namespace tl::camera
