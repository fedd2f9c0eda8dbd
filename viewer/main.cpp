#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "common/qt/folders.h"
#include "common/sound.h"
#include "viewer/viewer_window.h"

namespace {

// The dark look of both programs: Fusion with a dark palette.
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
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    app.setPalette(p);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("viewer"));
    QApplication::setApplicationDisplayName(QStringLiteral("MJPEG Viewer"));
    tl::SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    ApplyDarkStyle(app);

    tl::viewer::TForm1 form(QCoreApplication::arguments().mid(1));
    form.show();
    const int result = QApplication::exec();
    tl::StopSounds();
    return result;
}
