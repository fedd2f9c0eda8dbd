/*
 * Builds the help window around a display, a contents list and a find dialog, and keeps them in
 * step. HTML goes to HelpDisplay; UpdateContents then copies the display's contents entries into
 * the list with their document positions, and a click, Enter or JumpToContentItem takes the caret
 * to such a position. Loading a document can let events in, so several methods that change it, and
 * closing, first check Loading(). Controls are placed by Layout instead of a Qt layout, so a
 * change of size or visibility must be followed by it. Key presses pass through eventFilter to
 * HandleKey before the controls see them.
 */
#include "help/qt/help_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "common/qt/gui_helpers.h"

namespace tl::help {

// True from the start of the window's constructor until the end of its destructor body, so it is
// still true while OnDestroy runs.
bool HelpWindowExists = false;

namespace {

// The item data slot that holds an entry's document position. UpdateContents writes it and
// contentslbClick reads it.
constexpr int kPositionRole = Qt::UserRole + 1;

}  // namespace

// ---- find dialog ----

THelpFindDialog::THelpFindDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("HelpFindDialog");
    setWindowTitle("Find");
    text_ = new QLineEdit(this);
    matchCase_ = new QCheckBox("Match &case", this);
    wholeWord_ = new QCheckBox("Match &whole word only", this);
    auto* next = new QPushButton("&Find Next", this);
    // Makes Enter in the text field search for the next match.
    next->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    auto* form = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Fi&nd what:", this));
    row->addWidget(text_);
    row->addWidget(next);
    form->addLayout(row);
    auto* options = new QHBoxLayout;
    options->addWidget(matchCase_);
    options->addWidget(wholeWord_);
    options->addStretch();
    options->addWidget(cancel);
    form->addLayout(options);
    connect(next, &QPushButton::clicked, this, [this] {
        // OnFind may be unset, and an empty text is not searched for. The dialog does no searching
        // itself: its owner reads the text and options back through the getters.
        if (OnFind && !text_->text().isEmpty()) {
            OnFind();
        }
    });
    // Closing only hides the dialog, so the text and both options are still there at the next
    // search.
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

QString THelpFindDialog::FindText() const {
    return text_->text();
}
void THelpFindDialog::SetFindText(const QString& text) {
    text_->setText(text);
}
bool THelpFindDialog::MatchCase() const {
    return matchCase_->isChecked();
}
bool THelpFindDialog::WholeWord() const {
    return wholeWord_->isChecked();
}

// ---- help window ----

Thelpdialog::Thelpdialog(QWidget* parent) : QDialog(parent) {
    // The controls below are made with `this` as parent, so Qt deletes them with the window. Those
    // that eventFilter, SetDarkMode, Clear or Layout use must exist before these run, which is why
    // the filters and calls come last.
    HelpWindowExists = true;
    setObjectName("helpdialog");
    setWindowTitle("Help Dialog");
    setSizeGripEnabled(false);
    QFont font("Segoe UI");
    font.setPixelSize(15);
    setFont(font);
    setMinimumSize(500, 400);
    // No resize event is delivered before the first show, so this does not run Layout on controls
    // that are still to be created.
    resize(673, 501);

    contentslabel = new QLabel("Contents:", this);
    contentslabel->setGeometry(16, 4, 61, 20);
    // At least as wide as its text in the font the system substitutes for Segoe UI.
    contentslabel->resize(std::max(61, contentslabel->sizeHint().width()), 20);
    contentslb = new QListWidget(this);
    contentslb->setObjectName("contentslb");
    contentslb->setGeometry(16, 22, 153, 417);
    QFont listFont("Tahoma");
    listFont.setPixelSize(13);
    contentslb->setFont(listFont);
    contentslb->setUniformItemSizes(true);
    // Off until SetContentsHorzScrollbar turns it on; until then long labels are cut.
    contentslb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HelpDisplay = new THelpDisplay(this);
    HelpDisplay->setObjectName("HelpDisplay");
    HelpDisplay->setGeometry(184, 22, 481, 417);
    HelpDisplay->ItalicHeading = true;
    HelpDisplay->SetLeftMargin(0.3);
    HelpDisplay->SetRightMargin(0.9);
    HelpDisplay->AutoURLs = true;
    HelpDisplay->SetHideTheCaret(false);
    HelpDisplay->AllowCopy = true;

    // Creates one button at its design place. Auto-default is turned off because a dialog
    // otherwise lets Enter press a button that merely has the focus.
    auto button = [this](const char* name, const QString& text, const QString& hint, QRect place,
                         bool flat) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setGeometry(place);
        b->setFlat(flat);
        b->setAutoDefault(false);
        return b;
    };
    backbtn = button("backbtn", "<", "Go back", {208, 446, 30, 20}, true);
    Forwardsbtn = button("Forwardsbtn", ">", "Go forwards", {242, 446, 30, 20}, true);
    copybtn =
        button("copybtn", "Co&py", "Copy displayed text to clipboard", {325, 446, 51, 23}, true);
    findbtn = button("findbtn", "&Search", "Search the document", {383, 446, 57, 23}, true);
    aboutbtn = button("aboutbtn", "?", "About this help viewer", {16, 452, 25, 25}, false);
    closebtn = button("closebtn", "&Close", {}, {529, 442, 75, 34}, false);
    sb = new QStatusBar(this);
    sb->setObjectName("sb");
    sb->setGeometry(0, 478, 673, 23);
    // The display borrows the status bar; the window remains its parent.
    HelpDisplay->StatusBar = sb;
    HelpFindDialog = new THelpFindDialog(this);
    HelpFindDialog->OnFind = [this] { HelpFindDialogFind(); };
    Timer1 = new QTimer(this);
    // Fires once, 10 ms after showEvent starts it, and hides the caret again once the show has
    // settled.
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);

    // The item height follows the list font: its point size plus 10.
    const int pointSize = QFontInfo(listFont).pointSize();
    // The size comes from QFontInfo because listFont was set in pixels, for which QFont itself
    // reports a point size of -1. A resolved size of 10 gives items 20 pixels high.
    contentslb->setStyleSheet(
        QStringLiteral("QListWidget::item { height: %1px; }").arg(pointSize + 10));

    connect(contentslb, &QListWidget::itemClicked, this, &Thelpdialog::contentslbClick);
    connect(backbtn, &QPushButton::clicked, this, &Thelpdialog::HistoryGoBack);
    connect(Forwardsbtn, &QPushButton::clicked, this, &Thelpdialog::HistoryGoForwards);
    connect(copybtn, &QPushButton::clicked, this, &Thelpdialog::copybtnClick);
    connect(findbtn, &QPushButton::clicked, this, &Thelpdialog::StartSearch);
    connect(aboutbtn, &QPushButton::clicked, this, &Thelpdialog::aboutbtnClick);
    connect(closebtn, &QPushButton::clicked, this, &QDialog::close);
    connect(Timer1, &QTimer::timeout, this, [this] { HelpDisplay->HideCaret(); });

    // Keys reach the window before its controls.
    for (QWidget* w : findChildren<QWidget*>()) {
        w->installEventFilter(this);
    }
    // Wheel events of a scroll area arrive at its viewport, and eventFilter compares with that.
    contentslb->viewport()->installEventFilter(this);
    // Keys of the window itself too: Esc must close it (and store its place), not only
    // hide it as a dialog's own Esc would.
    installEventFilter(this);
    setMouseTracking(true);

    // The renderer lets events through at each link, and a close (Esc, the close box, the
    // close button) may arrive then: clearing or destroying the window would pull the
    // document from under it. Such a close waits for the end of the load, and comes in
    // from the event loop, after whoever started the load is done with the window.
    HelpDisplay->OnLoaded = [this] {
        if (closePending_) {
            // Reset before the new close is queued, so one delayed request causes one close. With
            // `this` as context, the queued call is dropped if the window is destroyed first.
            closePending_ = false;
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        }
    };

    SetDarkMode(false);
    Clear();
    aboutbtn->setVisible(ShowAboutButton);
    Layout();
}

