#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "help/html_text.h"

namespace tl::help {

// Font style set of the insertion attributes.
enum FontStyle : unsigned {
    kBold = 1,
    kItalic = 2,
    kUnderline = 4,
    kStrikeOut = 8,
};

enum class Alignment { Left, Right, Center };

// Font sizes and indents the renderer and the style sheets compute are kept within this
// many points either way: a page may ask for any number (a 2147483647 px font), and sums
// and scalings of such numbers must neither overflow nor matter to what is shown.
inline constexpr int kMaxPoints = 100000;

constexpr int ClampPoints(long long points) {
    return static_cast<int>(points < -kMaxPoints  ? -kMaxPoints
                            : points > kMaxPoints ? kMaxPoints
                                                  : points);
}

// Rounds to the nearest integer (halves to even) within the range of int; not a number
// gives 0. Products of page-given numbers go through here before they become ints.
inline int RoundToInt(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    const double r = std::nearbyint(x);
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(r);
}

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The rich-text operations the renderer and the style sheets need of a text control.
// The help display carries them out on a QTextDocument; tests and the fuzzer record
// them. Text is UTF-8; positions count characters, a line break counting as the
// control counts it.
class RichText {
  public:
    virtual ~RichText() = default;

    // Empties the text and whatever the owner keeps with it (links, contents, history).
    virtual void Clear() = 0;
    // Inserts at the caret with the insertion attributes; the caret moves behind it.
    virtual void InsertText(std::string_view utf8) = 0;
    // Ends the paragraph; the next one starts with this one's paragraph attributes.
    virtual void InsertLineBreak() = 0;

    // Insertion attributes. Sizes are points.
    virtual std::string FontName() const = 0;
    virtual void SetFontName(const std::string& name) = 0;
    virtual int FontSize() const = 0;
    virtual void SetFontSize(int points) = 0;
    virtual Color TextColor() const = 0;
    virtual void SetTextColor(Color color) = 0;
    virtual unsigned Style() const = 0;
    virtual void SetStyle(unsigned style) = 0;
    // Background of text inserted next; automatic reads as kWindowColor, and
    // kWindowTextColor or kWindowColor set it back to automatic.
    virtual Color Background() const = 0;
    virtual void SetBackground(Color color) = 0;

    // Paragraph attributes of the caret's paragraph; indents in points.
    virtual Alignment ParagraphAlignment() const = 0;
    virtual void SetParagraphAlignment(Alignment alignment) = 0;
    virtual int FirstIndent() const = 0;
    virtual void SetFirstIndent(int points) = 0;
    virtual int RightIndent() const = 0;
    virtual void SetRightIndent(int points) = 0;

    virtual int CaretPosition() const = 0;
    // The text of the caret's line and whether that line is the first one.
    virtual std::string CaretLineText() const = 0;
    virtual bool CaretOnFirstLine() const = 0;

    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // Pixel width of "_" in the default font.
    virtual int UnderscoreWidth() const = 0;

    // The size of a JPEG picture, nothing when it cannot be read; inserting it scaled
    // to width x height at the caret answers false on failure.
    virtual std::optional<PictureSize> JpegSize(const std::string& path) = 0;
    virtual bool InsertPicture(const std::string& path, int width, int height) = 0;

    virtual void SuspendRepaint() = 0;
    virtual void ResumeRepaint() = 0;
    // Lets the GUI handle what is pending (the renderer calls it at links).
    virtual void ProcessPendingEvents() = 0;
};

}  // namespace tl::help
