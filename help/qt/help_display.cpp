/*
 * Renders help HTML into a read-only text view and serves its links, contents list, scrolling and
 * jump history. SetHTML, LoadHTMLFromFile and AddContentsMarker go through InputHTML, which has
 * RenderHTML write into the document by way of target_ and fill urls_; the contents list, hover
 * and clicks are then answered from urls_ by character position. The Add... methods write through
 * target_ directly, each between BeginPass and EndPass. The loading_ flag bars a second load, a
 * clear or added text while a pass runs, and OnLoaded tells the owner when it has ended.
 */
#include "help/qt/help_display.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QUrl>
#include <cmath>

#include "common/files.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"
#include "help/qt/text_document_target.h"

namespace tl::help {

namespace {

// Restores the screen cursor, hides the caret and ends the loading state when a pass
// ends, also by an exception.
class LoadingScope {
  public:
    // The flag is held by reference, so it is the display's own loading_ that changes. Override
    // cursors form a stack: each one set here needs exactly one restore.
    LoadingScope(THelpDisplay* display, bool& loading) : display_(display), loading_(loading) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        loading_ = true;
    }
    ~LoadingScope() {
        QApplication::restoreOverrideCursor();
        display_->HideCaret();
        loading_ = false;
    }
    // A copy would restore the cursor a second time and end the loading state too early.
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

  private:
    THelpDisplay* display_;
    bool& loading_;
};

}  // namespace

// Order matters at the end: ClearNow uses target_, so the target has to exist first. The target's
// hook calls ClearNow rather than Clear because Clear does nothing while loading_ is set.
THelpDisplay::THelpDisplay(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // The mouse can select text, but Qt's own link handling stays off: clicks are resolved in
    // mousePressEvent.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setCursorWidth(0);
    // Without tracking, move events come only with a button held down, and hovering a link would
    // show neither hand nor target.
    viewport()->setMouseTracking(true);
    SetDefaultFont();
    target_ = std::make_unique<TextDocumentTarget>(this);
    target_->onClear = [this] { ClearNow(); };
    ClearNow();
}

// Defined here because deleting target_ needs the complete TextDocumentTarget type, which this
// file includes.
THelpDisplay::~THelpDisplay() = default;

void THelpDisplay::SetDefaultFont() {
    // Calibri at 12 points on the newer systems (IsWindowsVistaOrLater is always true
    // here); fontconfig substitutes a metric-compatible face where it is missing.
    QFont font(IsWindowsVistaOrLater() ? QStringLiteral("Calibri") : QStringLiteral("Tahoma"));
    font.setPointSize(IsWindowsVistaOrLater() ? 12 : 10);
    setFont(font);
    document()->setDefaultFont(font);
}

// Converts by way of inches, 2.54 cm each, and rounds to the nearest pixel. At 96 dpi 0.3 cm is
// 11.34, so 11 pixels, and 0.9 cm is 34.02, so 34.
int THelpDisplay::CmToPixels(double cm) const {
    return static_cast<int>(std::nearbyint(cm / 2.54 * logicalDpiX()));
}

void THelpDisplay::SetLeftMargin(double cm) {
    leftMargin_ = cm;
    ApplyMargins();
}

void THelpDisplay::SetRightMargin(double cm) {
    rightMargin_ = cm;
    ApplyMargins();
}

void THelpDisplay::ApplyMargins() {
    // A right margin of exactly -1 means "the same as the left one".
    const double right = rightMargin_ == -1 ? leftMargin_ : rightMargin_;
    // Starting from the present format keeps the root frame's other properties; only the four
    // margins are replaced.
    QTextFrameFormat f = document()->rootFrame()->frameFormat();
    f.setLeftMargin(CmToPixels(leftMargin_));
    f.setRightMargin(CmToPixels(right));
    // FirstVisibleLine and LastVisibleLine repeat this 2 as a literal, so the values have to
    // change together. PositionLine reads the top margin back from the format.
    f.setTopMargin(2);
    f.setBottomMargin(2);
    document()->rootFrame()->setFrameFormat(f);
}

