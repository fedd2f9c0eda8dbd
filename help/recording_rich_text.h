#pragma once

#include <map>
#include <string>
#include <vector>

#include "help/rich_text.h"

namespace tl::help {

// A rich-text control without a GUI: it keeps the paragraphs and runs that the renderer
// makes, with their attributes, so that a whole rendering pass can be checked, fuzzed
// and timed without Qt. The caret stays at the end, where the renderer writes.
class RecordingRichText : public RichText {
  public:
    struct Attributes {
        std::string fontName = "Calibri";
        int size = 12;
        Color color = kWindowTextColor;
        unsigned style = 0;
        Color background = kWindowColor;
        bool operator==(const Attributes&) const = default;
    };
    struct Run {
        std::string text;  // a picture is the object character U+FFFC
        Attributes attributes;
    };
    struct Paragraph {
        std::vector<Run> runs;
        Alignment alignment = Alignment::Left;
        int firstIndent = 0;
        int rightIndent = 0;
        std::string Text() const;
    };
    struct Picture {
        std::string path;
        int width = 0;
        int height = 0;
    };

    RecordingRichText();

    // The whole text, paragraphs joined by '\n'.
    std::string PlainText() const;

    std::vector<Paragraph> paragraphs;
    std::vector<Picture> pictures;
    // Sizes that JpegSize reports; a path not listed is not a readable picture.
    std::map<std::string, PictureSize> jpegSizes;
    int clientWidth = 600;
    int clientHeight = 400;
    int underscoreWidth = 8;
    int suspended = 0;    // SuspendRepaint calls not yet resumed
    int eventPasses = 0;  // ProcessPendingEvents calls
    int clears = 0;

    void Clear() override;
    void InsertText(std::string_view utf8) override;
    void InsertLineBreak() override;
    std::string FontName() const override { return attributes_.fontName; }
    void SetFontName(const std::string& name) override { attributes_.fontName = name; }
    int FontSize() const override { return attributes_.size; }
    void SetFontSize(int points) override { attributes_.size = points; }
    Color TextColor() const override { return attributes_.color; }
    void SetTextColor(Color color) override { attributes_.color = color; }
    unsigned Style() const override { return attributes_.style; }
    void SetStyle(unsigned style) override { attributes_.style = style; }
    Color Background() const override { return attributes_.background; }
    void SetBackground(Color color) override;
    Alignment ParagraphAlignment() const override { return paragraphs.back().alignment; }
    void SetParagraphAlignment(Alignment a) override { paragraphs.back().alignment = a; }
    int FirstIndent() const override { return paragraphs.back().firstIndent; }
    void SetFirstIndent(int points) override { paragraphs.back().firstIndent = points; }
    int RightIndent() const override { return paragraphs.back().rightIndent; }
    void SetRightIndent(int points) override { paragraphs.back().rightIndent = points; }
    int CaretPosition() const override { return position_; }
    std::string CaretLineText() const override { return paragraphs.back().Text(); }
    bool CaretOnFirstLine() const override { return paragraphs.size() == 1; }
    int ClientWidth() const override { return clientWidth; }
    int ClientHeight() const override { return clientHeight; }
    int UnderscoreWidth() const override { return underscoreWidth; }
    std::optional<PictureSize> JpegSize(const std::string& path) override;
    bool InsertPicture(const std::string& path, int width, int height) override;
    void SuspendRepaint() override { ++suspended; }
    void ResumeRepaint() override { --suspended; }
    void ProcessPendingEvents() override { ++eventPasses; }

  private:
    Attributes attributes_;
    int position_ = 0;
};

}  // namespace tl::help
