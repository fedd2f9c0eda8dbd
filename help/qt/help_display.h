#pragma once

#include <QString>
#include <QTextEdit>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "help/renderer.h"

class QStatusBar;

namespace tl::help {

class TextDocumentTarget;

// One entry of the display's contents list: a label and where it points.
struct ContentsEntry {
    QString label;
    int position = 0;
};

// The read-only rich-text control of the help window. It renders HTML through the
// renderer, keeps the link list the renderer fills, and turns it into a contents list,
// clickable links, hover feedback in a status bar and a ten-place position history.
// Lines, for positioning and scrolling, are the document's paragraphs.
class THelpDisplay : public QTextEdit {
    Q_OBJECT

  public:
    explicit THelpDisplay(QWidget* parent = nullptr);
    ~THelpDisplay() override;

    QString HTML() const { return html_; }
    void SetHTML(const QString& html);

    bool ItalicHeading = true;
    std::function<void(const QString& url)> OnURLClick;
    // Opens a file or web address with the desktop; tests put a recorder here.
    std::function<void(const QString& target)> OnOpen;
    double LeftMargin() const { return leftMargin_; }
    void SetLeftMargin(double cm);
    double RightMargin() const { return rightMargin_; }
    void SetRightMargin(double cm);
    bool AutoURLs = true;
    const std::vector<ContentsEntry>& Contents() const { return contents_; }
    bool HideTheCaret() const { return hideTheCaret_; }
    void SetHideTheCaret(bool value);
    bool AllowCopy = true;
    QStatusBar* StatusBar = nullptr;
    bool Refreshing = false;
    const LinkList& URLs() const { return urls_; }

    // A pass lets the GUI handle events at each link, and a handler may come back here:
    // while one pass runs, another one, a load and a clearing are refused, so the
    // document never changes under the renderer.
    void InputHTML(const std::string& html, bool clearing, const std::string& folder);
    bool Loading() const { return loading_; }
    // Called after each pass, once the display is no longer loading.
    std::function<void()> OnLoaded;
    bool LoadHTMLFromFile(const QString& fname, bool clearing);
    void AddContentsMarker(const QString& label);
    void Clear();
    void UpdateContents();

    // Adding from code; kNoColor keeps the colour (color) or the background (backcol).
    void AddMainHeading(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddSubHeading(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddLine(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddText(const QString& s, Color color = kNoColor, Color backcol = kNoColor);
    void AddBlankLine();

    int CmToPixels(double cm) const;
    void PositionLine(int line, bool moveCaret, int percent);
    void ScrollToTop();
    void ScrollToBottom();
    int GetScrollLine() const;
    void ScrollToLine(int line);
    int FirstVisibleLine() const;
    int LastVisibleLine() const;
    int LineCount() const;
    int LineFromPosition(int position) const;
    int CaretPosition() const;
    void SetCaretPosition(int position);
    int CaretLine() const;
    int CaretColumn() const;
    void HideCaret();

    void AddToHistory(int location);
    void HistoryGoBack();
    void HistoryGoForwards();
    // Most recent first; the pointer counts from 1.
    std::vector<int> History() const;
    int HistoryPointer() const { return historyPointer_; }

    // What a click on the link list's entry does, and the widget's own link reports.
    void ShowURL(const QString& url);

    // Developer tools: a help text as string literals for program source.
    static QString ConvertLongHTMLStringToStringLiterals(QString s);
    static bool HTMLFileToStringLiteralsOnClipboard(const QString& fname);

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void ApplyMargins();
    void SetDefaultFont();
    void ApplyColors(Color color, Color backcol);
    int CharacterAt(const QPoint& viewportPoint) const;
    bool ExactlyUnderlined(int character) const;
    void JumpTo(int position);
    void OpenWithShell(const QString& target);
    void OpenLink(const QString& target);
    void ClearNow();
    void LayOutHidden();
    void FinishPass();

    std::unique_ptr<TextDocumentTarget> target_;
    QString html_;
    QString folder_;  // of the file loaded last: relative pictures are found there
    double leftMargin_ = 0.3;
    double rightMargin_ = 0.9;
    bool hideTheCaret_ = true;
    bool loading_ = false;
    bool recolorPending_ = false;
    LinkList urls_;
    std::vector<ContentsEntry> contents_;
    std::array<int, 10> history_{};
    int historyCount_ = 0;
    int historyPointer_ = 0;
};

}  // namespace tl::help
