#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPalette>
#include <QStyleFactory>

#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"

namespace {

// The dark look: Fusion with a dark palette.
void ApplyDarkStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    const QColor text(220, 220, 220);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    app.setPalette(p);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarnlight"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnlight"));
    tl::SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    ApplyDarkStyle(app);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarnlight"));
    window.setMinimumSize(600, 740);
    auto* label = new QLabel(QStringLiteral("Tarnlight"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    tl::CenterFormOnScreen(&window);
    window.show();
    return QApplication::exec();
}