void THelpDisplay::SetHideTheCaret(bool value) {
    hideTheCaret_ = value;
    clearFocus();
}

// Passes the keyboard focus on to the window, if hideTheCaret_ asks for it. A display that is
// itself the top-level window keeps the focus, as there is nothing else to hand it to.
void THelpDisplay::HideCaret() {
    // The caret is never drawn (cursor width 0); only the keyboard focus matters.
    if (hideTheCaret_ && hasFocus() && window() != this) {
        window()->setFocus();
    }
}

// Replaces the whole text. During a running pass the string is only stored, not rendered. With
// Refreshing set the view is not sent to the top, so the caller can keep the reader's place.
void THelpDisplay::SetHTML(const QString& html) {
    html_ = html;
    if (loading_) {
        return;
    }
    InputHTML(html.toStdString(), true, {});
    if (!Refreshing) {
        ScrollToTop();
    }
}

void THelpDisplay::LayOutHidden() {
    // A hidden control gets its resize event only when it is first shown, and until then
    // its viewport keeps the toolkit's small default size: rules and pictures sized in
    // percent would be measured on that. The control lays itself out now instead.
    if (!isVisible()) {
        QResizeEvent resize(size(), size());
        // sendEvent delivers at once, so the viewport has its size before rendering starts; a
        // posted event would arrive too late.
        QCoreApplication::sendEvent(this, &resize);
    }
}

// The one way into RenderHTML. A call during a running pass is dropped without notice. With
// clearing false the HTML is added to the present text; folder is passed on to RenderHTML.
void THelpDisplay::InputHTML(const std::string& html, bool clearing, const std::string& folder) {
    if (loading_) {
        return;
    }
    LayOutHidden();
    // After the pass, also one that failed: colours that changed meanwhile, then whoever
    // waits for the pass to end.
    struct AfterPass {
        THelpDisplay* display;
        ~AfterPass() { display->FinishPass(); }
    } after{this};
    {
        // The inner block ends this scope before `after` is destroyed, also when an exception
        // unwinds. FinishPass therefore runs with loading_ already false, and an OnLoaded handler
        // may start another load.
        LoadingScope scope(this, loading_);
        target_->BeginPass();
        // Links in blue and rules in black, each lightened where the background is dark.
        RenderHTML(*target_, html, clearing, kLinkTextColor, folder, &urls_,
                   CmToPixels(leftMargin_ + rightMargin_));
        target_->EndPass();
        UpdateContents();
    }
}

// Carries out the recolouring that changeEvent put off during the pass, then calls OnLoaded last,
// when the colours are up to date.
void THelpDisplay::FinishPass() {
    if (recolorPending_) {
        recolorPending_ = false;
        target_->RecolorThemedText();
    }
    if (OnLoaded) {
        OnLoaded();
    }
}

