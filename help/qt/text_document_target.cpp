#include "help/qt/text_document_target.h"

#include <QApplication>
#include <QCache>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tl::help {

namespace {

// Indents are kept in points as written; the block's margin gets pixels.
constexpr int kFirstIndentProperty = QTextFormat::UserProperty + 1;
constexpr int kRightIndentProperty = QTextFormat::UserProperty + 2;
// Which themed colour (kLinkTextColor, kRuleColor) a run of text was given.
constexpr int kThemedColorProperty = QTextFormat::UserProperty + 3;
// A picture larger than this on a side is not made; its placeholder shows instead.
constexpr int kMaxPictureSide = 16384;

QColor ToQColor(Color c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

Color FromQColor(const QColor& c) {
    return Rgb(c.red(), c.green(), c.blue());
}

}  // namespace

TextDocumentTarget::TextDocumentTarget(QTextEdit* edit) : edit_(edit), cursor_(edit->document()) {
    ResetAttributes();
}

void TextDocumentTarget::ResetAttributes() {
    const QFont font = edit_->font();
    fontName_ = font.family().toStdString();
    size_ = font.pointSize() > 0 ? font.pointSize() : 12;
    color_ = kWindowTextColor;
    style_ = 0;
    background_ = kWindowColor;
    formatDirty_ = true;
}

void TextDocumentTarget::BeginPass() {
    cursor_ = edit_->textCursor();
    cursor_.clearSelection();
}

void TextDocumentTarget::EndPass() {
    edit_->setTextCursor(cursor_);
}

const QTextCharFormat& TextDocumentTarget::Format() {
    if (formatDirty_) {
        QTextCharFormat f;
        f.setFontFamilies({QString::fromStdString(fontName_)});
        // The control shows sizes from 1 point on; what the renderer computes may be less.
        f.setFontPointSize(std::clamp(size_, 1, 1638));
        if (color_ == kWindowTextColor || color_ == kWindowColor || color_ == kNoColor) {
            f.clearForeground();
        } else if (color_ == kLinkTextColor || color_ == kRuleColor) {
            f.setForeground(ThemedColor(color_));
            f.setProperty(kThemedColorProperty, color_);
        } else {
            f.setForeground(ToQColor(color_));
        }
        if (background_ != kWindowColor) {
            f.setBackground(ToQColor(background_));
        }
        f.setFontWeight((style_ & kBold) != 0 ? QFont::Bold : QFont::Normal);
        f.setFontItalic((style_ & kItalic) != 0);
        f.setFontUnderline((style_ & kUnderline) != 0);
        f.setFontStrikeOut((style_ & kStrikeOut) != 0);
        format_ = f;
        formatDirty_ = false;
    }
    return format_;
}

QColor TextDocumentTarget::ThemedColor(Color which) const {
    // The viewport paints the text's background in the role it has, from the palette the
    // edit hands down to it (read from the edit: it hears of a change first).
    const Color background =
        FromQColor(edit_->palette().color(edit_->viewport()->backgroundRole()));
    const Color wanted = which == kLinkTextColor ? Color{0x0000FF} : Color{0x000000};
    return ToQColor(ReadableOn(wanted, background));
}

void TextDocumentTarget::RecolorThemedText() {
    formatDirty_ = true;
    struct Run {
        int position;
        int length;
        QColor color;
    };
    // Collected first: changing a format merges and splits the fragments being walked.
    std::vector<Run> runs;
    QTextDocument* document = edit_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.hasProperty(kThemedColorProperty)) {
                continue;
            }
            const QColor color = ThemedColor(format.intProperty(kThemedColorProperty));
            if (format.foreground().color() != color) {
                runs.push_back({fragment.position(), fragment.length(), color});
            }
        }
    }
    QTextCursor recolor(document);
    for (const Run& run : runs) {
        QTextCharFormat change;
        change.setForeground(run.color);
        recolor.setPosition(run.position);
        recolor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        recolor.mergeCharFormat(change);
    }
}

void TextDocumentTarget::Clear() {
    // The edit block of a pass in progress is closed around the clearing.
    if (suspended_ > 0) {
        cursor_.endEditBlock();
    }
    if (onClear) {
        onClear();
    } else {
        edit_->document()->clear();
    }
    cursor_ = QTextCursor(edit_->document());
    if (suspended_ > 0) {
        cursor_.beginEditBlock();
    }
}