// OnDestroy runs first, while the child controls still exist; the QObject base deletes them after
// this body.
Thelpdialog::~Thelpdialog() {
    if (OnDestroy) {
        OnDestroy();
    }
    HelpWindowExists = false;
}

void Thelpdialog::SetAllowCopy(bool value) {
    allowCopy_ = value;
    HelpDisplay->AllowCopy = value;
    copybtn->setVisible(value);
}

void Thelpdialog::SetSizeGrip(TSizeGrip value) {
    sizeGrip_ = value;
    // While the window is hidden the choice is only stored, and showEvent applies it.
    if (isVisible()) {
        ApplySizeGrip();
    }
}

void Thelpdialog::ApplySizeGrip() {
    sb->setVisible(sizeGrip_ == TSizeGrip::sgStatusBar);
    sb->setSizeGripEnabled(sizeGrip_ == TSizeGrip::sgStatusBar);
    // The custom grip is created the first time it is wanted and kept from then on, hidden when
    // another kind is chosen. Layout must therefore allow for a null pointer.
    if (sizeGrip_ == TSizeGrip::sgCustom && customGrip_ == nullptr) {
        customGrip_ = new QSizeGrip(this);
    }
    if (customGrip_ != nullptr) {
        customGrip_->setVisible(sizeGrip_ == TSizeGrip::sgCustom);
    }
    // Showing or hiding the status bar changes the height left for everything above it.
    Layout();
}

