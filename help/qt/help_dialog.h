#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "help/qt/help_display.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSizeGrip;
class QStatusBar;
class QTimer;

namespace tl::help {

enum class TSizeGrip { sgNone, sgStatusBar, sgCustom };

// Switched on while a help window exists; the help component reads it.
extern bool HelpWindowExists;

// The find dialog of the help window: a text, match case, whole word. It asks its
// owner to find each time "Find Next" is pressed.
class THelpFindDialog : public QDialog {
    Q_OBJECT

  public:
    explicit THelpFindDialog(QWidget* parent);
    QString FindText() const;
    void SetFindText(const QString& text);
    bool MatchCase() const;
    bool WholeWord() const;
    std::function<void()> OnFind;

  private:
    QLineEdit* text_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
};

// The help window: a contents list on the left, the help display on the right, back and
// forwards, copy, search, close, and a status bar with the target of the hovered link.
class Thelpdialog : public QDialog {
    Q_OBJECT

  public:
    explicit Thelpdialog(QWidget* parent = nullptr);
    ~Thelpdialog() override;

    QLabel* contentslabel;
    QListWidget* contentslb;
    THelpDisplay* HelpDisplay;
    QPushButton* backbtn;
    QPushButton* Forwardsbtn;
    QPushButton* copybtn;
    QPushButton* findbtn;
    QPushButton* aboutbtn;
    QPushButton* closebtn;
    QStatusBar* sb;
    THelpFindDialog* HelpFindDialog;
    QTimer* Timer1;

    bool AllowCopy() const { return allowCopy_; }
    void SetAllowCopy(bool value);
    TSizeGrip SizeGrip() const { return sizeGrip_; }
    void SetSizeGrip(TSizeGrip value);
    QString Title() const { return title_; }
    void SetTitle(const QString& value) { title_ = value; }
    QString Text() const;
    void SetText(const QString& value);
    QString HTML() const { return HelpDisplay->HTML(); }
    void SetHTML(const QString& value);
    QString HTMLFileName() const { return htmlFileName_; }
    void SetHTMLFileName(const QString& value);
    double LeftMargin = 0.3;
    double RightMargin = 0.9;
    bool AutoURLs = true;
    bool ClearOnCloseDialog = false;
    bool ShowAboutButton = false;
    bool Refreshing() const { return refreshing_; }
    void SetRefreshing(bool value);
    bool DarkMode() const { return darkMode_; }
    void SetDarkMode(bool value);

    bool StandAloneHelpViewer = false;
    bool ShowingModally = false;
    std::function<void()> OnShow;
    std::function<void()> OnClose;
    std::function<void()> OnDestroy;

    void AddHTML(const QString& html, bool clearing);
    bool AddHTMLFromFile(const QString& fname, bool clearing);
    void AddMainHeading(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddSubHeading(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddLine(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddText(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddBlankLine();
    void AddContentsMarker(const QString& label);
    void HistoryGoBack();
    void HistoryGoForwards();
    void AddToHistory(int location);
    int GetScrollLine() const;
    void ScrollToLine(int line);
    void Clear();
    void SetContentsHorzScrollbar();
    void UpdateContents();
    bool JumpToContentItem(const QString& item);

    void StartSearch();
    int numfindfound = 0;
    int startingpos = 0;
    // The text the Copy button puts on the clipboard: the lines in view.
    QString VisibleText() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void contentslbClick(QListWidgetItem* item);
    void copybtnClick();
    void aboutbtnClick();
    void HelpFindDialogFind();
    bool HandleKey(QKeyEvent* key);
    void Layout();
    void LayOutHidden();
    void ApplySizeGrip();

    bool allowCopy_ = true;
    TSizeGrip sizeGrip_ = TSizeGrip::sgStatusBar;
    QString title_;
    QString htmlFileName_;
    bool refreshing_ = false;
    bool darkMode_ = false;
    QSizeGrip* customGrip_ = nullptr;
    // A close asked for while the display loads; carried out once the load has ended.
    bool closePending_ = false;
    // A contents jump made before the window was first shown: its line goes to the top
    // once the window has its size.
    std::optional<int> pendingJumpLine_;
};

}  // namespace tl::help