void TextDocumentTarget::InsertText(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // The document breaks the paragraph at '\r' and at '\n' alike; a "\r\n" of a
    // preformatted block is one line break.
    if (text.contains('\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    cursor_.insertText(text, Format());
}

void TextDocumentTarget::InsertLineBreak() {
    // The new paragraph takes this one's paragraph attributes, and an empty one is as
    // high as the text in force.
    cursor_.insertBlock(cursor_.blockFormat(), Format());
}

void TextDocumentTarget::SetFontName(const std::string& name) {
    fontName_ = name;
    formatDirty_ = true;
}

void TextDocumentTarget::SetFontSize(int points) {
    size_ = points;
    formatDirty_ = true;
}

void TextDocumentTarget::SetTextColor(Color color) {
    color_ = color;
    formatDirty_ = true;
}

void TextDocumentTarget::SetStyle(unsigned style) {
    style_ = style;
    formatDirty_ = true;
}

void TextDocumentTarget::SetBackground(Color color) {
    background_ = (color == kWindowTextColor || color == kNoColor) ? kWindowColor : color;
    formatDirty_ = true;
}

Alignment TextDocumentTarget::ParagraphAlignment() const {
    const Qt::Alignment a = cursor_.blockFormat().alignment();
    if (a & Qt::AlignHCenter) {
        return Alignment::Center;
    }
    if (a & Qt::AlignRight) {
        return Alignment::Right;
    }
    return Alignment::Left;
}

void TextDocumentTarget::SetParagraphAlignment(Alignment alignment) {
    QTextBlockFormat f = cursor_.blockFormat();
    f.setAlignment(alignment == Alignment::Center  ? Qt::AlignHCenter
                   : alignment == Alignment::Right ? Qt::AlignRight
                                                   : Qt::AlignLeft);
    cursor_.setBlockFormat(f);
}

int TextDocumentTarget::FirstIndent() const {
    return cursor_.blockFormat().intProperty(kFirstIndentProperty);
}

int TextDocumentTarget::RightIndent() const {
    return cursor_.blockFormat().intProperty(kRightIndentProperty);
}

void TextDocumentTarget::SetIndent(int property, int points) {
    QTextBlockFormat f = cursor_.blockFormat();
    f.setProperty(property, points);
    // Points to pixels at the document's 96 dots per inch; an indent below zero (a list
    // closed that had no items) is shown as none.
    const double pixels = std::max(0, points) * 96.0 / 72.0;
    if (property == kFirstIndentProperty) {
        f.setLeftMargin(pixels);
    } else {
        f.setRightMargin(pixels);
    }
    cursor_.setBlockFormat(f);
}

void TextDocumentTarget::SetFirstIndent(int points) {
    SetIndent(kFirstIndentProperty, points);
}

void TextDocumentTarget::SetRightIndent(int points) {
    SetIndent(kRightIndentProperty, points);
}

std::string TextDocumentTarget::CaretLineText() const {
    return cursor_.block().text().toStdString();
}

bool TextDocumentTarget::CaretOnFirstLine() const {
    return cursor_.block() == edit_->document()->firstBlock();
}

int TextDocumentTarget::ClientWidth() const {
    return edit_->viewport()->width();
}

int TextDocumentTarget::ClientHeight() const {
    return edit_->viewport()->height();
}

int TextDocumentTarget::UnderscoreWidth() const {
    return QFontMetrics(QApplication::font()).horizontalAdvance(QLatin1Char('_'));
}

std::optional<PictureSize> TextDocumentTarget::JpegSize(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    if (reader.format() != "jpeg") {
        return std::nullopt;
    }
    const QSize size = reader.size();
    if (!size.isValid()) {
        return std::nullopt;
    }
    return PictureSize{size.width(), size.height()};
}

bool TextDocumentTarget::InsertPicture(const std::string& path, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        return false;
    }
    // Decoding is most of the time a help page takes; a page opened again (the help window
    // is made afresh each time) takes its pictures from here, unless the file changed.
    static QCache<QString, QImage> decoded(64 << 20);  // cost: bytes
    const QFileInfo file(QString::fromStdString(path));
    const QString key = QStringLiteral("%1|%2|%3|%4x%5")
                            .arg(file.absoluteFilePath())
                            .arg(file.lastModified().toMSecsSinceEpoch())
                            .arg(file.size())
                            .arg(width)
                            .arg(height);
    QImage picture;
    if (const QImage* cached = decoded.object(key)) {
        picture = *cached;
    } else {
        QImageReader reader(file.filePath(), "jpeg");
        if (reader.size() != QSize(width, height)) {
            reader.setScaledSize(QSize(width, height));
        }
        picture = reader.read();
        if (picture.isNull()) {
            return false;
        }
        decoded.insert(key, new QImage(picture), static_cast<qsizetype>(picture.sizeInBytes()));
    }
    const QString name = QStringLiteral("tarnlight-help-picture:%1").arg(++pictureCount_);
    edit_->document()->addResource(QTextDocument::ImageResource, QUrl(name), picture);
    QTextImageFormat image;
    image.setName(name);
    image.setWidth(width);
    image.setHeight(height);
    cursor_.insertImage(image);
    return true;
}

void TextDocumentTarget::SuspendRepaint() {
    if (suspended_++ == 0) {
        edit_->setUpdatesEnabled(false);
        // One edit block: the layout hears of the whole pass once, at its end.
        cursor_.beginEditBlock();
    }
}

void TextDocumentTarget::ResumeRepaint() {
    if (--suspended_ == 0) {
        cursor_.endEditBlock();
        edit_->setUpdatesEnabled(true);
    }
}

void TextDocumentTarget::ProcessPendingEvents() {
    // Input stays queued: a click or a close would reach the window while it is half
    // built. Timers and the camera picture keep running.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace tl::help
