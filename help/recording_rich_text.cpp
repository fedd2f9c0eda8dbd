/*
 * Stores a rendered text as paragraphs, each a list of runs with one set of attributes. InsertText
 * cuts its input at line breaks, adds each piece to the last paragraph and has InsertLineBreak
 * open the next, while the caret position is counted along. At least one paragraph has to exist
 * throughout, since the methods read the last one unchecked.
 */
#include "help/recording_rich_text.h"

namespace tl::help {

namespace {

// Characters, as the control counts them: UTF-8 lead bytes.
int CountCharacters(std::string_view utf8) {
    int n = 0;
    for (char c : utf8) {
        // Continuation bytes have the form 10xxxxxx and are passed over, so the two bytes of "é"
        // count as one.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

}  // namespace

std::string RecordingRichText::Paragraph::Text() const {
    std::string text;
    for (const Run& r : runs) {
        text += r.text;
    }
    return text;
}

RecordingRichText::RecordingRichText() : paragraphs(1) {}

std::string RecordingRichText::PlainText() const {
    std::string text;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += paragraphs[i].Text();
    }
    return text;
}

void RecordingRichText::Clear() {
    ++clears;
    // Leaves one empty paragraph for the next insertion; the insertion attributes keep their
    // values.
    paragraphs.assign(1, Paragraph{});
    pictures.clear();
    position_ = 0;
}

void RecordingRichText::InsertText(std::string_view utf8) {
    // A line break inside the text ends the paragraph, as in the control ("\r\n" is one).
    while (!utf8.empty()) {
        const std::size_t end = utf8.find_first_of("\r\n");
        const std::string_view piece = utf8.substr(0, end);
        if (!piece.empty()) {
            std::vector<Run>& runs = paragraphs.back().runs;
            // Text with unchanged attributes joins the last run, so a run ends only where an
            // attribute or the paragraph changes.
            if (!runs.empty() && runs.back().attributes == attributes_) {
                runs.back().text += piece;
            } else {
                runs.push_back({std::string(piece), attributes_});
            }
            position_ += CountCharacters(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        InsertLineBreak();
        const bool crlf = utf8[end] == '\r' && end + 1 < utf8.size() && utf8[end + 1] == '\n';
        utf8.remove_prefix(end + (crlf ? 2 : 1));
    }
}

void RecordingRichText::InsertLineBreak() {
    Paragraph next;
    next.alignment = paragraphs.back().alignment;
    next.firstIndent = paragraphs.back().firstIndent;
    next.rightIndent = paragraphs.back().rightIndent;
    paragraphs.push_back(std::move(next));
    // A break counts as one caret position, like the '\n' in PlainText.
    ++position_;
}

void RecordingRichText::SetBackground(Color color) {
    attributes_.background =
        (color == kWindowTextColor || color == kWindowColor) ? kWindowColor : color;
}

std::optional<PictureSize> RecordingRichText::JpegSize(const std::string& path) {
    if (auto it = jpegSizes.find(path); it != jpegSizes.end()) {
        return it->second;
    }
    return std::nullopt;
}

bool RecordingRichText::InsertPicture(const std::string& path, int width, int height) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    pictures.push_back({path, width, height});
    // Going through InsertText gives the picture the current attributes and moves the caret by
    // one.
    InsertText("\uFFFC");
    return true;
}

}  // namespace tl::help
