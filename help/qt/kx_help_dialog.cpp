/*
 * Keeps a help window's settings and content while no window exists, and makes, shows and drops
 * the window around them. HelpDialog is a guarded pointer that turns null when the window dies, so
 * a setter such as SetColor stores its value and forwards it only if a window is there. Execute
 * creates or reuses the window, applies the settings and shows it; the Add methods may create it
 * earlier, hidden. The window reports back through callbacks: closing saves its place and
 * schedules its deletion, and destruction sets the flag that EnsureDialog reads.
 */
#include "help/qt/kx_help_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>

#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"

namespace tl::help {

namespace {

// Without a primary screen, 1024 by 768 stands in, so that the constructor can still work out a
// centred place: (162, 84) for a 700 by 600 window.
QSize ScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().size() : QSize(1024, 768);
}

}  // namespace

TkxHelpDialog::TkxHelpDialog(QObject* owner) : QObject(owner) {
    const QSize screen = ScreenSize();
    // Centred, halves rounded down.
    formLeft_ = (screen.width() - 700) / 2;
    formTop_ = (screen.height() - 600) / 2;
    font_ = QFont(IsWindowsVistaOrLater() ? "Calibri" : "Tahoma");
    font_.setPointSize(IsWindowsVistaOrLater() ? 12 : 10);
    // Execute sizes the display's font by FontSize, not by font_, so the two start out equal.
    FontSize = font_.pointSize();
    color_ = QApplication::palette().color(QPalette::Window);
}

// Component and window may be children of the same owner; if the window went first, the guarded
// pointer reads null. The callbacks capture this, so they are cut before the window is deleted or
// left to outlive the component.
TkxHelpDialog::~TkxHelpDialog() {
    Thelpdialog* dialog = HelpDialog;
    if (dialog == nullptr) {
        return;
    }
    // The window no longer reports to this component.
    dialog->OnDestroy = nullptr;
    dialog->OnClose = nullptr;
    dialog->OnShow = nullptr;
    if (dialog->HelpDisplay->Loading()) {
        // A load is on the stack below us: the window goes once it has returned.
        dialog->hide();
        dialog->deleteLater();
    } else {
        delete dialog;
    }
}

// Empty without a window, even when SetText has left text waiting in text_.
QString TkxHelpDialog::Text() const {
    return HelpDialog ? HelpDialog->Text() : QString();
}

// text_ is filled even when a window is open and only CreateHelpDialog empties it, so text set on
// an open window also goes to the next one made.
void TkxHelpDialog::SetText(const QString& value) {
    text_ = value;
    if (HelpDialog) {
        HelpDialog->SetText(value);
    }
}

QString TkxHelpDialog::HTML() const {
    return Text();
}

// Unlike SetText, this holds the value only when there is no window to take it.
void TkxHelpDialog::SetHTML(const QString& value) {
    if (HelpDialog) {
        HelpDialog->SetHTML(value);
    } else {
        pendingHTML_ = value;
    }
}

void TkxHelpDialog::SetHTMLFileName(const QString& value) {
    htmlFileName_ = value;
    if (HelpDialog) {
        HelpDialog->SetHTMLFileName(value);
    }
}

int TkxHelpDialog::FormLeft() const {
    return HelpDialog ? HelpDialog->geometry().x() : formLeft_;
}
int TkxHelpDialog::FormTop() const {
    return HelpDialog ? HelpDialog->geometry().y() : formTop_;
}
int TkxHelpDialog::FormWidth() const {
    return HelpDialog ? HelpDialog->width() : formWidth_;
}
int TkxHelpDialog::FormHeight() const {
    return HelpDialog ? HelpDialog->height() : formHeight_;
}

// Not const: asking an open window also refreshes the stored state, which is what remains once the
// window is gone.
bool TkxHelpDialog::Maximized() {
    if (HelpDialog) {
        maximized_ = HelpDialog->isMaximized();
    }
    return maximized_;
}

void TkxHelpDialog::SetFont(const QFont& font) {
    font_ = font;
    // FontChanged: an open window's display takes the new font at once.
    if (HelpDialog) {
        HelpDialog->HelpDisplay->setFont(font_);
    }
}

