#include "camera/status_notice.h"

namespace tl::camera {

TStatusNotice::TStatusNotice(QWidget* parent) : QLabel(parent) {
    clearTimer_.setSingleShot(true);
    clearTimer_.setInterval(kDefaultClearAfterMs);
    connect(&clearTimer_, &QTimer::timeout, this, [this] {
        QLabel::setText(QString());
        setToolTip(QString());
    });
}

void TStatusNotice::setText(const QString& text) {
    QLabel::setText(text);
    if (text.isEmpty()) {
        clearTimer_.stop();
    } else {
        clearTimer_.start();
    }
}

}  // namespace tl::camera