QString Thelpdialog::Text() const {
    return HelpDisplay->toPlainText();
}

// Replaces the content with plain text. A call during a load does nothing, because the running
// load still works on the document.
void Thelpdialog::SetText(const QString& value) {
    if (HelpDisplay->Loading()) {
        return;
    }
    Clear();
    HelpDisplay->setPlainText(value);
    UpdateContents();
    HelpDisplay->HideCaret();
}

void Thelpdialog::SetHTML(const QString& value) {
    if (!value.isEmpty()) {
        // Gives a window that is still hidden its real control sizes before the display renders
        // into them.
        LayOutHidden();
        HelpDisplay->SetHTML(value);
        UpdateContents();
    }
}

// The name is stored in every case, but the file is read only if the display is idle and empty.
// Setting it over existing content does not replace that content.
void Thelpdialog::SetHTMLFileName(const QString& value) {
    htmlFileName_ = value;
    if (!value.isEmpty() && !HelpDisplay->Loading() && HelpDisplay->HTML().isEmpty() &&
        HelpDisplay->toPlainText().isEmpty()) {
        Clear();
        AddHTMLFromFile(value, true);
    }
}

void Thelpdialog::SetRefreshing(bool value) {
    refreshing_ = value;
    HelpDisplay->Refreshing = value;
}

void Thelpdialog::SetDarkMode(bool value) {
    darkMode_ = value;
    // Starting from the application palette each time is what lets `false` undo an earlier dark
    // mode. Window, display and list get separate palettes because their text colours differ.
    QPalette window = QApplication::palette();
    QPalette display = window;
    QPalette list = window;
    if (value) {
        const QColor dark(0x22, 0x22, 0x22);
        window.setColor(QPalette::Window, dark);
        window.setColor(QPalette::WindowText, Qt::gray);
        display.setColor(QPalette::Base, dark);
        display.setColor(QPalette::Text, Qt::gray);
        list.setColor(QPalette::Base, dark);
        list.setColor(QPalette::Text, Qt::white);
    }
    setPalette(window);
    HelpDisplay->setPalette(display);
    contentslb->setPalette(list);
}

void Thelpdialog::AddHTML(const QString& html, bool clearing) {
    if (HelpDisplay->Loading()) {
        return;
    }
    LayOutHidden();
    // toStdString gives UTF-8, the form the viewer works on.
    HelpDisplay->InputHTML(html.toStdString(), clearing, {});
    UpdateContents();
}

// Returns false both for a load already in progress and for a file that could not be loaded. In
// either case the contents list is left as it was.
bool Thelpdialog::AddHTMLFromFile(const QString& fname, bool clearing) {
    if (HelpDisplay->Loading()) {
        return false;
    }
    LayOutHidden();
    const bool loaded = HelpDisplay->LoadHTMLFromFile(fname, clearing);
    if (loaded) {
        UpdateContents();
    }
    HelpDisplay->HideCaret();
    return loaded;
}