// Returns false when a pass is running, the file is missing or an exception comes up; only the
// missing file is reported to the user.
bool THelpDisplay::LoadHTMLFromFile(const QString& fname, bool clearing) {
    if (loading_) {
        return false;
    }
    if (!QFileInfo(fname).isFile()) {
        ShowMessageBox("File not found.\n\n" + fname);
        return false;
    }
    try {
        // The bytes are taken as code page 1252 and turned into UTF-8 for the renderer. Reading
        // comes before anything is changed, so a failed read leaves the old text, scroll position
        // and folder_ in place.
        const std::string text = Cp1252ToUtf8(ReadFileBytes(fname.toStdString()));
        if (!Refreshing) {
            ScrollToTop();
        }
        // Kept beyond this call: clicks on pictures and on names without a scheme are looked up in
        // this folder later.
        folder_ = QFileInfo(fname).absolutePath();
        InputHTML(text, clearing, folder_.toStdString());
        if (!Refreshing) {
            ScrollToTop();
        }
        HideCaret();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Appends an empty named anchor through InputHTML, which also rebuilds the contents list. A label
// with a double quote is skipped, since the quote would end the name attribute early.
void THelpDisplay::AddContentsMarker(const QString& label) {
    if (!label.contains('"')) {
        InputHTML("<a name=\"Contents:" + label.toStdString() + "\"></a>", false, {});
    }
}

void THelpDisplay::Clear() {
    if (!loading_) {
        ClearNow();
    }
}

// Clears without looking at loading_, so that a pass can clear the text it is about to fill.
// Callers outside a pass use Clear.
void THelpDisplay::ClearNow() {
    document()->clear();
    // Clearing the document also discards its root frame format, so the margins have to be set
    // again.
    ApplyMargins();
    urls_.clear();
    contents_.clear();
    // With the count at zero AddToHistory skips its duplicate test and ignores the stale
    // history_[0]. The history then holds one entry, position 0, so Back can return to the top of
    // the text.
    historyCount_ = 0;
    historyPointer_ = 0;
    AddToHistory(0);
    target_->ResetAttributes();
    QTextCursor c(document());
    QTextBlockFormat f;
    f.setAlignment(Qt::AlignLeft);
    c.setBlockFormat(f);
    setTextCursor(c);
}

// Rebuilds the list from urls_ and keeps its order. Trailing blanks and control characters are cut
// from each label; a label of nothing else stays as an empty entry.
void THelpDisplay::UpdateContents() {
    contents_.clear();
    for (const LinkEntry& e : urls_) {
        if (e.rec.Kind == lkContents) {
            QString label = QString::fromStdString(e.text);
            while (!label.isEmpty() && label.back() <= QChar(' ')) {
                label.chop(1);
            }
            contents_.push_back({label, e.rec.Start});
        }
    }
}

// ---- adding from code ----

void THelpDisplay::ApplyColors(Color color, Color backcol) {
    // kNoColor leaves the target's present colour as it is; it does not reset it.
    if (color != kNoColor) {
        target_->SetTextColor(color);
    }
    if (backcol != kNoColor) {
        target_->SetBackground(backcol);
    }
}

// Works in several passes because AddBlankLine opens and closes a pass of its own. The size goes
// up by 7 and comes down after the first blank line, so from 12 points the heading and that line
// are set at 19 and the second blank line at 12. AddLine's SetStyle(0) ends the bold.
void THelpDisplay::AddMainHeading(const QString& s, Color color, Color backcol) {
    if (loading_) {
        return;
    }
    target_->BeginPass();
    target_->SetParagraphAlignment(Alignment::Center);
    ApplyColors(color, backcol);
    target_->SetFontSize(target_->FontSize() + 7);
    target_->SetStyle(kBold);
    target_->InsertText(s.toStdString());
    target_->EndPass();
    AddBlankLine();
    target_->BeginPass();
    target_->SetFontSize(target_->FontSize() - 7);
    target_->EndPass();
    AddBlankLine();
    target_->BeginPass();
    target_->SetParagraphAlignment(Alignment::Left);
    if (color != kNoColor) {
        // "No colour": the palette's text colour from here on.
        target_->SetTextColor(kWindowTextColor);
    }
    target_->EndPass();
}

void THelpDisplay::AddSubHeading(const QString& s, Color color, Color backcol) {
    if (loading_) {
        return;
    }
    target_->BeginPass();
    target_->SetParagraphAlignment(Alignment::Center);
    target_->SetFontSize(target_->FontSize() + 2);
    target_->SetStyle(kBold | (ItalicHeading ? kItalic : 0u));
    ApplyColors(color, backcol);
    target_->InsertText(s.toStdString());
    // The size is restored before the blank lines, so both have the normal height, unlike the
    // first one under a main heading.
    target_->SetFontSize(target_->FontSize() - 2);
    target_->EndPass();
    AddBlankLine();
    AddBlankLine();
    target_->BeginPass();
    target_->SetParagraphAlignment(Alignment::Left);
    target_->EndPass();
}

// Puts the break before its text, not after it, so a following AddText can go on in the same line.
void THelpDisplay::AddLine(const QString& s, Color color, Color backcol) {
    if (loading_) {
        return;
    }
    target_->BeginPass();
    target_->SetStyle(0);
    ApplyColors(color, backcol);
    // A new last line, wherever the caret is.
    target_->Cursor().movePosition(QTextCursor::End);
    // An empty document already has its first line; a break here would leave a blank one above the
    // text.
    if (!document()->isEmpty()) {
        target_->InsertLineBreak();
    }
    target_->InsertText(s.toStdString());
    target_->EndPass();
}

// Like AddLine but without a break: the text goes in at the target's cursor, with the style reset
// to plain.
void THelpDisplay::AddText(const QString& s, Color color, Color backcol) {
    if (loading_) {
        return;
    }
    target_->BeginPass();
    target_->SetStyle(0);
    ApplyColors(color, backcol);
    target_->InsertText(s.toStdString());
    target_->EndPass();
}

void THelpDisplay::AddBlankLine() {
    // The explicit colour also ends the colour of a heading above, which kNoColor would let run
    // on.
    AddLine({}, kWindowTextColor);
}

// ---- positions ----

int THelpDisplay::LineCount() const {
    // A "line" in this class is a text block, that is a paragraph, and not a row made by word
    // wrap. Line numbers start at 0.
    return document()->blockCount();
}

// Gives -1 for a position outside the text; PositionLine ignores such a line.
int THelpDisplay::LineFromPosition(int position) const {
    return document()->findBlock(position).blockNumber();
}

int THelpDisplay::CaretPosition() const {
    return textCursor().position();
}

void THelpDisplay::SetCaretPosition(int position) {
    QTextCursor c = textCursor();
    // characterCount includes the final paragraph separator, so the last valid position is one
    // less. An empty document has a count of 1 and allows only 0.
    c.setPosition(std::clamp(position, 0, document()->characterCount() - 1));
    setTextCursor(c);
}

int THelpDisplay::CaretLine() const {
    return textCursor().blockNumber();
}

int THelpDisplay::CaretColumn() const {
    return textCursor().positionInBlock();
}

// Scrolls so that the line's top stands percent of the view height below the upper edge. With a
// top of 1000, a view 400 pixels high and 25 percent, the offset is 100 and the scroll value 900.
// The scroll bar limits the value to its range, so lines near the end may stay lower.
void THelpDisplay::PositionLine(int line, bool moveCaret, int percent) {
    const QTextBlock block = document()->findBlockByNumber(line);
    if (!block.isValid()) {
        return;
    }
    verticalScrollBar()->setValue(0);
    // The top margin of the text is the formatting rectangle's top: the first line sits
    // right at it when the text is scrolled to the very top.
    const double top = document()->documentLayout()->blockBoundingRect(block).top() -
                       document()->rootFrame()->frameFormat().topMargin();
    const double offset = std::nearbyint(viewport()->height() * percent / 100.0);
    verticalScrollBar()->setValue(static_cast<int>(top - offset));
    // The caret moves after the scrolling. setTextCursor brings the caret into view, and by now
    // its line is there already, so the position just set is kept.
    if (moveCaret) {
        SetCaretPosition(block.position());
    }
}

void THelpDisplay::ScrollToTop() {
    PositionLine(0, false, 0);
}

// Asks for the last line at the top of the view; the scroll bar stops at its maximum, which shows
// the end of the text.
void THelpDisplay::ScrollToBottom() {
    PositionLine(LineCount() - 1, true, 0);
}

// The formatting rectangle is the viewport less the margins (2 pixels at the top and at
// the bottom); lines are read just inside it.
int THelpDisplay::FirstVisibleLine() const {
    return cursorForPosition(QPoint(CmToPixels(leftMargin_) + 1, 2 + 2)).blockNumber();
}

// cursorForPosition takes the nearest text, so a text that ends above the lower edge gives its
// last line.
int THelpDisplay::LastVisibleLine() const {
    return cursorForPosition(QPoint(CmToPixels(leftMargin_) + 1, viewport()->height() - 2 - 2))
        .blockNumber();
}

int THelpDisplay::GetScrollLine() const {
    return isVisible() ? FirstVisibleLine() : 0;
}

void THelpDisplay::ScrollToLine(int line) {
    if (isVisible()) {
        PositionLine(line, true, 0);
    }
}

// ---- history ----

void THelpDisplay::AddToHistory(int location) {
    // The newest entry is at index 0. A location equal to it is not stored again, and
    // historyPointer_ then stays where it is.
    if (historyCount_ > 0 && history_[0] == location) {
        return;
    }
    // Shifts from the end so that no entry is overwritten before it is copied; once the array is
    // full the oldest one drops out.
    for (std::size_t k = history_.size() - 1; k > 0; --k) {
        history_[k] = history_[k - 1];
    }
    historyCount_ = std::min(historyCount_ + 1, static_cast<int>(history_.size()));
    history_[0] = location;
    // The pointer counts from 1, the newest entry. Adding 120 and then 480 to a fresh history
    // gives 480, 120, 0 with the pointer at 1.
    historyPointer_ = 1;
}

// Moves one entry towards the older end: with 480, 120, 0 the first call jumps to 120, the next to
// 0. At the oldest entry it jumps there again.
void THelpDisplay::HistoryGoBack() {
    if (historyCount_ == 0) {
        return;
    }
    if (historyPointer_ < historyCount_) {
        ++historyPointer_;
    }
    JumpTo(history_[historyPointer_ - 1]);
}

void THelpDisplay::HistoryGoForwards() {
    if (historyCount_ == 0) {
        return;
    }
    if (historyPointer_ > 1) {
        --historyPointer_;
    }
    JumpTo(history_[historyPointer_ - 1]);
}

// Returns the entries in use, newest first; slots past historyCount_ hold no valid location.
std::vector<int> THelpDisplay::History() const {
    return {history_.begin(), history_.begin() + historyCount_};
}

// Adds nothing to the history, so going back and forwards leaves the list unchanged.
void THelpDisplay::JumpTo(int position) {
    SetCaretPosition(position);
    PositionLine(LineFromPosition(position), true, 0);
}

// ---- mouse ----

int THelpDisplay::CharacterAt(const QPoint& viewportPoint) const {
    const QTextBlock block = cursorForPosition(viewportPoint).block();
    if (!block.isValid() || block.layout() == nullptr) {
        return -1;
    }
    // From viewport to document coordinates by the scroll offsets, then relative to the block, as
    // the layout's lines are measured from the block's own origin.
    const QPointF point = QPointF(viewportPoint) +
                          QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()) -
                          block.layout()->position();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (point.y() < line.y() || point.y() >= line.y() + line.height()) {
            continue;
        }
        // naturalTextWidth is the width of the text itself, so the blank area right of it counts
        // as no character. cursorForPosition alone would give the nearest one. An empty line has
        // no width and ends here too.
        if (point.x() < line.x() || point.x() >= line.x() + line.naturalTextWidth()) {
            return -1;
        }
        // CursorOnCharacter gives the character under the point, not the nearest gap between two.
        // The clamp keeps the result within this row.
        const int offset = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        const int last = line.textStart() + std::max(0, line.textLength() - 1);
        return block.position() + std::clamp(offset, line.textStart(), last);
    }
    return -1;
}