void TkxHelpDialog::SetAllowCopy(bool value) {
    allowCopy_ = value;
    if (HelpDialog) {
        HelpDialog->SetAllowCopy(value);
    }
}

void TkxHelpDialog::SetRefreshing(bool value) {
    refreshing_ = value;
    if (HelpDialog) {
        HelpDialog->SetRefreshing(value);
    }
}

void TkxHelpDialog::SetColor(const QColor& value) {
    color_ = value;
    if (HelpDialog) {
        QPalette p = HelpDialog->palette();
        p.setColor(QPalette::Window, value);
        HelpDialog->setPalette(p);
    }
}

bool TkxHelpDialog::Visible() const {
    return HelpDialog && HelpDialog->isVisible();
}

bool TkxHelpDialog::HelpDialogCreated() const {
    return HelpDialog && HelpWindowExists;
}

bool TkxHelpDialog::IsEmpty() const {
    return !HelpDialog || HelpDialog->Text().trimmed().isEmpty();
}

// Does nothing if a window exists, so settings read only here, such as Title and
// ContentsHorzScrollbar, wait for the next window.
void TkxHelpDialog::CreateHelpDialog() {
    if (HelpDialog) {
        return;
    }
    dialogDestroyed_ = false;
    // A modeless window belongs to the window that holds the component: it is no main
    // window of its own, so closing that window still ends the program.
    auto* dialog = new Thelpdialog(ShowModal ? nullptr : qobject_cast<QWidget*>(parent()));
    // Assigned before the settings below, because SetColor reaches the window through this member.
    HelpDialog = dialog;
    dialog->setGeometry(formLeft_, formTop_, formWidth_, formHeight_);
    if (Position == TPosition::poScreenCenter) {
        CenterFormOnScreen(dialog);
    }
    // Follows setGeometry, so that the stored size is what the window returns to when it is no
    // longer maximized.
    if (maximized_) {
        dialog->setWindowState(dialog->windowState() | Qt::WindowMaximized);
    }
    if (ContentsHorzScrollbar) {
        dialog->SetContentsHorzScrollbar();
    }
    dialog->SetSizeGrip(SizeGrip);
    dialog->SetTitle(Title);
    SetColor(color_);
    dialog->SetRefreshing(refreshing_);
    dialog->ClearOnCloseDialog = ClearOnClose;
    if (!text_.isEmpty()) {
        dialog->SetText(text_);
        text_.clear();
    }
    // Held content is handed over once and then dropped, so a later window does not show it again.
    // With ReloadText set, the HTML stays held, and Execute can load it after showing a modeless
    // window.
    if (!pendingHTML_.isEmpty() && !ReloadText) {
        dialog->SetHTML(pendingHTML_);
        pendingHTML_.clear();
    }
    dialog->SetAllowCopy(allowCopy_);
    dialog->OnDestroy = [this] { DialogDestroyed(); };
    dialog->OnClose = [this] { DialogClosed(); };
    dialog->OnShow = [this] { DialogShown(); };
}

// Goes by the flag, which starts true and is set again by the window's OnDestroy. Content can thus
// be added before the first Execute: the window made here stays hidden until Execute finds it and
// shows it.
bool TkxHelpDialog::EnsureDialog() {
    if (dialogDestroyed_) {
        CreateHelpDialog();
    }
    return static_cast<bool>(HelpDialog);
}

// An empty topic falls back to JumpTo. If both are empty nothing happens; the message is for a
// topic that was asked for and not found.
void TkxHelpDialog::JumpToRequestedTopic(const QString& topic) {
    const QString wanted = topic.isEmpty() ? JumpTo : topic;
    if (wanted.isEmpty() || !HelpDialog) {
        return;
    }
    if (!HelpDialog->JumpToContentItem(wanted)) {
        ShowMessageBox("Topic not found");
    }
}

void TkxHelpDialog::JumpToTopic(const QString& topic) {
    JumpToRequestedTopic(topic.trimmed());
}

