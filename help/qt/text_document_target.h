#pragma once

#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>
#include <string>

#include "help/rich_text.h"

class QTextEdit;

namespace tl::help {

// The renderer's rich-text operations on a QTextEdit's document. Insertion attributes are
// kept here and turned into a QTextCharFormat only when text is inserted, so a pass
// inserts whole runs, never a character at a time. Pictures are added to the document as
// resources; the clipboard is left alone.
class TextDocumentTarget : public RichText {
  public:
    explicit TextDocumentTarget(QTextEdit* edit);

    // Called by Clear(): the owner empties the document and what it keeps with it.
    std::function<void()> onClear;

    // Takes the edit's caret before a pass, and hands it back after.
    void BeginPass();
    void EndPass();
    // Insertion attributes back to the edit's font, plain black-on-automatic.
    void ResetAttributes();
    QTextCursor& Cursor() { return cursor_; }
    // Gives the text in the display's link and rule colours (kLinkTextColor, kRuleColor)
    // the colours that read on the background the edit paints now: after a palette change.
    void RecolorThemedText();

    void Clear() override;
    void InsertText(std::string_view utf8) override;
    void InsertLineBreak() override;
    std::string FontName() const override { return fontName_; }
    void SetFontName(const std::string& name) override;
    int FontSize() const override { return size_; }
    void SetFontSize(int points) override;
    Color TextColor() const override { return color_; }
    void SetTextColor(Color color) override;
    unsigned Style() const override { return style_; }
    void SetStyle(unsigned style) override;
    Color Background() const override { return background_; }
    void SetBackground(Color color) override;
    Alignment ParagraphAlignment() const override;
    void SetParagraphAlignment(Alignment alignment) override;
    int FirstIndent() const override;
    void SetFirstIndent(int points) override;
    int RightIndent() const override;
    void SetRightIndent(int points) override;
    int CaretPosition() const override { return cursor_.position(); }
    std::string CaretLineText() const override;
    bool CaretOnFirstLine() const override;
    int ClientWidth() const override;
    int ClientHeight() const override;
    int UnderscoreWidth() const override;
    std::optional<PictureSize> JpegSize(const std::string& path) override;
    bool InsertPicture(const std::string& path, int width, int height) override;
    void SuspendRepaint() override;
    void ResumeRepaint() override;
    void ProcessPendingEvents() override;

  private:
    const QTextCharFormat& Format();
    QColor ThemedColor(Color which) const;
    void SetIndent(int property, int points);

    QTextEdit* edit_;
    QTextCursor cursor_;
    std::string fontName_;
    int size_ = 12;
    Color color_ = kWindowTextColor;
    unsigned style_ = 0;
    Color background_ = kWindowColor;
    QTextCharFormat format_;
    bool formatDirty_ = true;
    int suspended_ = 0;
    int pictureCount_ = 0;
};

}  // namespace tl::help
