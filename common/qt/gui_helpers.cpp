#include "common/qt/gui_helpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/error.h"
#include "common/geometry.h"

namespace tl {

bool WaitWithMessages(std::uint32_t milliseconds, const TickSource& ticks,
                      const std::function<bool()>& cancelled) {
    const std::uint32_t start = ticks();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (cancelled && cancelled()) {
            return false;
        }
        const std::uint32_t elapsed = TicksSince(start, ticks());
        if (elapsed >= milliseconds) {
            return true;
        }
        // A short sleep keeps the wait from spinning a core at full load; events that
        // arrive meanwhile are dispatched in the next round, a millisecond later.
        QThread::usleep(std::min<std::uint32_t>(milliseconds - elapsed, 1) * 1000);
    }
}

QString RunAndWait(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    // The program shares this program's terminal output, but not its input: a tool that
    // asks a question on standard input (ffmpeg does) must not wait for an answer.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        return process.errorString();
    }
    while (!process.waitForFinished(50)) {
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return {};
}

QString FolderProblem(const QString& folder) {
    if (folder.isEmpty()) {
        return QStringLiteral("No folder is set: the desktop names none for it.");
    }
    const QFileInfo info(folder);
    if (!info.exists()) {
        return folder + QStringLiteral("\nThe folder does not exist.");
    }
    if (!info.isDir()) {
        return folder + QStringLiteral("\nThis is a file, not a folder.");
    }
    return {};
}

void OpenFolder(QWidget* /*owner*/, const QString& folder) {
    // The detail names the folder and why, so that the user can go there by hand.
    QString problem = FolderProblem(folder);
    if (problem.isEmpty() &&
        !QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()))) {
        problem = folder + QStringLiteral(
                               "\nNo file manager could be started to show it "
                               "(the desktop's xdg-open is missing or failed).");
    }
    if (!problem.isEmpty()) {
        ShowMessageBox(QStringLiteral("Cannot open folder"), problem);
    }
}

namespace {
QString& StoredApplicationTitle() {
    static QString title;
    return title;
}
}  // namespace

void ApplyDarkStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    const QColor text(220, 220, 220);
    const QColor disabled(120, 120, 120);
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
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    app.setPalette(p);
}

void SetApplicationTitle(const QString& title) {
    StoredApplicationTitle() = title;
}

QString ApplicationTitle() {
    const QString& title = StoredApplicationTitle();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

namespace {
// QMessageBox wraps its informative text at about 500 pixels, breaking lines wherever the
// text allows, also at a hyphen: a hint such as "tarnlight --simulated-camera" came out as
// "--simulated-" and "camera". The box is made wide enough for each line of the text to
// stay whole, up to most of the screen's width.
void KeepInformativeLinesWhole(QMessageBox& box, const QString& text) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (label == nullptr) {
        return;
    }
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int limit = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : 800;
    // A pixel or two beyond the advance, so rounding never pushes the last word over.
    label->setMinimumWidth(std::min(widest + 2, limit));
}
}  // namespace

void ShowMessageBox(const QString& message, const QString& detail) {
    QMessageBox box;
    box.setWindowTitle(ApplicationTitle());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(message);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        KeepInformativeLinesWhole(box, detail);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString ProgramVersion() {
    return QStringLiteral(TL_PROJECT_VERSION);
}

void ShowAboutBox(QWidget* owner, const QString& program) {
    QMessageBox box(owner);
    box.setWindowTitle(QStringLiteral("About"));
    box.setText("<b>" + program.toHtmlEscaped() + "</b>");
    box.setInformativeText("v" + ProgramVersion());
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QMessageBox* ShowMessageBoxLater(QWidget* owner, const QString& message, const QString& detail) {
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(ApplicationTitle());
    box->setIcon(QMessageBox::NoIcon);
    box->setText(message);
    if (!detail.isEmpty()) {
        box->setInformativeText(detail);
        KeepInformativeLinesWhole(*box, detail);
    }
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    return box;
}

bool AskYesNo(const QString& message, const QString& detail) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Verify"));
    box.setIcon(QMessageBox::Question);
    box.setText(message);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
    }
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString FormatThousands(double value, int decimals, const QLocale& locale) {
    if (value == 0.0) {
        return QStringLiteral("0");
    }
    decimals = std::max(decimals, 0);
    // Round first (halves to even), so the text formatter only writes digits.
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::nearbyint(value * scale) / scale;
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(rounded, 'f', decimals);
}

namespace {

Size PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    return {screen->geometry().width(), screen->geometry().height()};
}

// The whole window, frame included: move() places the frame, so the size that goes
// with its position is the frame's too.
Rect FormRect(const QWidget* form) {
    const QRect frame = form->frameGeometry();
    return {frame.x(), frame.y(), frame.width(), frame.height()};
}

}  // namespace

void CenterFormOnScreen(QWidget* form) {
    if (form == nullptr) {
        return;
    }
    const Rect r = CenterOnScreen(FormRect(form), PrimaryScreenSize());
    form->move(r.left, r.top);
}

void KeepFormOnScreen(QWidget* form) {
    if (form == nullptr) {
        return;
    }
    const Rect r = KeepOnScreen(FormRect(form), PrimaryScreenSize());
    form->move(r.left, r.top);
}

void KeepRestoredFormUsable(QWidget* form) {
    if (form == nullptr) {
        return;
    }
    std::vector<Rect> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        const QRect a = primary->availableGeometry();
        screens.push_back({a.x(), a.y(), a.width(), a.height()});
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            const QRect a = screen->availableGeometry();
            screens.push_back({a.x(), a.y(), a.width(), a.height()});
        }
    }
    const Qt::WindowStates state = form->windowState();
    const bool normal =
        !(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    const QRect restored = normal ? form->geometry() : form->normalGeometry();
    const QRect frame = form->frameGeometry();
    const QRect client = form->geometry();
    const Margins margins = {client.left() - frame.left(), client.top() - frame.top(),
                             frame.right() - client.right(), frame.bottom() - client.bottom()};
    // A window of fixed or bounded size cannot be made larger than its maximum.
    const Rect stored = {restored.x(), restored.y(),
                         std::min(restored.width(), form->maximumWidth()),
                         std::min(restored.height(), form->maximumHeight())};
    const Rect r =
        UsableWindowBounds(stored, {form->minimumWidth(), form->minimumHeight()}, margins, screens);
    if (r == Rect{restored.x(), restored.y(), restored.width(), restored.height()}) {
        return;
    }
    // The restored bounds are set in the normal state, and the window's state put back.
    if (!normal) {
        form->setWindowState(state &
                             ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    }
    form->setGeometry(r.left, r.top, r.width, r.height);
    if (!normal) {
        form->setWindowState(state);
    }
}

void DrawScaled(QPainter* canvas, const QRect& rect, const QImage* picture, int width, int height) {
    if (canvas == nullptr) {
        throw Error("DrawScaled: no canvas");
    }
    // QRect's right and bottom are inclusive; the rectangle here is the exclusive one.
    const Rect d = ScaledDestination(rect.left(), rect.top(), rect.left() + rect.width(),
                                     rect.top() + rect.height(), width, height);
    if (picture == nullptr) {
        return;
    }
    canvas->drawImage(QRect(d.left, d.top, d.width, d.height), *picture);
}

}  // namespace tl
