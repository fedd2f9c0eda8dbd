#include <QApplication>

#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"
#include "common/sound.h"
#include "viewer/viewer_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("viewer"));
    // The title of its message boxes; not Qt's display name, which Qt would append to
    // every window title.
    tl::SetApplicationTitle(QStringLiteral("MJPEG Viewer"));
    tl::SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    tl::ApplyDarkStyle(app);

    tl::viewer::TForm1 form(QCoreApplication::arguments().mid(1));
    form.show();
    const int result = QApplication::exec();
    tl::StopSounds();
    return result;
}
