/*
 * Declares the component through which an application offers help: fields and setters hold the
 * window's settings, and Execute puts them to use. Plain fields are read when the window is made
 * or opened, so changing one does not itself touch an open window, while SetColor, SetFont,
 * SetAllowCopy and SetRefreshing act on it at once. Content may come before any window exists:
 * SetText and SetHTML hold it, and the Add methods create the window.
 */
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "help/qt/help_dialog.h"

namespace tl::help {

// poDesigned leaves a new window at the stored left and top; poScreenCenter has it centred after
// the stored size is set.
enum class TPosition { poDesigned, poScreenCenter };

// The help component an application window keeps to offer help. It holds the help
// window's settings while no window exists, makes the window when it is needed, shows
// it, remembers its place and size when it closes and lets it be destroyed, so that the
// next request makes a fresh one.
class TkxHelpDialog : public QObject {
    Q_OBJECT

  public:
    explicit TkxHelpDialog(QObject* owner = nullptr);
    ~TkxHelpDialog() override;

    QString Text() const;
    void SetText(const QString& value);
    QString HTML() const;
    void SetHTML(const QString& value);
    QString HTMLFileName() const { return htmlFileName_; }
    void SetHTMLFileName(const QString& value);
    QString Title = "Help";
    // The getters report an open window's client area; the setters only store values for the next
    // window. Closing a window that is not maximized overwrites the stored values.
    int FormLeft() const;
    void SetFormLeft(int value) { formLeft_ = value; }
    int FormTop() const;
    void SetFormTop(int value) { formTop_ = value; }
    int FormWidth() const;
    void SetFormWidth(int value) { formWidth_ = value; }
    int FormHeight() const;
    void SetFormHeight(int value) { formHeight_ = value; }
    bool Maximized();
    void SetMaximized(bool value) { maximized_ = value; }
    TPosition Position = TPosition::poScreenCenter;
    const QFont& Font() const { return font_; }
    void SetFont(const QFont& font);
    int FontSize = 12;
    bool ItalicHeading = true;
    double LeftMargin = 0.3;
    double RightMargin = 0.9;
    bool AutoURLs = true;
    bool AllowCopy() const { return allowCopy_; }
    void SetAllowCopy(bool value);
    bool ShowModal = false;
    bool ShowAboutButton = false;
    bool Refreshing() const { return refreshing_; }
    void SetRefreshing(bool value);
    QString JumpTo;
    QColor Color() const { return color_; }
    void SetColor(const QColor& value);
    TSizeGrip SizeGrip = TSizeGrip::sgStatusBar;
    bool DarkMode = false;
    // Qt scales windows for the screen itself; the switch is kept for its callers.
    bool ManualScale = false;
    bool ContentsHorzScrollbar = false;
    int MaxLength = 0;
    bool Scaled = true;
    bool ShowHint = false;
    bool AutoScroll = false;
    std::function<void(QObject* sender)> OnShow;
    std::function<void(QObject* sender)> OnClose;
    std::function<void(QObject* sender)> OnDialogDestroy;
    std::function<void(QObject* sender)> OnDestroy;

    bool Visible() const;
    bool HelpDialogCreated() const;
    bool IsEmpty() const;

    QPointer<Thelpdialog> HelpDialog;
    // Makes Execute return to the default size and load the content after showing a modeless
    // window. Loading from the HTML file resets it.
    bool ReloadText = false;
    // Copied to the window when it is created, so a change applies to the next one.
    bool ClearOnClose = true;
    bool DialogDestroyedFlag() const { return dialogDestroyed_; }

    bool Execute(const QString& topic = {});
    bool ShowHelp() { return Execute(); }
    bool ShowHelpTopic(const QString& topic);
    void JumpToTopic(const QString& topic);

    void AddHTML(const QString& html, bool clearing);
    bool AddHTMLFromFile(const QString& fname, bool clearing);
    void AddMainHeading(const QString& s, help::Color color = kNoColor,
                        help::Color backcol = kNoColor);
    void AddSubHeading(const QString& s, help::Color color = kNoColor,
                       help::Color backcol = kNoColor);
    void AddLine(const QString& s, help::Color color = kNoColor, help::Color backcol = kNoColor);
    void AddText(const QString& s, help::Color color = kNoColor, help::Color backcol = kNoColor);
    void AddContentsMarker(const QString& label);
    void AddBlankLine();
    void AddToHistory(int location);
    void Clear();
    void HistoryGoBack();
    void HistoryGoForwards();
    int GetScrollLine();
    void ScrollToLine(int line);
    QString ConvertLongHTMLStringToStringLiterals(const QString& s);
    bool HTMLFileToStringLiteralsOnClipboard(const QString& fname);
    void SetDefaultWidthAndHeight();
    void SetDefaultFontSize() { FontSize = 10; }

  private:
    void CreateHelpDialog();
    bool EnsureDialog();
    void JumpToRequestedTopic(const QString& topic);
    void DialogShown();
    void DialogClosed();
    void DialogDestroyed();

    QString text_;
    QString pendingHTML_;
    QString htmlFileName_;
    // The constructor replaces the zeros with a centred place.
    int formLeft_ = 0;
    int formTop_ = 0;
    int formWidth_ = 700;
    int formHeight_ = 600;
    bool maximized_ = false;
    QFont font_;
    bool allowCopy_ = true;
    bool refreshing_ = false;
    QColor color_;
    std::optional<int> scrollLine_;
    // Starts true so that the first Add call makes a window.
    bool dialogDestroyed_ = true;
};

}  // namespace tl::help