// This and the next four methods hand their text straight to the display. They do not rebuild the
// contents list, as AddContentsMarker below does.
void Thelpdialog::AddMainHeading(const QString& s, Color color, Color backcol) {
    HelpDisplay->AddMainHeading(s, color, backcol);
}
void Thelpdialog::AddSubHeading(const QString& s, Color color, Color backcol) {
    HelpDisplay->AddSubHeading(s, color, backcol);
}
void Thelpdialog::AddLine(const QString& s, Color color, Color backcol) {
    HelpDisplay->AddLine(s, color, backcol);
}
void Thelpdialog::AddText(const QString& s, Color color, Color backcol) {
    HelpDisplay->AddText(s, color, backcol);
}
void Thelpdialog::AddBlankLine() {
    HelpDisplay->AddBlankLine();
}

void Thelpdialog::AddContentsMarker(const QString& label) {
    HelpDisplay->AddContentsMarker(label);
    UpdateContents();
}

void Thelpdialog::HistoryGoBack() {
    HelpDisplay->HistoryGoBack();
    HelpDisplay->HideCaret();
}

void Thelpdialog::HistoryGoForwards() {
    HelpDisplay->HistoryGoForwards();
    HelpDisplay->HideCaret();
}

void Thelpdialog::AddToHistory(int location) {
    HelpDisplay->AddToHistory(location);
}

// Lines have no settled places before the window is shown, so a hidden window reports 0, and
// ScrollToLine ignores its request.
int Thelpdialog::GetScrollLine() const {
    return isVisible() ? HelpDisplay->GetScrollLine() : 0;
}

void Thelpdialog::ScrollToLine(int line) {
    if (isVisible()) {
        HelpDisplay->ScrollToLine(line);
    }
}

void Thelpdialog::Clear() {
    if (HelpDisplay->Loading()) {
        return;
    }
    contentslb->clear();
    HelpDisplay->Clear();
    // The remembered line belongs to the document just removed; kept, it would send the next show
    // to an unrelated place.
    pendingJumpLine_.reset();
}

void Thelpdialog::SetContentsHorzScrollbar() {
    contentslb->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Rebuilds the list from the display's current entries, then gives the display the space that the
// list takes or frees. Row i matches Contents()[i], and JumpToContentItem relies on that when it
// selects a row.
void Thelpdialog::UpdateContents() {
    HelpDisplay->UpdateContents();
    const auto& contents = HelpDisplay->Contents();
    contentslb->clear();
    const QRect list = contentslb->geometry();
    if (!contents.empty()) {
        for (const ContentsEntry& e : contents) {
            auto* item = new QListWidgetItem(e.label, contentslb);
            item->setData(kPositionRole, e.position);
        }
        // right() is the last pixel inside the list, hence the + 1. At the design size that is 168
        // + 1 + 15 = 184. The move comes before the resize because the new width is worked out
        // from x().
        HelpDisplay->move(list.right() + 1 + 15, HelpDisplay->y());
        HelpDisplay->resize(width() - HelpDisplay->x() - 15, HelpDisplay->height());
        contentslb->show();
        contentslabel->show();
    } else {
        // Without entries the display moves to the list's left edge and takes the full width: 673
        // - 2 * 16 = 641 at the design size.
        contentslb->hide();
        contentslabel->hide();
        HelpDisplay->move(list.left(), HelpDisplay->y());
        HelpDisplay->resize(width() - 2 * list.left(), HelpDisplay->height());
    }
    HelpDisplay->HideCaret();
    Layout();
}

void Thelpdialog::contentslbClick(QListWidgetItem* item) {
    // Enter in the list passes currentItem(), which is null when no row is selected.
    if (item == nullptr) {
        return;
    }
    const int position = item->data(kPositionRole).toInt();
    HelpDisplay->SetCaretPosition(position);
    HelpDisplay->AddToHistory(position);
    HelpDisplay->PositionLine(HelpDisplay->LineFromPosition(position), false, 0);
}

// Compares labels without regard to case or outer spaces. With equal labels the first one wins;
// without a match nothing moves and the result is false.
bool Thelpdialog::JumpToContentItem(const QString& item) {
    const QString wanted = item.trimmed().toUpper();
    const auto& contents = HelpDisplay->Contents();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (contents[i].label.trimmed().toUpper() == wanted) {
            // Selecting a row in code does not send itemClicked, so the jump below is made once
            // and adds one history entry.
            contentslb->setCurrentRow(static_cast<int>(i));
            HelpDisplay->SetCaretPosition(contents[i].position);
            HelpDisplay->AddToHistory(contents[i].position);
            const int line = HelpDisplay->LineFromPosition(contents[i].position);
            HelpDisplay->PositionLine(line, true, 0);
            if (!isVisible()) {
                // A hidden window cannot scroll to its final place yet, so showEvent repeats the
                // jump with this line.
                pendingJumpLine_ = line;
            }
            return true;
        }
    }
    return false;
}

