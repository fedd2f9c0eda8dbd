/*
 * Turns HTML into calls on a RichText control in one forward pass, without building a tree. Run
 * alternates between TextRun, which cleans and inserts the text up to the next '<', and Tag, which
 * parses one tag and hands it to Act. Act changes the control's current attributes or paragraph,
 * so a tag affects the text inserted after it. What a closing tag needs is kept in the Renderer:
 * saved attributes by element name, flags, list counters and the look before a link. Links,
 * anchors and picture placeholders are also appended to the caller's LinkList with their caret
 * positions.
 */
#include "help/renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include "help/css.h"

namespace tl::help {

namespace {

// Counters and item-indent flags cover list levels 1 to 20; deeper lists share level
// 20's, so any nesting renders (items beyond it are indented and numbered as at 20).
constexpr int kMaxListLevel = 20;

int Round(double x) {
    return RoundToInt(x);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // With an error code the check does not throw on a failing path; it just yields false, as it
    // does for a folder.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A relative name is looked for beside the HTML file first, then in the current
// folder, so the help finds its pictures wherever the program was started from.
std::string ResolveFile(const std::string& folder, const std::string& name) {
    // An empty or overlong name counts as not found, which callers see as an empty string.
    if (name.empty() || name.size() > 4096) {
        return {};
    }
    // A name that starts with '/' is already absolute and skips the folder.
    if (name[0] != '/' && !folder.empty()) {
        std::string beside = folder;
        if (beside.back() != '/') {
            beside += '/';
        }
        beside += name;
        if (FileExists(beside)) {
            return beside;
        }
    }
    return FileExists(name) ? name : std::string();
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    // Normalising works on the text of the path alone: "/help/a/../x.html" becomes "/help/x.html".
    // If no absolute path can be made, the path comes back as it was given.
    return ec ? path : abs.lexically_normal().string();
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool IsNameChar(char c) {
    // '-' belongs to a name, so that "color" is not found inside "background-color".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// What SaveAttributes keeps for one element. The defaults -1, kNoColor and the empty name mean
// "nothing saved", and RestoreAttributes skips them. Indents and background are not part of it.
struct SavedAttributes {
    int savsiz = -1;
    Color savcol = kNoColor;
    std::string savfontname;
    unsigned savstyle = 0;
    Alignment savalignment = Alignment::Left;
};

// The character look alone, without the alignment, for links and pictures, which put it back
// through linkSet_ instead of saved_.
struct FontSet {
    unsigned style = 0;
    int size = 0;
    Color color = kNoColor;
    std::string fontName;
};

class Renderer {
  public:
    Renderer(RichText& re, Color linkColor, const std::string& folder, LinkList* urls,
             int marginWidth)
        : re_(re), linkColor_(linkColor), folder_(folder), urls_(urls), marginWidth_(marginWidth) {
        // -1 marks a level as bulleted; OpenList sets 0 or more only for numbered lists.
        counter_.fill(-1);
        itemIndent_.fill(false);
    }

    void Run(std::string_view html) {
        html_ = html;
        std::size_t i = 0;
        while (i < html_.size()) {
            if (html_[i] == '<') {
                // A '<' with no '>' after it ends the pass, and the text from there on is not
                // inserted.
                if (!Tag(i)) {
                    return;
                }
            } else {
                TextRun(i);
            }
        }
    }

  private:
    // ---- scanning ----

    void TextRun(std::size_t& i) {
        // With no further '<' the run reaches to the end of the text; min turns npos into that
        // length.
        const std::size_t end = std::min(html_.find('<', i), html_.size());
        if (inScript_ || inHead_) {
            // The index has to move on even when the text is skipped, or Run would loop on the
            // same place.
            i = end;
            return;
        }
        const std::string_view raw = html_.substr(i, end - i);
        i = end;
        if (inStyle_) {
            // Style text is held back raw, without blank or entity handling, until </STYLE> loads
            // it.
            styleText_ = raw;
            return;
        }
        std::string run;
        run.reserve(raw.size());
        for (char c : raw) {
            if (c == '\t') {
                c = ' ';
            }
            // Outside PRE, line ends vanish without leaving a space and blanks in a row shrink to
            // one. Only the current run is looked at, so a blank on either side of a tag survives:
            // "a <b> b" keeps both.
            if (!inPre_) {
                if (c == '\r' || c == '\n') {
                    continue;
                }
                if (c == ' ' && !run.empty() && run.back() == ' ') {
                    continue;
                }
            }
            run += c;
        }
        // Text goes through the single-byte character set on its way (a character that
        // set lacks shows as '?'); plain ASCII without references comes out as it went in.
        const bool plain = std::all_of(run.begin(), run.end(), [](char c) {
            return c != '&' && static_cast<unsigned char>(c) < 0x80;
        });
        if (!plain) {
            // References are decoded while the text is in the single-byte set, so the decoding
            // stands between the two conversions.
            run = Cp1252ToUtf8(DecodeHTMLEntities(Utf8ToCp1252(run)));
        }
        if (!run.empty()) {
            re_.InsertText(run);
        }
    }

    // Reads the tag at html_[i] == '<'; false when the pass has to stop.
    bool Tag(std::size_t& i) {
        std::size_t p = i + 1;
        while (p < html_.size() && html_[p] == ' ') {
            ++p;
        }
        // Comments: the closing "-->" must lie at least six characters after the '<'
        // (counting the removed spaces away), so "<!---->" is the shortest one.
        const std::size_t removed = p - (i + 1);
        // Traced for "<!---->" at i = 0: p is 1, the search starts at 4 and finds "-->" there, and
        // i becomes 7. A shorter text cannot hold a whole comment and is left to the tag code
        // below.
        if (p + 2 < html_.size() && html_[p] == '!' && html_[p + 1] == '-' && html_[p + 2] == '-' &&
            html_.size() - i - removed > 6) {
            // A "-->" whose '>' lies at '<' + 6 or later. Once none is left, the search
            // is not repeated, so a page of unterminated comments stays linear.
            if (p + 3 < noCommentEndFrom_) {
                const std::size_t end = html_.find("-->", p + 3);
                if (end != std::string_view::npos) {
                    i = end + 3;
                    return true;
                }
                // From here on a search can only fail again, because later ones start further
                // right. Such a comment falls through and is read as a tag up to the next '>',
                // with a name that Act does not know.
                noCommentEndFrom_ = p + 3;
            }
        }
        bool opening = true;
        if (p < html_.size() && html_[p] == '/') {
            opening = false;
            ++p;
        }
        // The first '>' ends the tag, even when it stands inside a quoted value.
        const std::size_t gt = html_.find('>', p);
        if (gt == std::string_view::npos) {
            return false;
        }
        // Set before ParseTag, which may still turn it off for a name followed directly by '/'.
        opening_ = opening;
        ParseTag(TrimView(html_.substr(p, gt - p)));
        // The index moves past the tag before Act runs, so no element handler has to advance it.
        i = gt + 1;
        Act();
        return true;
    }

    static std::string_view TrimView(std::string_view s) {
        // The cast matters: bytes of 0x80 and above would be negative as signed char and be
        // trimmed like blanks, cutting UTF-8 letters.
        while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') {
            s.remove_prefix(1);
        }
        while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') {
            s.remove_suffix(1);
        }
        return s;
    }

    // Views, not copies, so that a tag with a huge attribute list is read in linear time.
    void ParseTag(std::string_view text) {
        // The lists are emptied first, so a tag without attributes does not see those of the tag
        // before.
        attrNames_.clear();
        attrValues_.clear();
        const std::size_t stop = text.find_first_of(" />");
        if (stop == std::string_view::npos) {
            element_ = ToUpper(text);
            return;
        }
        // "BR/" counts as closing, but in "BR /" the blank comes first, so opening_ stays true and
        // the lone '/' ends the attribute loop for want of a '='.
        if (text[stop] == '/') {
            opening_ = false;
        }
        element_ = ToUpper(text.substr(0, stop));
        std::string_view rest = TrimView(text.substr(stop + 1));
        while (!rest.empty()) {
            const std::size_t eq = rest.find('=');
            // What is left has no value and is dropped.
            if (eq == std::string_view::npos) {
                break;
            }
            std::string name = ToUpper(TrimView(rest.substr(0, eq)));
            rest = TrimView(rest.substr(eq + 1));
            std::string_view raw;
            bool atEnd = false;
            if (!rest.empty() && rest[0] == '"') {
                const std::size_t close = rest.find('"', 1);
                // A missing closing quote makes the rest of the tag the value, and the loop ends
                // after storing it.
                if (close == std::string_view::npos) {
                    raw = rest.substr(1);
                    atEnd = true;
                } else {
                    raw = rest.substr(1, close - 1);
                    // The closing quote and the character after it.
                    rest.remove_prefix(std::min(rest.size(), close + 2));
                }
            } else {
                const std::size_t space = rest.find(' ');
                if (space == std::string_view::npos) {
                    raw = rest;
                    atEnd = true;
                } else {
                    raw = rest.substr(0, space);
                    rest.remove_prefix(space + 1);
                }
            }
            std::string value(TrimView(raw));
            // Quotes left inside an unquoted value go too, so WIDTH=50" gives 50.
            std::erase(value, '"');
            attrNames_.push_back(std::move(name));
            attrValues_.push_back(std::move(value));
            if (atEnd) {
                break;
            }
            rest = TrimView(rest);
        }
    }

    // The first of several equal names wins. A missing attribute and an empty one both give an
    // empty string, so callers treat them alike.
    std::string GetAttribute(std::string_view name) const {
        for (std::size_t k = 0; k < attrNames_.size(); ++k) {
            if (EqualsIgnoreCase(attrNames_[k], name)) {
                return attrValues_[k];
            }
        }
        return {};
    }

    // ---- attributes ----

    void SaveAttributes() {
        SavedAttributes& s = saved_[element_];
        s.savsiz = re_.FontSize();
        s.savcol = re_.TextColor();
        s.savfontname = re_.FontName();
        s.savstyle = re_.Style();
        s.savalignment = re_.ParagraphAlignment();
    }

    // Finds the slot by element_, so it works only while the closing tag of the same name is being
    // handled. Only values that differ are set. The slot stays in the map afterwards.
    void RestoreAttributes() {
        if (auto it = saved_.find(element_); it != saved_.end()) {
            const SavedAttributes& s = it->second;
            if (re_.ParagraphAlignment() != s.savalignment) {
                re_.SetParagraphAlignment(s.savalignment);
            }
            if (s.savsiz != -1 && re_.FontSize() != s.savsiz) {
                re_.SetFontSize(s.savsiz);
            }
            if (s.savcol != kNoColor && re_.TextColor() != s.savcol) {
                re_.SetTextColor(s.savcol);
            }
            if (!s.savfontname.empty() && re_.FontName() != s.savfontname) {
                re_.SetFontName(s.savfontname);
            }
            if (re_.Style() != s.savstyle) {
                re_.SetStyle(s.savstyle);
            }
        }
        // The background has a single slot for all elements, filled by ApplyInlineStyle. Once it
        // is filled, each restore sets that colour again, whichever element is closing.
        if (savedBackColor_) {
            re_.SetBackground(*savedBackColor_);
        }
    }

    void ApplyElementStyle(const std::string& element) {
        css_.DoCSS(&re_, GetAttribute("CLASS"), GetAttribute("ID"), element);
    }

    FontSet CurrentFont() const {
        return {re_.Style(), re_.FontSize(), re_.TextColor(), re_.FontName()};
    }
    void SetFont(const FontSet& f) {
        re_.SetStyle(f.style);
        re_.SetFontSize(f.size);
        re_.SetTextColor(f.color);
        re_.SetFontName(f.fontName);
    }

    // Adds to the styles in force, where SetStyle alone would replace them; RemoveStyle clears
    // just the given bits.
    void AddStyle(unsigned s) { re_.SetStyle(re_.Style() | s); }
    void RemoveStyle(unsigned s) { re_.SetStyle(re_.Style() & ~s); }
    void LineBreak() { re_.InsertLineBreak(); }
    // 0LL makes the sum 64 bits wide, so it cannot overflow before ClampPoints sees it.
    // RightIndent and GrowFont do the same.
    void Indent(int delta) { re_.SetFirstIndent(ClampPoints(0LL + re_.FirstIndent() + delta)); }
    void RightIndent(int delta) {
        re_.SetRightIndent(ClampPoints(0LL + re_.RightIndent() + delta));
    }
    void GrowFont(int delta) { re_.SetFontSize(ClampPoints(0LL + re_.FontSize() + delta)); }
    // Expects upper case. Callers choose what a missing or unknown value means: Paragraph passes
    // Left, Heading the current alignment.
    static Alignment AlignmentFrom(const std::string& upper, Alignment otherwise) {
        if (upper == "LEFT") {
            return Alignment::Left;
        }
        if (upper == "RIGHT") {
            return Alignment::Right;
        }
        if (upper == "CENTER") {
            return Alignment::Center;
        }
        return otherwise;
    }

    // Searches an upper-case copy but cuts the value from the original, so a font name keeps its
    // letters. In "background-color:red; color:blue" a search for "color" first hits position 11,
    // rejects it for the '-' before it, then takes the one at 22 and returns "blue".
    static std::string GetInlineStyleValue(std::string_view name, std::string_view s) {
        const std::string upper = ToUpper(s);
        const std::string wanted = ToUpper(name);
        std::size_t at = 0;
        while ((at = upper.find(wanted, at)) != std::string::npos) {
            if (at == 0 || !IsNameChar(upper[at - 1])) {
                std::size_t v = at + wanted.size();
                while (v < s.size() && (s[v] == ' ' || s[v] == ':')) {
                    ++v;
                }
                const std::size_t end = std::min(s.find_first_of(";\"", v), s.size());
                return std::string(s.substr(v, end - v));
            }
            // Moves one place on, or find would return the rejected match for ever.
            ++at;
        }
        return {};
    }

    void ApplyInlineStyle(const std::string& s) {
        if (std::string family = GetInlineStyleValue("font-family", s); !family.empty()) {
            re_.SetFontName(family);
        }
        TCSS::ApplyFontSize(&re_, GetInlineStyleValue("font-size", s));
        if (const Color bg = ParseHTMLColor(GetInlineStyleValue("background-color", s));
            bg != kNoColor) {
            // The old background must be read before the new one is set; SaveAttributes does not
            // keep it.
            savedBackColor_ = re_.Background();
            re_.SetBackground(bg);
        }
        const std::string fontStyle = ToUpper(GetInlineStyleValue("font-style", s));
        if (fontStyle == "BOLD") {
            // Replaces the whole style instead of adding to it, so an italic in force ends here.
            re_.SetStyle(kBold);
        } else if (fontStyle == "ITALIC") {
            re_.SetStyle(kItalic);
        } else if (fontStyle == "UNDERLINE") {
            re_.SetStyle(kUnderline);
        } else if (fontStyle == "STRIKEOUT") {
            re_.SetStyle(kStrikeOut);
        }
        if (const Color c = ParseHTMLColor(GetInlineStyleValue("color", s)); c != kNoColor) {
            re_.SetTextColor(c);
        }
    }

    // ---- elements ----

    void Act() {
        const std::string& e = element_;
        if (e.empty()) {
            return;
        }
        if (e == "B") {
            opening_ ? AddStyle(kBold) : RemoveStyle(kBold);
        } else if (e == "I") {
            opening_ ? AddStyle(kItalic) : RemoveStyle(kItalic);
        } else if (e == "U") {
            opening_ ? AddStyle(kUnderline) : RemoveStyle(kUnderline);
        } else if (e == "BR") {
            // Opening and closing forms both break the line, so "<br>", "<br/>" and "</br>" come
            // out the same.
            LineBreak();
        } else if (e == "CENTER") {
            re_.SetParagraphAlignment(opening_ ? Alignment::Center : Alignment::Left);
        } else if (e == "P") {
            Paragraph();
        } else if (e == "UL" || e == "OL") {
            opening_ ? OpenList(e == "OL") : CloseList(e == "OL");
        } else if (e == "LI") {
            opening_ ? ListItem() : LineBreak();
        } else if (e == "A") {
            opening_ ? OpenAnchor() : CloseAnchor();
        } else if (e.size() == 2 && e[0] == 'H' && e[1] >= '1' && e[1] <= '5') {
            // Only H1 to H5 are headings here, which keeps the index into the growth table within
            // 1 to 5.
            Heading(e[1] - '0');
        } else if (e == "PRE" || e == "CODE") {
            Code(e == "PRE");
        } else if (e == "STYLE") {
            inStyle_ = opening_;
            if (!opening_) {
                // The rules take effect for the tags that follow; text already inserted keeps its
                // look.
                css_.LoadCSSFromString(styleText_);
                styleText_.clear();
            }
        } else if (e == "FONT") {
            opening_ ? OpenFont() : CloseScoped(inFont_);
        } else if (e == "SPAN") {
            if (opening_) {
                inSpan_ = true;
                SaveAttributes();
                // The style sheet goes first and the STYLE attribute second, so the attribute wins
                // where both set a value.
                ApplyElementStyle(e);
                if (std::string style = GetAttribute("STYLE"); !style.empty()) {
                    ApplyInlineStyle(style);
                }
            } else {
                CloseScoped(inSpan_);
            }
        } else if (e == "HR") {
            Rule();
        } else if (e == "TABLE") {
            LineBreak();
            inTable_ = opening_;
            if (!opening_) {
                // Tables have no grid: dashes stand between rows and after the table, and each
                // cell starts on a line of its own.
                re_.InsertText("---------");
                LineBreak();
            }
        } else if (e == "SCRIPT") {
            inScript_ = opening_;
        } else if (e == "IMG") {
            Image();
        } else if (e == "HEAD") {
            inHead_ = opening_;
        } else if (e == "LINK") {
            StyleSheetLink();
        } else if (e == "BLOCKQUOTE") {
            if (opening_) {
                SaveAttributes();
                LineBreak();
                // The indents are not in the saved attributes, so the closing tag has to take off
                // the same 30 that is added here.
                Indent(30);
                RightIndent(30);
                // Puts the look and alignment from before the break on the new line; the slot
                // remains for the closing tag.
                RestoreAttributes();
                ApplyElementStyle(e);
            } else {
                LineBreak();
                Indent(-30);
                RightIndent(-30);
                RestoreAttributes();
            }
        } else if (e == "CITE" || e == "Q") {
            if (opening_) {
                SaveAttributes();
                AddStyle(kItalic);
                ApplyElementStyle(e);
            } else {
                RestoreAttributes();
            }
        } else if (e == "TH") {
            if (opening_) {
                SaveAttributes();
                re_.SetStyle(kBold);
                ApplyElementStyle(e);
            } else {
                RestoreAttributes();
            }
        } else if (e == "TR") {
            // Rows and cells count only inside a TABLE; elsewhere their tags leave the text alone.
            if (inTable_ && opening_) {
                LineBreak();
                re_.InsertText("---------");
                LineBreak();
            }
        } else if (e == "TD") {
            if (inTable_ && opening_) {
                LineBreak();
                ApplyElementStyle(e);
            }
        }
    }

    // The flag keeps a closing tag without an opening one from bringing back a slot left by an
    // earlier element.
    void CloseScoped(bool& flag) {
        if (flag) {
            flag = false;
            RestoreAttributes();
        }
    }

    void Paragraph() {
        inParagraph_ = opening_;
        // Ends a line that has text on it. After "abc" on the second line, <P> therefore breaks
        // twice and leaves a blank line, but on an empty line it breaks once. On the first line
        // this step is skipped.
        if (!re_.CaretOnFirstLine() && !Trim(re_.CaretLineText()).empty()) {
            LineBreak();
        }
        if (opening_) {
            LineBreak();
            SaveAttributes();
            ApplyElementStyle(element_);
            // Comes after the style sheet, so ALIGN, or Left without it, has the last word.
            re_.SetParagraphAlignment(
                AlignmentFrom(ToUpper(GetAttribute("ALIGN")), Alignment::Left));
        } else {
            // Runs after the break above, so the saved alignment goes to the new line where one
            // was begun.
            RestoreAttributes();
        }
    }

    // Index into the list arrays. depth_ itself goes on counting beyond 20, so that each closing
    // tag still matches its opening one; only the index is held at 20.
    int Level() const { return std::min(depth_, kMaxListLevel); }

    void OpenList(bool numbered) {
        depth_ = std::max(depth_ + 1, 1);
        listJustOpened_ = true;
        // ListItem counts up before it writes, so 0 makes the first item "1. ".
        counter_[Level()] = numbered ? 0 : -1;
        LineBreak();
    }

    void CloseList(bool numbered) {
        // A closing tag without an open list is ignored, which keeps depth_ from going below 0.
        if (depth_ <= 0) {
            return;
        }
        LineBreak();
        listJustOpened_ = false;
        if (!numbered) {
            // Takes off the 10 that the last item added at this level.
            Indent(-10);
            itemIndent_[Level()] = false;
            --depth_;
            return;
        }
        counter_[Level()] = -1;
        itemIndent_[Level()] = false;
        --depth_;
        // After the step up, Level() means the enclosing list. With an item open there, an inner
        // indent of 20 goes back to 10; when the outermost list closes, the test on depth_ below
        // takes 10 back to 0.
        if (itemIndent_[Level()]) {
            Indent(-10);
        }
        if (depth_ == 0) {
            Indent(-10);
        }
    }

    // Each level has its own counter, so an outer list goes on with 2 after a nested one has
    // closed. An item outside any list uses slot 0 and gets a bullet.
    void ListItem() {
        const int level = Level();
        if (itemIndent_[level]) {
            itemIndent_[level] = false;
            if (!listJustOpened_) {
                // The break comes before the outdent so that the outdent falls on a new paragraph
                // and the previous item's text keeps its indent. The second item thus goes from 10
                // to 0 and back to 10.
                LineBreak();
            }
            Indent(-10);
        }
        LineBreak();
        if (!itemIndent_[level]) {
            Indent(10);
            itemIndent_[level] = true;
        }
        if (depth_ >= 1 && counter_[level] >= 0) {
            ++counter_[level];
            re_.InsertText(std::to_string(counter_[level]) + ". ");
        } else {
            re_.InsertText("\u2022  ");
        }
        listJustOpened_ = false;
    }

    void OpenAnchor() {
        // Taken before the link look is applied, because CloseAnchor returns to it.
        linkSet_ = CurrentFont();
        AddStyle(kUnderline);
        re_.SetTextColor(linkColor_);
        std::string href = GetAttribute("HREF");
        if (!href.empty()) {
            re_.ProcessPendingEvents();
            // The length stays 0 until CloseAnchor knows where the link text ends.
            TLinkRec rec{re_.CaretPosition(), 0, lkLink};
            if (IsWebAddress(href)) {
                if (ToUpper(href).starts_with("WWW.")) {
                    href = "http://" + href;
                }
            } else if (href[0] != '#') {  // a place in this text is never a file
                if (const std::string file = ResolveFile(folder_, href); !file.empty()) {
                    // file:// and an absolute path: "file:///home/...".
                    href = "file://" + AbsolutePath(file);
                }
                if (ToLower(href).starts_with("file:///")) {
                    re_.InsertText("[FILE] ");
                    rec.Kind = lkFile;
                }
            }
            if (urls_ != nullptr) {
                urls_->push_back({std::move(href), rec});
            }
            return;
        }
        std::string name = GetAttribute("NAME");
        if (!name.empty()) {
            TLinkRec rec{re_.CaretPosition(), 0, lkAnchor};
            if (name.starts_with("Contents:")) {
                // Drops the nine characters of "Contents:", leaving the bare name in the list.
                name.erase(0, 9);
                rec.Kind = lkContents;
                if (urls_ != nullptr) {
                    urls_->push_back({std::move(name), rec});
                }
                LineBreak();
            } else if (urls_ != nullptr) {
                urls_->push_back({std::move(name), rec});
            }
            // A named place is not clickable, so the underline and link colour set above come off
            // before its text.
            SetFont(linkSet_);
        }
    }

    void CloseAnchor() {
        SetFont(linkSet_);
        // Fills in the last record of the list. With Start 10 and the caret at 15 the length is 5;
        // a plain anchor marks a point and keeps 0.
        if (urls_ != nullptr && !urls_->empty() && urls_->back().rec.Kind != lkAnchor) {
            urls_->back().rec.Len = re_.CaretPosition() - urls_->back().rec.Start;
        }
    }

    void Heading(int level) {
        if (!opening_) {
            // For H1 to H3 the break goes before the restore, so the saved alignment is set on the
            // next line and not on the heading itself.
            if (level <= 3) {
                LineBreak();
            }
            RestoreAttributes();
            return;
        }
        if (inParagraph_) {
            LineBreak();
        }
        // Must come before the style and size changes below, or the closing tag would bring back
        // the heading's own look.
        SaveAttributes();
        headingName_ = element_;
        LineBreak();
        switch (level) {
            case 1:
                LineBreak();
                AddStyle(kBold);
                break;
            case 3:
                re_.SetStyle(kBold | kItalic);
                break;
            case 4:
            case 5:
                re_.SetStyle(kBold);
                break;
            default:
                break;
        }
        // Points added to the current size, by level; entry 0 only fills the place. From 12 points
        // an H1 becomes 24 and an H5 13.
        static constexpr int kGrowth[] = {0, 12, 7, 5, 2, 1};
        GrowFont(kGrowth[level]);
        re_.SetParagraphAlignment(
            AlignmentFrom(ToUpper(GetAttribute("ALIGN")), re_.ParagraphAlignment()));
        // Last, so style-sheet rules can override the size, style and alignment set here.
        ApplyElementStyle(headingName_);
    }

    void Code(bool pre) {
        if (opening_) {
            if (pre) {
                inPre_ = true;
            }
            SaveAttributes();
            // These two fields are shared by PRE and CODE, so a CODE inside a PRE overwrites them.
            // From 12 points, PRE goes to 11 and CODE to 10; </CODE> returns to 11, and </PRE>
            // gets back to 12 through its own slot in RestoreAttributes.
            codeSize_ = re_.FontSize();
            codeFont_ = re_.FontName();
            if (pre) {
                LineBreak();
            }
            re_.SetFontName("Courier New");
            GrowFont(-1);
            ApplyElementStyle(element_);
            return;
        }
        if (pre) {
            // A stray </PRE> must not set a font that was kept for something else.
            if (!inPre_) {
                return;
            }
            inPre_ = false;
            LineBreak();
        }
        re_.SetFontName(codeFont_);
        re_.SetFontSize(codeSize_);
        RestoreAttributes();
    }

    // The sources are applied from weak to strong: style sheet, then SIZE, COLOR and FACE, then
    // the STYLE attribute. Each later one overrides what it also sets.
    void OpenFont() {
        SaveAttributes();
        inFont_ = true;
        ApplyElementStyle(element_);
        if (std::string size = GetAttribute("SIZE"); !size.empty()) {
            int sign = 0;
            if (size[0] == '+' || size[0] == '-') {
                sign = size[0] == '+' ? 1 : -1;
                size.erase(0, 1);
            }
            int n = 0;
            if (ReadInteger(Trim(size), n)) {
                if (sign != 0) {
                    // A signed SIZE moves the current size by 3 points a step, so "+2" turns 12
                    // into 18. 3LL keeps the product in 64 bits for huge numbers.
                    re_.SetFontSize(ClampPoints(re_.FontSize() + 3LL * sign * n));
                } else {
                    // SIZE 1 to 7 in points; entry 0 is never used, and a number outside the range
                    // leaves the size as it was.
                    static constexpr int kAbsolute[] = {0, 4, 7, 10, 13, 14, 19, 27};
                    if (n >= 1 && n <= 7) {
                        re_.SetFontSize(kAbsolute[n]);
                    }
                }
            }
        }
        if (const Color c = ParseHTMLColor(GetAttribute("COLOR")); c != kNoColor) {
            re_.SetTextColor(c);
        }
        if (std::string face = GetAttribute("FACE"); !face.empty()) {
            re_.SetFontName(face);
        }
        if (std::string style = GetAttribute("STYLE"); !style.empty()) {
            ApplyInlineStyle(style);
        }
    }

    // Expects upper case. "50%" gives 50 with percentage true, "300PX" gives 300 with it false,
    // and an empty width counts as 60%. Text that is not a number gives -1, for which DrawRule
    // writes a single underscore.
    static int ParseRuleWidth(std::string w, bool& percentage) {
        if (w.empty()) {
            w = "60%";
        }
        percentage = false;
        if (w.back() == '%') {
            percentage = true;
            w.pop_back();
        } else {
            if (EndsWith(w, "PX")) {
                w.resize(w.size() - 2);
            }
            w = Trim(w);
        }
        int n = 0;
        return ReadInteger(w, n) ? n : -1;
    }

    void DrawRule(int width, bool percentage) {
        std::string rule = "_";
        if (width != -1) {
            long long available = static_cast<long long>(re_.ClientWidth()) - marginWidth_;
            if (!percentage) {
                available = std::min<long long>(available, width);
            }
            // At least 1, since the width is divided by it.
            const int underscore = std::max(1, re_.UnderscoreWidth());
            // No rule is longer than this, whatever width the control claims.
            constexpr long long kMaxRule = 100000;
            // A rule is text made of underscores. With 600 pixels, no margin and 8 pixels each,
            // 600 / 8 + 1 gives 76, and 60% of that is 46. A fixed width of 300 gives 38. A margin
            // wider than the control ends at 0 and nothing is written.
            long long count = std::clamp<long long>(available / underscore + 1, 0, kMaxRule);
            if (percentage) {
                // More than 100% counts as 100%; a negative percentage is caught by the clamp
                // below.
                count = Round(static_cast<double>(count) * std::min(width, 100) / 100.0);
            }
            rule.assign(static_cast<std::size_t>(std::clamp<long long>(count, 0, kMaxRule)), '_');
        }
        // Black, or what reads as a rule on the background the control paints.
        re_.SetTextColor(kRuleColor);
        re_.SetStyle(0);
        if (!rule.empty()) {
            re_.InsertText(rule);
        }
    }

    void Rule() {
        const Alignment alignment = re_.ParagraphAlignment();
        const Color color = re_.TextColor();
        const int size = re_.FontSize();
        if (ToUpper(GetAttribute("ALIGN")) == "CENTER") {
            re_.SetParagraphAlignment(Alignment::Center);
        }
        bool percentage = false;
        const int width = ParseRuleWidth(ToUpper(GetAttribute("WIDTH")), percentage);
        re_.SetFontSize(10);
        LineBreak();
        DrawRule(width, percentage);
        LineBreak();
        // Put back only after the second break, so the rule keeps its own alignment and the line
        // after it gets the old one.
        re_.SetParagraphAlignment(alignment);
        re_.SetTextColor(color);
        re_.SetFontSize(size);
    }

    // Width or height text of an IMG: the attribute, replaced by a style-sheet value for
    // IMG and then for its class.
    std::string ImageDimension(const char* attribute) const {
        std::string text = GetAttribute(attribute);
        auto fromCss = [&](const std::string& v) {
            if (!v.empty()) {
                text = EndsWith(v, "PX") ? v.substr(0, v.size() - 2) : v;
            }
        };
        fromCss(css_.GetValueFromCSS("IMG", attribute, ""));
        if (const std::string cls = GetAttribute("CLASS"); !cls.empty()) {
            fromCss(css_.GetValueFromCSS(cls, attribute, "CLASS"));
        }
        return text;
    }

    // Returns pixels, or -1 for "not given". "50%" of 600 is 300. The flag lets a height of 0
    // through as a real value, while a width of 0 counts as not given.
    static int ImagePixels(const std::string& text, int clientExtent, bool takeNonPositive) {
        int n = 0;
        if (!text.empty() && text.back() == '%') {
            if (ReadInteger(Trim(std::string_view(text).substr(0, text.size() - 1)), n) && n > 0) {
                return Round(static_cast<double>(clientExtent) * n / 100.0);
            }
            return -1;
        }
        if (ReadInteger(text, n) && (n > 0 || takeNonPositive)) {
            return n;
        }
        return -1;
    }

    void Image() {
        const std::string src = GetAttribute("SRC");
        if (src.empty()) {
            return;
        }
        // The link look is meant for the placeholder text; it is taken off at the end whether or
        // not a picture was shown.
        linkSet_ = CurrentFont();
        AddStyle(kUnderline);
        re_.SetTextColor(linkColor_);
        int width = ImagePixels(ImageDimension("WIDTH"), re_.ClientWidth(), false);
        int height = ImagePixels(ImageDimension("HEIGHT"), re_.ClientHeight(), true);
        bool shown = false;
        const std::string file = ResolveFile(folder_, src);
        const std::string ext = ToUpper(std::filesystem::path(src).extension().string());
        // The ending is taken from SRC and compared in upper case; other picture types get the
        // placeholder.
        if (!file.empty() && (ext == ".JPG" || ext == ".JPEG")) {
            if (const auto size = re_.JpegSize(file); size && size->width > 0) {
                // Guards the division; without a height there is no aspect ratio to work with.
                if (size->height > 0) {
                    const double aspect = static_cast<double>(size->width) / size->height;
                    // One given side sets the other. For an 800 x 400 file the aspect is 2, so a
                    // width of 200 gives a height of 100. Two given sides are used as they are,
                    // and none means the file's own size.
                    if (width != -1 && height == -1) {
                        height = Round(width / aspect);
                    } else if (height != -1 && width == -1) {
                        width = Round(aspect * height);
                    }
                }
                shown = re_.InsertPicture(file, width == -1 ? size->width : width,
                                          height == -1 ? size->height : height);
            }
        }
        // Reached for a file that is absent or unreadable and for a picture that the control
        // refused, so the reader still sees that one belongs here.
        if (!shown) {
            std::string label = GetAttribute("ALT");
            if (label.empty()) {
                label = std::filesystem::path(src).filename().string();
            }
            const std::string placeholder = "[IMAGE: \"" + label + "\"]";
            const int start = re_.CaretPosition();
            re_.InsertText(placeholder);
            if (urls_ != nullptr) {
                // The record covers the whole placeholder and keeps SRC as written, not the
                // resolved path. A picture that was shown gets no record.
                urls_->push_back({src, {start, re_.CaretPosition() - start, lkImage}});
            }
        }
        SetFont(linkSet_);
    }

    void StyleSheetLink() {
        const std::string href = GetAttribute("HREF");
        if (ToUpper(GetAttribute("REL")) != "STYLESHEET" || href.empty()) {
            return;
        }
        if (const std::string file = ResolveFile(folder_, href); !file.empty()) {
            // Only a file found on disk is loaded, and its rules reach the tags that come after
            // the LINK.
            css_.LoadCSSFromFile(file);
        }
    }

    RichText& re_;
    const Color linkColor_;
    const std::string folder_;
    // May be null; links are then drawn but not recorded.
    LinkList* const urls_;
    const int marginWidth_;
    // A view of the caller's text, which has to outlive Run.
    std::string_view html_;
    // Where the failed search for "-->" began; npos means that none has failed yet.
    std::size_t noCommentEndFrom_ = std::string_view::npos;

    bool opening_ = true;
    std::string element_;
    // The two lists run in parallel: entry k of one belongs to entry k of the other.
    std::vector<std::string> attrNames_;
    std::vector<std::string> attrValues_;

    bool inParagraph_ = false;
    bool inPre_ = false;
    bool inStyle_ = false;
    bool inFont_ = false;
    bool inSpan_ = false;
    bool inScript_ = false;
    bool inHead_ = false;
    bool inTable_ = false;
    std::string styleText_;

    int depth_ = 0;
    bool listJustOpened_ = false;
    // One more than the number of levels, because levels count from 1 and slot 0 serves items
    // outside a list.
    std::array<int, kMaxListLevel + 1> counter_{};
    std::array<bool, kMaxListLevel + 1> itemIndent_{};

    std::string headingName_;
    FontSet linkSet_;
    int codeSize_ = 0;
    std::string codeFont_;
    std::optional<Color> savedBackColor_;

    std::map<std::string, SavedAttributes> saved_;
    TCSS css_;
};

}  // namespace

bool IsWebAddress(std::string_view t) {
    const std::string u = ToUpper(Trim(t));
    if (u.size() >= 600 || u.find(' ') != std::string::npos) {
        return false;
    }
    return u.starts_with("HTTP") || u.find("WWW.") != std::string::npos;
}

// Without clearing, the new text goes in at the caret and positions count on from there. The list
// in urls is added to, not emptied, so a caller who starts afresh has to clear it.
void RenderHTML(RichText& re, std::string_view html, bool clearing, Color linkColor,
                const std::string& folder, LinkList* urls, int marginWidth) {
    // Repainting stays off for the whole pass, and comes back also when the pass fails.
    struct RepaintGuard {
        RichText& re;
        explicit RepaintGuard(RichText& r) : re(r) { re.SuspendRepaint(); }
        ~RepaintGuard() { re.ResumeRepaint(); }
        // A copy would resume repainting a second time for one suspend.
        RepaintGuard(const RepaintGuard&) = delete;
        RepaintGuard& operator=(const RepaintGuard&) = delete;
    } guard(re);
    if (clearing) {
        re.Clear();
    }
    // A new Renderer for each pass, so flags, list depth and style rules from one text do not
    // reach the next.
    Renderer(re, linkColor, folder, urls, marginWidth).Run(html);
}

}  // namespace tl::help