bool THelpDisplay::ExactlyUnderlined(int character) const {
    QTextCursor c(document());
    // charFormat describes the character before the cursor, hence one further on.
    c.setPosition(character + 1);
    const QTextCharFormat f = c.charFormat();
    return f.fontUnderline() && f.fontWeight() <= QFont::Normal && !f.fontItalic() &&
           !f.fontStrikeOut();
}

void THelpDisplay::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    Qt::CursorShape shape = Qt::ArrowCursor;
    const int ch = CharacterAt(event->position().toPoint());
    if (ch >= 0 && ExactlyUnderlined(ch)) {
        shape = Qt::PointingHandCursor;
    }
    if (StatusBar != nullptr) {
        // Cleared at each move, so the target disappears as soon as the mouse leaves the link.
        StatusBar->clearMessage();
    }
    if (ch >= 0) {
        for (const LinkEntry& e : urls_) {
            // The range is half open: Start 50 with Len 4 covers 50 to 53. Entries without length,
            // such as bare anchors, cannot be hovered.
            if (e.rec.Len >= 1 && e.rec.Start <= ch && ch < e.rec.Start + e.rec.Len) {
                shape = Qt::PointingHandCursor;
                if (StatusBar != nullptr) {
                    StatusBar->showMessage(QString::fromStdString(e.text));
                }
                break;
            }
        }
    }
    viewport()->setCursor(shape);
    HideCaret();
}