// True means that this call opened the window, and for a modal one that it has closed again. A
// call that finds the window visible or loading returns false.
bool TkxHelpDialog::Execute(const QString& topicText) {
    const QString topic = topicText.trimmed();
    if (HelpDialog && HelpDialog->HelpDisplay->Loading()) {
        // Asked again while the help loads (a second Help click let through by the load):
        // the window only comes forward; the first request goes on with it.
        if (HelpDialog->isVisible()) {
            HelpDialog->raise();
            HelpDialog->activateWindow();
        }
        return false;
    }
    CreateHelpDialog();
    if (!HelpDialog) {
        return false;
    }
    Thelpdialog* dialog = HelpDialog;
    dialog->SetSizeGrip(SizeGrip);
    if (!htmlFileName_.isEmpty()) {
        dialog->SetHTMLFileName(htmlFileName_);
        if (ReloadText) {
            dialog->SetHTML("<html></html>");
        }
    }
    dialog->ShowAboutButton = ShowAboutButton;
    if (dialog->isVisible()) {
        // Raising alone would leave a minimized window out of sight; a maximized one goes back to
        // its normal size here too.
        if (dialog->isMinimized() || dialog->isMaximized()) {
            dialog->showNormal();
        }
        dialog->raise();
        dialog->activateWindow();
        if (dialog->contentslb->isVisible()) {
            dialog->contentslb->setFocus();
        }
        if (!ManualScale) {
            JumpToRequestedTopic(topic);
        }
        return false;
    }
    // Holds a value only after ScrollToLine or GetScrollLine has stored one. The topic jump comes
    // later, so a requested topic has the last word.
    if (scrollLine_) {
        dialog->ScrollToLine(*scrollLine_);
    }
    dialog->SetDarkMode(DarkMode);
    THelpDisplay* display = dialog->HelpDisplay;
    display->ItalicHeading = ItalicHeading;
    display->SetLeftMargin(LeftMargin);
    display->SetRightMargin(RightMargin);
    display->AutoURLs = AutoURLs;
    dialog->SetAllowCopy(allowCopy_);
    QFont font = display->font();
    font.setPointSize(FontSize);
    display->setFont(font);
    KeepFormOnScreen(dialog);
    JumpToRequestedTopic(topic);
    if (ReloadText) {
        formWidth_ = 700;
        formHeight_ = 600;
        dialog->resize(formWidth_, formHeight_);
    }
    // The remembered place and size may come from a settings file or from a screen that
    // is gone: the window opens within reach and no larger than the screen.
    KeepRestoredFormUsable(dialog);
    dialog->ShowingModally = ShowModal;
    if (ShowModal) {
        dialog->exec();
        // Closing may have scheduled a deferred deletion as well. If that has run, the guarded
        // pointer is null and this does nothing; if not, deleting now also removes the pending
        // request. The local pointer could dangle here, so it is not used.
        delete HelpDialog.data();
        return true;
    }
    // Qt hides a widget when its window flags change, so this has to stand before show.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->show();
    // The content is loaded with the window already shown, and a file name takes precedence over
    // held HTML.
    if (ReloadText) {
        if (!dialog->HTMLFileName().isEmpty()) {
            dialog->Clear();
            QFont f = display->font();
            f.setPointSize(FontSize);
            display->setFont(f);
            ReloadText = false;
            dialog->AddHTMLFromFile(dialog->HTMLFileName(), true);
            display->SetCaretPosition(0);
            display->HideCaret();
        } else if (!pendingHTML_.isEmpty()) {
            dialog->SetHTML(pendingHTML_);
            pendingHTML_.clear();
        }
    }
    return true;
}

// A blank topic opens nothing, whereas Execute would fall back to JumpTo. False can also mean that
// the window was already open.
bool TkxHelpDialog::ShowHelpTopic(const QString& topic) {
    const QString t = topic.trimmed();
    return t.isEmpty() ? false : Execute(t);
}

// Runs after Execute has called SetDarkMode, so the contents list picks up the display's final
// base colour.
void TkxHelpDialog::DialogShown() {
    if (HelpDialog) {
        QPalette p = HelpDialog->contentslb->palette();
        p.setColor(QPalette::Base, HelpDialog->HelpDisplay->palette().color(QPalette::Base));
        HelpDialog->contentslb->setPalette(p);
    }
    if (OnShow) {
        OnShow(this);
    }
}