// ---- search ----

void Thelpdialog::StartSearch() {
    // Counts the matches since the search began or last wrapped. Zero tells HelpFindDialogFind
    // that there is no point in offering another round.
    numfindfound = 0;
    // The caret returns here if the user declines to start again at the beginning.
    startingpos = HelpDisplay->CaretPosition();
    HelpFindDialog->show();
    HelpFindDialog->raise();
}

// Finds the next match and selects it. The end of that selection is where the following call
// continues, so the position of the search lives in the display's cursor.
void Thelpdialog::HelpFindDialogFind() {
    const QString text = HelpFindDialog->FindText();
    QTextDocument::FindFlags flags;
    if (HelpFindDialog->MatchCase()) {
        flags |= QTextDocument::FindCaseSensitively;
    }
    if (HelpFindDialog->WholeWord()) {
        flags |= QTextDocument::FindWholeWords;
    }
    // Runs at most twice. After two matches a third call fails, asks, and on "yes" resets the
    // caret and the count. The second pass then finds the first match or, with the count at 0,
    // reports failure and returns.
    for (;;) {
        const QTextCursor caret = HelpDisplay->textCursor();
        // Starting at the end of the selection avoids finding the same match again. Without a
        // selection the search starts at the top of the document, not at the caret.
        const int from = caret.hasSelection() ? caret.selectionEnd() : 0;
        const QTextCursor found = HelpDisplay->document()->find(text, from, flags);
        if (!found.isNull()) {
            ++numfindfound;
            HelpDisplay->setTextCursor(found);
            HelpDisplay->ensureCursorVisible();
            return;
        }
        if (numfindfound == 0) {
            ShowMessageBox("Could not find \"" + text + "\"");
            return;
        }
        if (!AskYesNo("Item not found. Start again at the beginning?")) {
            HelpFindDialog->close();
            HelpDisplay->SetCaretPosition(startingpos);
            return;
        }
        HelpDisplay->SetCaretPosition(0);
        numfindfound = 0;
    }
}

// ---- copy ----

QString Thelpdialog::VisibleText() const {
    const QRect view = HelpDisplay->viewport()->rect();
    QTextCursor line = HelpDisplay->cursorForPosition(QPoint(1, 2));
    line.movePosition(QTextCursor::StartOfLine);
    QTextCursor last = HelpDisplay->cursorForPosition(QPoint(1, view.height() - 2));
    last.movePosition(QTextCursor::StartOfLine);
    QString text;
    for (;;) {
        // The selection is made on a copy so that `line` stays at the start of its line, ready to
        // be compared and moved down.
        QTextCursor whole = line;
        whole.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        // Embedded objects such as images stand in the text as one placeholder character, which
        // has no use on the clipboard.
        text += whole.selectedText().remove(QChar::ObjectReplacementCharacter) + "\r\n";
        const int at = line.position();
        // Stops at the last visible line, and also if moving down fails or makes no progress,
        // which would otherwise repeat forever.
        if (at >= last.position() || !line.movePosition(QTextCursor::Down) ||
            line.position() <= at) {
            break;
        }
        line.movePosition(QTextCursor::StartOfLine);
    }
    return text;
}