void THelpDisplay::mousePressEvent(QMouseEvent* event) {
    QTextEdit::mousePressEvent(event);
    const int ch = CharacterAt(event->position().toPoint());
    if (ch < 0) {
        return;
    }
    // The caret position just after the clicked character; it goes into the history so that Back
    // returns to the line of the link.
    const int origin = ch + 1;
    if (!ExactlyUnderlined(ch)) {
        HideCaret();
        return;
    }
    // A message box below runs a nested event loop, in which the help window (and this
    // display with it) may be closed and deleted: nothing of this object is touched after
    // one unless it is still there.
    const QPointer<THelpDisplay> alive(this);
    // The link starts where the exactly-underlined run does, within the line.
    const int lineStart = document()->findBlock(ch).position();
    int linkStart = ch;
    // With a link at 50 to 53, a click on 52 walks back to 50, which must equal an entry's Start
    // below. The walk stops at the block's start or at the first character that is not purely
    // underlined.
    while (linkStart > lineStart && linkStart > 0 && ExactlyUnderlined(linkStart - 1)) {
        --linkStart;
    }
    for (const LinkEntry& e : urls_) {
        if (e.rec.Start != linkStart || e.rec.Len == 0 || ch < e.rec.Start ||
            ch >= e.rec.Start + e.rec.Len) {
            continue;
        }
        const QString text = QString::fromStdString(e.text);
        if (text.startsWith('#')) {
            const std::string target = e.text.substr(1);
            for (const LinkEntry& t : urls_) {
                // The first entry with this name wins, whatever the case of its letters.
                if (EqualsIgnoreCase(t.text, target)) {
                    SetCaretPosition(t.rec.Start);
                    PositionLine(CaretLine(), true, 0);
                    // Origin first, target second: the target becomes the newest entry, and one
                    // step back leads to the clicked link.
                    AddToHistory(origin);
                    AddToHistory(CaretPosition());
                    break;
                }
            }
        } else if (e.rec.Kind == lkImage) {
            QString path = text;
            // A picture beside the help file takes precedence; if none is there the name is tried
            // as it stands.
            if (QFileInfo(path).isRelative() && !folder_.isEmpty() &&
                QFileInfo::exists(folder_ + '/' + path)) {
                path = folder_ + '/' + path;
            }
            if (QFileInfo(path).isFile()) {
                OpenWithShell(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString());
            } else {
                ShowMessageBox("File (image) not found:\n\n" + path);
            }
        } else if (e.rec.Kind == lkFile) {
            QString path = text;
            if (path.startsWith("file://")) {
                path.remove(0, 7);  // leaves the absolute path
            }
            if (QFileInfo(path).isFile()) {
                OpenWithShell(QUrl::fromLocalFile(path).toString());
            } else {
                ShowMessageBox("File not found:\n\n" + path);
            }
        } else if (e.rec.Kind == lkLink) {
            OpenLink(text);
        }
        // One entry at most is followed. The loop also has to end here because urls_ may be gone
        // after a message box.
        break;
    }
    if (alive) {
        HideCaret();
    }
}

