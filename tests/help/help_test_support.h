#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

namespace tl::help::test {

// Answers the next message box once the event loop shows it, with `button`, and keeps its
// text in `text` when given.
inline void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
    QTimer::singleShot(0, [button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            return;
        }
        if (text != nullptr) {
            *text = box->text();
        }
        box->button(button)->click();
    });
}

}  // namespace tl::help::test