void Thelpdialog::copybtnClick() {
    const QString text = VisibleText();
    // With nothing but blank lines in view, what is already on the clipboard is kept.
    if (!text.trimmed().isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

void Thelpdialog::aboutbtnClick() {
    ShowAboutBox(this, "Tarnlight help viewer");
}

// ---- keys and mouse ----

bool Thelpdialog::HandleKey(QKeyEvent* key) {
    // Keys of the numeric pad carry an extra modifier; without it they act like the ordinary ones.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    QScrollBar* bar = HelpDisplay->verticalScrollBar();
    const bool plain = mods == Qt::NoModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    bool handled = true;
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (plain) {
                bar->triggerAction(key->key() == Qt::Key_Up ? QScrollBar::SliderSingleStepSub
                                                            : QScrollBar::SliderSingleStepAdd);
            } else if (mods == Qt::ShiftModifier) {
                // Shift with an arrow extends a selection. It goes to the control when copying is
                // allowed and is swallowed otherwise.
                handled = !HelpDisplay->AllowCopy;
            } else {
                handled = false;
            }
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (plain) {
                bar->triggerAction(key->key() == Qt::Key_PageUp ? QScrollBar::SliderPageStepSub
                                                                : QScrollBar::SliderPageStepAdd);
            } else {
                handled = false;
            }
            break;
        case Qt::Key_Home:
            if (ctrl) {
                HelpDisplay->PositionLine(0, true, 0);
            } else {
                handled = false;
            }
            break;
        case Qt::Key_End:
            if (ctrl) {
                HelpDisplay->PositionLine(HelpDisplay->LineCount() - 1, true, 90);
            } else {
                handled = false;
            }
            break;
        case Qt::Key_Escape:
            // Goes through closeEvent, so a close asked for during a load is put off like the
            // others.
            close();
            break;
        case Qt::Key_A:
        case Qt::Key_C:
        case Qt::Key_X:
            // With copying off, Ctrl+A, C and X are swallowed, the clipboard is emptied and the
            // selection is dropped. X does this without a message. With copying on, the control
            // gets the key.
            if (ctrl && !HelpDisplay->AllowCopy) {
                if (key->key() != Qt::Key_X) {
                    ShowMessageBox("Sorry, copying text not enabled.");
                }
                QApplication::clipboard()->setText(QString());
                QTextCursor c = HelpDisplay->textCursor();
                c.clearSelection();
                HelpDisplay->setTextCursor(c);
            } else {
                handled = false;
            }
            break;
        case Qt::Key_F:
            if (ctrl) {
                StartSearch();
            } else {
                handled = false;
            }
            break;
        default:
            handled = false;
    }
    if (handled) {
        HelpDisplay->HideCaret();
    }
    return handled;
}

bool Thelpdialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The list's itemClicked signal is for the mouse, so Enter is passed on here. This stands
        // before HandleKey, which has no use for Enter.
        if (watched == contentslb &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            contentslbClick(contentslb->currentItem());
            return true;
        }
        // The find dialog keeps its own keys.
        if (watched != HelpFindDialog &&
            !HelpFindDialog->isAncestorOf(qobject_cast<QWidget*>(watched))) {
            return HandleKey(key);
        }
    }
    if (event->type() == QEvent::Wheel && watched == contentslb->viewport()) {
        // The wheel over the list moves its highlight one item, without jumping.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        contentslb->setFocus();
        const int row = contentslb->currentRow();
        if (wheel->angleDelta().y() < 0) {
            // Stays on the last row: with five items and row 4 current, min(5, 4) is 4. If no row
            // is current, row is -1 and the first item is chosen.
            contentslb->setCurrentRow(std::min(row + 1, contentslb->count() - 1));
        } else if (wheel->angleDelta().y() > 0) {
            contentslb->setCurrentRow(std::max(row - 1, 0));
        }
        // Used up, so the list does not scroll as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Thelpdialog::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    if (contentslb->isVisible()) {
        contentslb->setFocus();
    }
}