// An OnOpen handler replaces the desktop call entirely.
void THelpDisplay::OpenWithShell(const QString& target) {
    if (OnOpen) {
        OnOpen(target);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void THelpDisplay::OpenLink(const QString& target) {
    // Only web and mail addresses go to the desktop. A name without a scheme is a file
    // beside the help file that was not there when the page was made (it would otherwise
    // be taken for a web site of that name); any other scheme is not opened from a page.
    const QUrl url(target);
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        OpenWithShell(target);
        return;
    }
    if (!scheme.isEmpty()) {
        ShowMessageBox(
            "Only web addresses (http, https) and mail addresses open from the "
            "help:\n\n" +
            target);
        return;
    }
    // Reached only without a scheme. "notes.txt" with folder_ "/help" becomes "/help/notes.txt";
    // an absolute path stays as it is.
    QString path = target;
    if (QFileInfo(path).isRelative() && !folder_.isEmpty()) {
        path = folder_ + '/' + path;
    }
    if (QFileInfo(path).isFile()) {
        OpenWithShell(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString());
    } else {
        ShowMessageBox("File not found:\n\n" + path);
    }
}

void THelpDisplay::ShowURL(const QString& url) {
    if (OnURLClick) {
        OnURLClick(url);
        return;
    }
    if (url.size() > 7 && url[7] == '#') {
        const QTextCursor found =
            document()->find("label_000_" + url.mid(7), 0, QTextDocument::FindCaseSensitively);
        if (!found.isNull()) {
            SetCaretPosition(found.selectionStart());
            PositionLine(CaretLine(), true, 0);
        }
        return;
    }
    OpenLink(url);
}

void THelpDisplay::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    HideCaret();
}

