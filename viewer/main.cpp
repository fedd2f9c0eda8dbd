#include <QApplication>
#include <QFile>
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"
#include "common/sound.h"
#include "viewer/viewer_window.h"

namespace {

const char kUsage[] = "[FILE]";
const char kHelp[] =
    "Plays an MJPEG stream file (whole JPEG pictures back to back), such as the\n"
    "recordings of tarnlight; without FILE it starts empty, ready to open one.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "A FILE whose name begins with '-' follows \"--\". Qt's own options (-platform,\n"
    "-style, -display, ...) are passed on to Qt.\n"
    "Keys: Space plays and stops, Home and End show the first and the last frame, Page\n"
    "Up and Page Down jump a page back and forward, Ctrl+C copies and Ctrl+S saves the\n"
    "frame on show.\n";
const char kVersion[] = "tarnlight-viewer " TL_VERSION
                        "\n"
                        "Copyright (C) 2026 The Tarnlight developers\n"
                        "MIT License: the LICENSE file, or /usr/share/doc/tarnlight/copyright\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Read before QApplication, which would need a display just to print the help, and
    // before any window, so that a mistyped option ends here with status 2.
    tl::CommandLine line =
        tl::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), {}, 1);
    const int answered = tl::AnswerCommandLine(
        line, {tl::ProgramName(argv[0], "tarnlight-viewer"), kUsage, kHelp, kVersion}, stdout,
        stderr);
    if (answered >= 0) {
        return answered;
    }
    std::vector<char*> toolkitArgv = tl::ToolkitArgv(argv[0], line);
    int toolkitArgc = static_cast<int>(toolkitArgv.size()) - 1;
    QApplication app(toolkitArgc, toolkitArgv.data());
    // The window class and Wayland's app id: the menu entry tarnlight-viewer.desktop
    // claims the window by them (StartupWMClass), under the name the program is installed by.
    QApplication::setApplicationName(QStringLiteral("tarnlight-viewer"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnlight-viewer"));
    // The title of its message boxes; not Qt's display name, which Qt would append to
    // every window title.
    tl::SetApplicationTitle(QStringLiteral("MJPEG Viewer"));
    tl::SetProgramFolder(QCoreApplication::applicationFilePath().toStdString());
    tl::ApplyDarkStyle(app);

    QStringList files;
    for (const std::string& operand : line.operands) {
        files.append(QFile::decodeName(operand.c_str()));
    }
    tl::viewer::TForm1 form(files);
    form.show();
    const int result = QApplication::exec();
    tl::StopSounds();
    return result;
}