// Arrives without a pressed button because the constructor turns on mouse tracking, and puts the
// arrow back over the window's own area.
void Thelpdialog::mouseMoveEvent(QMouseEvent* event) {
    QDialog::mouseMoveEvent(event);
    setCursor(Qt::ArrowCursor);
}

// Places the controls from the bottom up, each step using the one before: the close button gives
// the list height, that the display height, and that the button row. At 673 by 501 with a 23-pixel
// status bar, the close button is at 478 - 34 - 6 = 438, the list is 438 - 22 - 6 = 410 high and
// the row is at 432.
void Thelpdialog::Layout() {
    const int listLeft = contentslb->x();
    const int listTop = contentslb->y();
    // isVisibleTo answers for the bar itself even while the window is hidden, which LayOutHidden
    // needs; isVisible would be false then.
    const int statusTop = sb->isVisibleTo(this) ? height() - sb->height() : height();
    sb->setGeometry(0, height() - sb->height(), width(), sb->height());
    HelpDisplay->resize(width() - HelpDisplay->x() - listLeft, HelpDisplay->height());
    backbtn->move(HelpDisplay->x(), backbtn->y());
    closebtn->move(closebtn->x(), statusTop - closebtn->height() - 6);
    const int listHeight = closebtn->y() - listTop - 6;
    contentslb->resize(contentslb->width(), listHeight);
    HelpDisplay->resize(HelpDisplay->width(), listHeight);
    const int buttonsTop = HelpDisplay->y() + HelpDisplay->height();
    for (QPushButton* b : {backbtn, Forwardsbtn, copybtn, findbtn, aboutbtn}) {
        b->move(b->x(), buttonsTop);
    }
    Forwardsbtn->move(backbtn->x() + backbtn->width() + 3, buttonsTop);
    copybtn->move(Forwardsbtn->x() + Forwardsbtn->width() + 50, buttonsTop);
    findbtn->move(copybtn->x() + copybtn->width() + 14, buttonsTop);
    // Done last because it needs the final width of the display: the button ends at the display's
    // right edge.
    closebtn->move(HelpDisplay->x() + HelpDisplay->width() - closebtn->width() + 1, closebtn->y());
    if (customGrip_ != nullptr) {
        const QSize grip = customGrip_->sizeHint();
        customGrip_->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(),
                                 grip.height());
        // The grip overlaps the corner and must lie above the other controls to be reached by the
        // mouse.
        customGrip_->raise();
    }
    HelpDisplay->HideCaret();
}

void Thelpdialog::LayOutHidden() {
    // Until its first show a window gets no resize events: its controls keep the places
    // and sizes of the design while the window may already have another size.
    if (!isVisible()) {
        Layout();
    }
}

void Thelpdialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Layout();
}

// Brings the window up to date with what was set while it was hidden. OnShow comes after the caret
// is placed, so a position chosen by the callback is not overwritten.
void Thelpdialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (pendingJumpLine_) {
        // The jump of a topic asked for before the show, now that the lines have their
        // places: the caret stays at the topic, not at 0.
        HelpDisplay->PositionLine(*pendingJumpLine_, true, 0);
        pendingJumpLine_.reset();
    } else {
        HelpDisplay->SetCaretPosition(0);
    }
    if (OnShow) {
        OnShow();
    }
    // Read again because ShowAboutButton may have changed since the constructor used it.
    aboutbtn->setVisible(ShowAboutButton);
    Timer1->start();
    ApplySizeGrip();
    setWindowTitle(title_);
}

void Thelpdialog::closeEvent(QCloseEvent* event) {
    if (HelpDisplay->Loading()) {
        event->ignore();
        // The OnLoaded handler sees this flag and asks for the close again. OnClose has not been
        // called yet and runs with that later close.
        closePending_ = true;
        return;
    }
    if (ClearOnCloseDialog) {
        // Reached only when no load is running, so Clear does not turn the request down.
        Clear();
    }
    QDialog::closeEvent(event);
    // Called last, when the content may already be cleared; a callback that needs the text cannot
    // count on finding it.
    if (OnClose) {
        OnClose();
    }
}

}  // namespace tl::help