// The focus is handed on as soon as it arrives, when hideTheCaret_ is set.
void THelpDisplay::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    HideCaret();
}

void THelpDisplay::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // target_ is still null while the constructor sets up the widget, and a palette change could
    // come in then.
    if (event->type() == QEvent::PaletteChange && target_ != nullptr) {
        // Links and rules follow the background; not under a pass that is running.
        if (loading_) {
            recolorPending_ = true;
        } else {
            target_->RecolorThemedText();
        }
    }
}

void THelpDisplay::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    // The margins are stored in centimetres, and the resolution may differ once the window is on
    // its screen, so the pixels are worked out again.
    ApplyMargins();
}

// ---- developer tools ----

QString THelpDisplay::ConvertLongHTMLStringToStringLiterals(QString s) {
    // A carriage return with line feed thus becomes a single blank.
    s.remove('\n');
    s.replace('\r', ' ');
    QString out = "HTML = \r\n";
    auto append = [&out](QString piece, const char* end) {
        // Quotes are doubled after the cut, so a pair is not split between two literals; a written
        // piece can therefore exceed 200 characters.
        piece.replace("'", "''");
        out += "'" + piece + "'" + end + "\r\n";
    };
    while (s.size() > 200) {
        qsizetype cut = 200;
        // Looks back from character 200 for a blank or '>' and cuts just after it: a blank at
        // index 180 gives a piece of 181 characters. With neither found the cut is at 200.
        for (qsizetype k = 200; k >= 2; --k) {
            if (s[k - 1] == ' ' || s[k - 1] == '>') {
                cut = k;
                break;
            }
        }
        append(s.left(cut), " +");
        s.remove(0, cut);
    }
    // Empty only when there was no input, as the loop leaves at least one character over. The
    // result is then just the first line.
    if (!s.isEmpty()) {
        append(s, ";");
    }
    return out;
}

// Decodes the file as LoadHTMLFromFile does. The clipboard is replaced only after the read has
// succeeded; a failed read returns false without a message.
bool THelpDisplay::HTMLFileToStringLiteralsOnClipboard(const QString& fname) {
    if (!QFileInfo(fname).isFile()) {
        ShowMessageBox("File not found.\n\n" + fname);
        return false;
    }
    try {
        const std::string text = Cp1252ToUtf8(ReadFileBytes(fname.toStdString()));
        QApplication::clipboard()->setText(
            ConvertLongHTMLStringToStringLiterals(QString::fromStdString(text)));
        ShowMessageBox("HTML in string literals has been placed on the clipboard");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tl::help