void TkxHelpDialog::DialogClosed() {
    Thelpdialog* dialog = HelpDialog;
    if (dialog == nullptr) {
        return;
    }
    maximized_ = dialog->isMaximized();
    // A maximized window's geometry is not stored: with 700 by 600 remembered, closing at 1920 by
    // 1080 leaves 700 by 600 for the next window.
    if (!maximized_) {
        // The client area's place, as it is set when a window is made.
        formLeft_ = dialog->geometry().x();
        formTop_ = dialog->geometry().y();
        formWidth_ = dialog->width();
        formHeight_ = dialog->height();
    }
    // The handler gets the window, where OnShow passes this component. It runs before the deletion
    // is scheduled.
    if (OnClose) {
        OnClose(dialog);
    }
    // Destroyed once the close has finished; the next request makes a new window.
    dialog->deleteLater();
}

void TkxHelpDialog::DialogDestroyed() {
    dialogDestroyed_ = true;
}

void TkxHelpDialog::AddHTML(const QString& html, bool clearing) {
    if (!EnsureDialog()) {
        ShowMessageBox("Cannot add HTML because the help dialog is not created");
        return;
    }
    HelpDialog->AddHTML(html, clearing);
}

bool TkxHelpDialog::AddHTMLFromFile(const QString& fname, bool clearing) {
    if (!EnsureDialog()) {
        ShowMessageBox("Help dialog not created");
        return false;
    }
    return HelpDialog->AddHTMLFromFile(fname, clearing);
}

// This and the Add methods below create a hidden window if needed and do nothing when there is
// still none; AddHTML and AddHTMLFromFile show a message in that case.
void TkxHelpDialog::AddMainHeading(const QString& s, help::Color color, help::Color backcol) {
    if (EnsureDialog()) {
        HelpDialog->AddMainHeading(s, color, backcol);
    }
}
void TkxHelpDialog::AddSubHeading(const QString& s, help::Color color, help::Color backcol) {
    if (EnsureDialog()) {
        HelpDialog->AddSubHeading(s, color, backcol);
    }
}
void TkxHelpDialog::AddLine(const QString& s, help::Color color, help::Color backcol) {
    if (EnsureDialog()) {
        HelpDialog->AddLine(s, color, backcol);
    }
}
void TkxHelpDialog::AddText(const QString& s, help::Color color, help::Color backcol) {
    if (EnsureDialog()) {
        HelpDialog->AddText(s, color, backcol);
    }
}
void TkxHelpDialog::AddContentsMarker(const QString& label) {
    if (EnsureDialog()) {
        HelpDialog->AddContentsMarker(label);
    }
}
void TkxHelpDialog::AddBlankLine() {
    if (EnsureDialog()) {
        HelpDialog->AddBlankLine();
    }
}
void TkxHelpDialog::AddToHistory(int location) {
    if (EnsureDialog()) {
        HelpDialog->AddToHistory(location);
    }
}

// Clearing and moving through the history do not create a window, and text or HTML held for the
// next one is kept.
void TkxHelpDialog::Clear() {
    if (HelpDialog) {
        HelpDialog->Clear();
    }
}
void TkxHelpDialog::HistoryGoBack() {
    if (HelpDialog) {
        HelpDialog->HistoryGoBack();
    }
}
void TkxHelpDialog::HistoryGoForwards() {
    if (HelpDialog) {
        HelpDialog->HistoryGoForwards();
    }
}

// Reading the line also stores it, so the next window opened starts from it. Without a window the
// stored line is returned, or 0 if there is none.
int TkxHelpDialog::GetScrollLine() {
    if (HelpDialog) {
        scrollLine_ = HelpDialog->GetScrollLine();
    }
    return scrollLine_.value_or(0);
}

void TkxHelpDialog::ScrollToLine(int line) {
    scrollLine_ = line;
    if (HelpDialog) {
        HelpDialog->ScrollToLine(line);
    }
}

QString TkxHelpDialog::ConvertLongHTMLStringToStringLiterals(const QString& s) {
    return THelpDisplay::ConvertLongHTMLStringToStringLiterals(s);
}

bool TkxHelpDialog::HTMLFileToStringLiteralsOnClipboard(const QString& fname) {
    return THelpDisplay::HTMLFileToStringLiteralsOnClipboard(fname);
}

void TkxHelpDialog::SetDefaultWidthAndHeight() {
    formWidth_ = 700;
    formHeight_ = 600;
}

}  // namespace tl::help
