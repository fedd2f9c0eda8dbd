/*
 * Renders small HTML pages into a recording text control and compares the recorded runs,
 * paragraphs, pictures and links with exact expectations. Usually Render supplies a fresh control
 * and link list, RenderHTML fills both, and RunOf, ParagraphOf or Lines pick out the part to
 * check. Tests that must prepare picture sizes, or render twice into one control, call RenderHTML
 * themselves. Files that a page refers to are created in a temporary folder before rendering,
 * because the outcome depends on whether they exist. Many expected numbers start from the defaults
 * seen here: 12-point Calibri, a client 600 wide and a margin of 40.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "help/recording_rich_text.h"
#include "help/renderer.h"
#include "support/temp_dir.h"

namespace tl::help {
namespace {

constexpr Color kBlue = 0x0000FF;
constexpr int kMargin = 40;  // client 600 wide: 560 pixels for a rule, 8 per "_"

// Keeps the control and its links together, since a link's Start and Len are positions in that
// control's text.
struct Rendered {
    RecordingRichText re;
    LinkList links;
};

// Each call starts with an empty control and link list, so no formatting leaks from one case to
// the next. With the default empty folder a page has no directory of its own to find files in.
Rendered Render(const std::string& html, const std::string& folder = {}) {
    Rendered r;
    RenderHTML(r.re, html, true, kBlue, folder, &r.links, kMargin);
    return r;
}

// The paragraphs' texts, without the empty ones.
std::vector<std::string> Lines(const RecordingRichText& re) {
    // Dropping empty paragraphs lets the list and table tests state the visible lines alone; blank
    // lines around blocks go unchecked there.
    std::vector<std::string> lines;
    for (const auto& p : re.paragraphs) {
        if (!p.Text().empty()) {
            lines.push_back(p.Text());
        }
    }
    return lines;
}

// The run that holds `text`, which must exist.
const RecordingRichText::Run& RunOf(const RecordingRichText& re, const std::string& text) {
    // Takes the first run in document order that contains the text, so a short search text must
    // not occur earlier in the page. Text split over two runs is not found. The result refers into
    // `re`, which must outlive it.
    for (const auto& p : re.paragraphs) {
        for (const auto& run : p.runs) {
            if (run.text.find(text) != std::string::npos) {
                return run;
            }
        }
    }
    ADD_FAILURE() << "no run holds " << text;
    // A reference must be returned even after the failure is recorded. The static empty run
    // outlives the call, so the caller's next comparison reads a valid object.
    static const RecordingRichText::Run none;
    return none;
}

const RecordingRichText::Paragraph& ParagraphOf(const RecordingRichText& re,
                                                const std::string& text) {
    // Searches the joined text of a whole paragraph, so unlike RunOf it also finds text that spans
    // several runs. Here too the first match wins.
    for (const auto& p : re.paragraphs) {
        if (p.Text().find(text) != std::string::npos) {
            return p;
        }
    }
    ADD_FAILURE() << "no paragraph holds " << text;
    static const RecordingRichText::Paragraph none;
    return none;
}

TEST(RenderHTML, TextAndWhitespace) {
    struct Case {
        const char* html;
        const char* text;
    };
    // Outside PRE a line break vanishes without leaving a space, while a stretch of spaces and
    // tabs shrinks to one space. Inside PRE breaks and spaces stay, a tab becomes one space, and
    // the block gets a line break on either side. A '>' within a comment does not end it, and an
    // unclosed comment or tag swallows the rest of the page.
    const Case cases[] = {
        {"<b>bold</b> <i>italic</i>", "bold italic"},
        {"two\nwords", "twowords"},
        {"a  \t  b", "a b"},
        {"<pre>a\n\tb  c</pre>", "\na\n b  c\n"},
        {"< b>x</ b>", "x"},
        {"a<br/>b<br>c", "a\nb\nc"},
        {"a<!-- x > y -->b", "ab"},
        {"a<!---->b", "ab"},
        {"a<!-- never closed", "a"},
        {"a <tag without end", "a "},
        {"<unknown attr=1>kept</unknown>", "kept"},
        {"<head><title>t</title></head>body", "body"},
        {"<script>var x = 1;</script>after", "after"},
        {"<style>p {color: red}</style>shown", "shown"},
        {"&lt;&amp;&gt; &eacute;&mdash;", "<&> \u00E9\u2014"},
        {"caf\u00E9 \u2665", "caf\u00E9 ?"},  // outside the single-byte set
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Render(c.html).re.PlainText(), c.text) << c.html;
    }
}

TEST(RenderHTML, StyleOfRuns) {
    Rendered r = Render("<b>bold</b> <i>italic</i>");
    EXPECT_EQ(RunOf(r.re, "bold").attributes.style, kBold);
    // The space between the two elements must be a run of its own without style; if it were merged
    // into the bold run, this lookup would return that one.
    EXPECT_EQ(RunOf(r.re, " ").attributes.style, 0u);
    EXPECT_EQ(RunOf(r.re, "italic").attributes.style, kItalic);
}

TEST(RenderHTML, ParagraphsAndTheirAlignment) {
    // The sheet asks for centred P text, yet the first paragraph is expected on the left: here
    // only the align attribute and CENTER move a paragraph. The order of the words matters to the
    // lookups, since "after" also contains an "r".
    Rendered r = Render(
        "<style>p {text-align: center}</style><p>left</p><p align=right>r</p>"
        "<center>c<br></center>after");
    EXPECT_EQ(ParagraphOf(r.re, "left").alignment, Alignment::Left);
    EXPECT_EQ(ParagraphOf(r.re, "r").alignment, Alignment::Right);
    EXPECT_EQ(ParagraphOf(r.re, "c").alignment, Alignment::Center);
    // The end of CENTER sets the paragraph it ends in back to the left.
    EXPECT_EQ(ParagraphOf(r.re, "after").alignment, Alignment::Left);
    // <P/> counts as a closing P: it ends the line, no new paragraph opens. On the first
    // line a closing P adds nothing.
    EXPECT_EQ(Render("x<br>a<p/>b").re.PlainText(), "x\na\nb");
    EXPECT_EQ(Render("a</p>b").re.PlainText(), "ab");
}

TEST(RenderHTML, FontElements) {
    struct Case {
        const char* html;
        int size;
        Color color;
        const char* font;
    };
    // Relative sizes move 3 points a step from 12: +2 gives 12 + 2 * 3 = 18 and -1 gives 9.
    // Absolute sizes 1 and 6 give 4 and 19, which fits 3 * n + 1. Size 8 and the word "big" are
    // unusable and leave 12. The percentage scales the current size, 12 * 150 / 100 = 18, and CODE
    // takes one point off.
    const Case cases[] = {
        {"<font size=8>x</font>", 12, kWindowTextColor, "Calibri"},
        {"<font size=+2>x</font>", 18, kWindowTextColor, "Calibri"},
        {"<font size=-1>x</font>", 9, kWindowTextColor, "Calibri"},
        {"<font size=1>x</font>", 4, kWindowTextColor, "Calibri"},
        {"<font size=6>x</font>", 19, kWindowTextColor, "Calibri"},
        {"<font size=big>x</font>", 12, kWindowTextColor, "Calibri"},
        {"<font color=red face=Verdana>x</font>", 12, 0xFF0000, "Verdana"},
        {"<font color=#12345>x</font>", 12, kWindowTextColor, "Calibri"},
        {"<font style=\"font-size: 20px; font-family: Mono\">x</font>", 20, kWindowTextColor,
         "Mono"},
        {"<span style=\"font-size:150%\">x</span>", 18, kWindowTextColor, "Calibri"},
        {"<h1>x</h1>", 24, kWindowTextColor, "Calibri"},
        {"<h2>x</h2>", 19, kWindowTextColor, "Calibri"},
        {"<h5>x</h5>", 13, kWindowTextColor, "Calibri"},
        {"<code>x</code>", 11, kWindowTextColor, "Courier New"},
        {"<a href=\"#a\">x</a>", 12, kBlue, "Calibri"},
    };
    for (const Case& c : cases) {
        // The result needs a name: `a` below refers into it, and a temporary would be gone before
        // the comparisons.
        Rendered r = Render(c.html);
        const auto& a = RunOf(r.re, "x").attributes;
        EXPECT_EQ(a.size, c.size) << c.html;
        EXPECT_EQ(a.color, c.color) << c.html;
        EXPECT_EQ(a.fontName, c.font) << c.html;
    }
}

TEST(RenderHTML, EndTagsRestoreWhatWasInForce) {
    Rendered r = Render(
        "<font color=red>a<font color=blue>b</font>c</font>d <h3>h</h3>e "
        "<pre>p</pre>f <blockquote><b>q</b></blockquote>g");
    EXPECT_EQ(RunOf(r.re, "a").attributes.color, 0xFF0000);
    EXPECT_EQ(RunOf(r.re, "b").attributes.color, 0x0000FF);
    // The inner end tag restores what was in force before the inner FONT; the outer one
    // then does nothing.
    EXPECT_EQ(RunOf(r.re, "c").attributes.color, 0xFF0000);
    EXPECT_EQ(RunOf(r.re, "d").attributes.color, 0xFF0000);
    // H3 sets bold and italic as well as a size. The two checks on "e" show that its end tag takes
    // back both, not just the style.
    EXPECT_EQ(RunOf(r.re, "h").attributes.style, kBold | kItalic);
    EXPECT_EQ(RunOf(r.re, "e").attributes.style, 0u);
    EXPECT_EQ(RunOf(r.re, "e").attributes.size, 12);
    EXPECT_EQ(RunOf(r.re, "f").attributes.fontName, "Calibri");
    // BLOCKQUOTE indents by 30 on both sides. The indent belongs to the paragraph, so it is looked
    // up with ParagraphOf, and the text after the end tag must start at 0 again.
    EXPECT_EQ(ParagraphOf(r.re, "q").firstIndent, 30);
    EXPECT_EQ(ParagraphOf(r.re, "q").rightIndent, 30);
    EXPECT_EQ(ParagraphOf(r.re, "g").firstIndent, 0);
}

TEST(RenderHTML, InlineBackgroundAndTextColours) {
    // The first span sets only a background, so its text stays green from the enclosing FONT. The
    // second sets both and must override that green.
    Rendered r = Render(
        "<font color=green><span style=\"background-color: red\">x</span>"
        "<span style=\"background-color:yellow; color:red\">y</span></font>");
    EXPECT_EQ(RunOf(r.re, "x").attributes.background, 0xFF0000);
    EXPECT_EQ(RunOf(r.re, "x").attributes.color, 0x008000);
    EXPECT_EQ(RunOf(r.re, "y").attributes.background, 0xFFFF00);
    EXPECT_EQ(RunOf(r.re, "y").attributes.color, 0xFF0000);
    // "color" is not read out of "background-color".
    Rendered only = Render("<span style=\"background-color: red\">z</span>");
    EXPECT_EQ(RunOf(only.re, "z").attributes.color, kWindowTextColor);
}

TEST(RenderHTML, Lists) {
    // The items have no end tags, so each LI has to end the one before it. Numbering starts again
    // at 1 in the second OL, and every list here is at the first level, which is indented by 10.
    Rendered r = Render("<ol><li>a<li>b<li>c</ol><ol><li>d</ol><ul><li>e</ul>");
    EXPECT_EQ(Lines(r.re), (std::vector<std::string>{"1. a", "2. b", "3. c", "1. d", "\u2022  e"}));
    EXPECT_EQ(ParagraphOf(r.re, "a").firstIndent, 10);
    EXPECT_EQ(ParagraphOf(r.re, "e").firstIndent, 10);

    // A second list at a level an earlier, closed list used is indented like the first.
    Rendered nested = Render("<ul><li>a<ul><li>b</ul></ul>x<ul><li>c<ul><li>d</ul></ul>y");
    EXPECT_EQ(ParagraphOf(nested.re, "b").firstIndent, 20);
    EXPECT_EQ(ParagraphOf(nested.re, "d").firstIndent, ParagraphOf(nested.re, "b").firstIndent);
    EXPECT_EQ(ParagraphOf(nested.re, "c").firstIndent, ParagraphOf(nested.re, "a").firstIndent);
}

TEST(RenderHTML, DeepListsBeyondTwentyLevels) {
    std::string html;
    // Each level opens a list inside the previous item, so the item n with number i sits at level
    // i + 1.
    for (int i = 0; i < 60; ++i) {
        html += "<ol><li>n" + std::to_string(i);
    }
    for (int i = 0; i < 60; ++i) {
        html += "</ol>";
    }
    html += "<p>after";
    Rendered r = Render(html);
    EXPECT_EQ(Lines(r.re).front(), "1. n0");
    EXPECT_EQ(Lines(r.re).back(), "after");
    // Item n19 is at level 20, and 20 * 10 gives 200. Beyond that level only a lower bound is
    // checked, so the exact indent of deeper lists is left open.
    EXPECT_EQ(ParagraphOf(r.re, "n19").firstIndent, 200);
    EXPECT_GE(ParagraphOf(r.re, "n40").firstIndent, 200);
}

TEST(RenderHTML, LinksAndAnchors) {
    Rendered r = Render(
        "<a name=\"Contents:Intro  \"></a>x <a href=\"www.example.org\">site</a> "
        "<a href=\"#intro\">jump</a> <a name=\"here\">anchor</a> "
        "<a href=\"https://example.org/a b\">spaced</a>");
    // Stops the test if the count is wrong, since the lines below index the list directly. Anchors
    // and links share this list in page order.
    ASSERT_EQ(r.links.size(), 5u);
    EXPECT_EQ(r.links[0].text, "Intro");  // attribute values are trimmed
    // The "Contents:" prefix of the name selects this kind and is cut from the stored text,
    // leaving "Intro".
    EXPECT_EQ(r.links[0].rec.Kind, lkContents);
    EXPECT_EQ(r.links[0].rec.Start, 0);
    EXPECT_EQ(r.re.paragraphs.size(), 2u);  // the contents anchor starts a new line
    EXPECT_EQ(r.links[1].text, "http://www.example.org");
    EXPECT_EQ(r.links[1].rec.Kind, lkLink);
    EXPECT_EQ(r.links[1].rec.Len, 4);
    EXPECT_EQ(r.links[2].text, "#intro");
    EXPECT_EQ(r.links[2].rec.Kind, lkLink);
    EXPECT_EQ(r.links[3].text, "here");
    EXPECT_EQ(r.links[3].rec.Kind, lkAnchor);
    EXPECT_EQ(r.links[3].rec.Len, 0);
    EXPECT_EQ(RunOf(r.re, "anchor").attributes.style, 0u);  // anchors are not link-styled
    EXPECT_EQ(r.links[4].text, "https://example.org/a b");  // not a web address: a space
    EXPECT_EQ(RunOf(r.re, "jump").attributes.style, kUnderline);
    EXPECT_EQ(RunOf(r.re, "jump").attributes.color, kBlue);
    EXPECT_GE(r.re.eventPasses, 3);
}

TEST(RenderHTML, LinkToAnExistingFile) {
    tl::testing::TempDir dir;
    dir.Touch("notes.txt", "n");
    Rendered r = Render("<a href=\"notes.txt\">notes</a>", dir.Path().string());
    ASSERT_EQ(r.links.size(), 1u);
    EXPECT_EQ(r.links[0].rec.Kind, lkFile);
    EXPECT_EQ(r.links[0].text, "file://" + (dir / "notes.txt"));
    EXPECT_EQ(r.re.PlainText(), "[FILE] notes");
    // The marker is part of the link: "[FILE] " has 7 characters and "notes" has 5, so 12 in all.
    EXPECT_EQ(r.links[0].rec.Len, 12);
}

TEST(RenderHTML, Pictures) {
    tl::testing::TempDir dir;
    dir.Touch("shot.jpg", "not read here");
    dir.Touch("pic.png", "png");
    const std::string folder = dir.Path().string();
    struct Case {
        std::string html;
        int width;
        int height;
    };
    // One given side determines the other through the 400 by 300 ratio: height 30 gives 30 * 400 /
    // 300 = 40. A percentage refers to the client width, not the picture, so 50% of 600 is 300. A
    // width from the style sheet wins over the attribute, 100 instead of 7.
    const Case cases[] = {
        {"<img src=shot.jpg>", 400, 300},
        {"<img src=shot.jpg width=200>", 200, 150},
        {"<img src=shot.jpg height=30>", 40, 30},
        {"<img src=shot.jpg width=50%>", 300, 225},
        {"<style>img {width: 100px}</style><img src=shot.jpg width=7>", 100, 75},
        {"<style>.small {height: 60px}</style><img class=small src=shot.jpg>", 80, 60},
    };
    for (const Case& c : cases) {
        Rendered r;
        // The control takes the picture's size from this map, so it must be filled before
        // rendering; that is why Render is not used. The file on disk only has to exist.
        r.re.jpegSizes[dir / "shot.jpg"] = {400, 300};
        RenderHTML(r.re, c.html, true, kBlue, folder, &r.links, kMargin);
        // ASSERT leaves the whole test, not just this row, because the next lines read the first
        // picture.
        ASSERT_EQ(r.re.pictures.size(), 1u) << c.html;
        EXPECT_EQ(r.re.pictures[0].width, c.width) << c.html;
        EXPECT_EQ(r.re.pictures[0].height, c.height) << c.html;
        EXPECT_TRUE(r.links.empty());
    }
    // A picture that cannot be shown becomes a text link with the alt text, or the file name when
    // there is none. That covers a PNG that exists, a missing file and a height of 0. Without a
    // src nothing is written at all.
    const std::pair<std::string, std::string> placeholders[] = {
        {"<img src=pic.png>", "[IMAGE: \"pic.png\"]"},
        {"<img src=\"sub/pic.png\" alt=\"A picture\">", "[IMAGE: \"A picture\"]"},
        {"<img src=missing.jpg>", "[IMAGE: \"missing.jpg\"]"},
        {"<img src=shot.jpg height=0>", "[IMAGE: \"shot.jpg\"]"},
        {"<img alt=none>", ""},
    };
    for (const auto& [html, text] : placeholders) {
        Rendered r;
        r.re.jpegSizes[dir / "shot.jpg"] = {400, 300};
        RenderHTML(r.re, html, true, kBlue, folder, &r.links, kMargin);
        EXPECT_EQ(r.re.PlainText(), text) << html;
        if (!text.empty()) {
            ASSERT_EQ(r.links.size(), 1u);
            EXPECT_EQ(r.links[0].rec.Kind, lkImage);
            // The link spans the whole placeholder, brackets included: 18 characters for pic.png.
            // The texts are plain ASCII, so bytes and characters count the same.
            EXPECT_EQ(r.links[0].rec.Len, static_cast<int>(text.size()));
            EXPECT_EQ(RunOf(r.re, "IMAGE").attributes.style, kUnderline);
        }
    }
}

TEST(RenderHTML, Rules) {
    // The count is width / 8 + 1, with the width held to 560: 200 gives 25 + 1 = 26, and both
    // 2000px and 250% give 70 + 1 = 71. An unreadable width counts as 0, which still leaves one
    // "_".
    const std::pair<const char*, std::size_t> cases[] = {
        {"<hr>", 43},  // 60 % of 560 / 8 + 1
        {"<hr width=200>", 26},
        {"<hr width=2000px>", 71},
        {"<hr width=100%>", 71},
        {"<hr width=250%>", 71},
        {"<hr width=wide>", 1},
    };
    for (const auto& [html, count] : cases) {
        Rendered r = Render(html);
        EXPECT_EQ(r.re.PlainText(), "\n" + std::string(count, '_') + "\n") << html;
        EXPECT_EQ(RunOf(r.re, "_").attributes.size, 10);
    }
    Rendered centred = Render("<hr align=center>after");
    EXPECT_EQ(ParagraphOf(centred.re, "_").alignment, Alignment::Center);
    // The rule is written at size 10, so the size of 12 must be restored for the text behind it.
    EXPECT_EQ(RunOf(centred.re, "after").attributes.size, 12);
}

TEST(RenderHTML, Tables) {
    Rendered r = Render(
        "<table><tr><td><th>h</th></td><td>c</td></tr><tr><td>a</td><td>b</td></tr></table>x");
    // A line of nine dashes stands before each row and one more closes the table, so two rows give
    // three. Each cell takes its own line, and the TH nested in a TD adds its text without
    // disturbing the row.
    EXPECT_EQ(Lines(r.re), (std::vector<std::string>{"---------", "h", "c", "---------", "a", "b",
                                                     "---------", "x"}));
    EXPECT_EQ(RunOf(r.re, "h").attributes.style, kBold);
    EXPECT_EQ(RunOf(r.re, "c").attributes.style, 0u);
    // TR and TD outside a table do nothing.
    EXPECT_EQ(Render("<tr>a<td>b").re.PlainText(), "ab");
}

TEST(RenderHTML, StyleSheetLinkedBesideTheFile) {
    tl::testing::TempDir dir;
    // The page itself sets no colour, so maroon can only arrive if the href is resolved against
    // the folder passed in and the sheet is read before the heading is written.
    dir.Touch("help/look.css", "h2 { color: maroon }");
    Rendered r = Render("<link rel=stylesheet href=\"help/look.css\"><h2>t</h2>", dir.Path());
    EXPECT_EQ(RunOf(r.re, "t").attributes.color, 0x800000);
}

TEST(RenderHTML, AttributeReading) {
    // After a quoted value the next character is skipped: an attribute written right
    // after the quote loses its first letter.
    Rendered r = Render("<a href=\"#x\"name=y>l</a><a href = '#q' >m</a>");
    ASSERT_EQ(r.links.size(), 2u);
    EXPECT_EQ(r.links[0].text, "#x");
    // Single quotes do not delimit a value; they stay in it as ordinary characters. The spaces
    // around '=' are skipped.
    EXPECT_EQ(r.links[1].text, "'#q'");
}

TEST(RenderHTML, ClearingAndContinuing) {
    RecordingRichText re;
    LinkList links;
    RenderHTML(re, "<b>one", true, kBlue, {}, &links, 0);
    // Passing false appends to what is there. The B of the first call was left open, so its bold
    // is still in force for "two".
    RenderHTML(re, "two", false, kBlue, {}, &links, 0);
    EXPECT_EQ(re.PlainText(), "onetwo");
    EXPECT_EQ(RunOf(re, "two").attributes.style, kBold);  // attributes carry on
    RenderHTML(re, "three", true, kBlue, {}, nullptr, 0);
    EXPECT_EQ(re.PlainText(), "three");
    // Only the first and third calls ask for clearing. The zero below means every suspended update
    // was resumed, which must also hold across several calls on one control.
    EXPECT_EQ(re.clears, 2);
    EXPECT_EQ(re.suspended, 0);
}

TEST(RenderHTML, HugeAndRandomInputEndsCleanly) {
    RecordingRichText re;
    // Four mebibytes, used for five attribute values, so the page is about twenty. As a number it
    // is no digits at all, and both letters must still come through.
    const std::string huge(4 << 20, 'v');
    RenderHTML(re,
               "<a href=\"" + huge + "\" name=" + huge + ">x</a><font size=+" + huge +
                   ">y</font><img src=" + huge + "><hr width=" + huge + ">",
               true, kBlue, {}, nullptr, 0);
    EXPECT_NE(re.PlainText().find("xy"), std::string::npos);

    // Ten megabytes of random tags, attributes and text.
    static const char* const kPieces[] = {"<b>",
                                          "</b>",
                                          "<ol>",
                                          "</ol>",
                                          "<ul>",
                                          "<li>",
                                          "</li>",
                                          "<p align=center>",
                                          "</p>",
                                          "<h1>",
                                          "</h3>",
                                          "<font size=+9 color=red>",
                                          "</font>",
                                          "<pre>",
                                          "</pre>",
                                          "<!--",
                                          "-->",
                                          "<a href=\"#x\">",
                                          "<a name=\"Contents:c\">",
                                          "</a>",
                                          "<hr width=5%>",
                                          "<table>",
                                          "<tr>",
                                          "<td>",
                                          "</table>",
                                          "<span style=\"background-color:red\">",
                                          "</span>",
                                          "<style>p{color:red}",
                                          "</style>",
                                          "&amp;",
                                          "&#",
                                          "text ",
                                          "\n",
                                          "<br>",
                                          "<img src=x.jpg width=50%>",
                                          "<blockquote>",
                                          "</blockquote>",
                                          "<head>",
                                          "</head>",
                                          "<script>",
                                          "</script>",
                                          "< /",
                                          "<code>",
                                          "</code>"};
    // The constant seed makes the same page on each run, so a failure can be repeated. Adding or
    // reordering pieces changes the page.
    std::mt19937 rng(11);
    std::string page;
    while (page.size() < (10u << 20)) {
        page += kPieces[rng() % std::size(kPieces)];
    }
    // The last piece may be "< /", which opens a tag without ending it; this supplies the end.
    page += ">";
    LinkList links;
    // Reuses the control of the first part but clears it, so the paragraph count below comes from
    // the random page alone.
    RenderHTML(re, page, true, kBlue, {}, &links, 0);
    EXPECT_EQ(re.suspended, 0);
    EXPECT_FALSE(links.empty());
    EXPECT_GT(re.paragraphs.size(), 1000u);
}

TEST(RenderHTML, AbsurdSizesAreClampedWhereTheyAreComputed) {
    // Sizes from the page are added to and scaled; none of it may overflow.
    struct Case {
        const char* html;
        const char* word;
        int size;
    };
    // 2147483647 is the largest 32-bit int, so any heading increase on top of it would overflow
    // unless the size is limited first. CODE then takes one off, giving kMaxPoints - 1, while at
    // the negative end the result stays at -kMaxPoints. In the last row 715827882 steps of 3 make
    // 2147483646, which just fits an int until the current size is added.
    const Case cases[] = {
        {"<style>p{font-size:2147483647px}</style><p>a<h1>big</h1>", "big", kMaxPoints},
        {"<style>p{font-size:2147483647px}</style><p>a<h5>big</h5>", "big", kMaxPoints},
        {"<font style=\"font-size:2147483647px\"><code>code</code>", "code", kMaxPoints - 1},
        {"<font style=\"font-size:-2147483647px\"><code>code</code>", "code", -kMaxPoints},
        {"<font style=\"font-size:2147483647px\"><font style=\"font-size:2147483647%\">x</font>",
         "x", kMaxPoints},
        {"<font style=\"font-size:2147483647px\"><font size=+715827882>x</font>", "x", kMaxPoints},
    };
    for (const Case& c : cases) {
        Rendered r = Render(c.html);
        EXPECT_EQ(RunOf(r.re, c.word).attributes.size, c.size) << c.html;
    }
    // Pictures sized in percent of the client far beyond it, either way round.
    for (const char* html :
         {"<img src=x.jpg width=400000000%>", "<img src=x.jpg height=400000000%>",
          "<img src=x.jpg width=400000000% height=400000000%>"}) {
        tl::testing::TempDir dir;
        dir.Touch("x.jpg");
        Rendered r;
        // 400000000% of the 600-wide client is 2400000000, more than a 32-bit int holds. The side
        // derived from the 64 by 48 ratio must stay positive as well, so both sides are checked.
        r.re.jpegSizes[dir / "x.jpg"] = {64, 48};
        RenderHTML(r.re, html, true, kBlue, dir.Path().string(), &r.links, kMargin);
        ASSERT_EQ(r.re.pictures.size(), 1u) << html;
        // Huge, but a size: nothing wrapped round to a negative number.
        const auto& picture = r.re.pictures[0];
        EXPECT_GT(std::min(picture.width, picture.height), 0) << html;
        EXPECT_GE(std::max(picture.width, picture.height), 1'000'000'000) << html;
    }
}

TEST(IsWebAddress, Cases) {
    const std::pair<const char*, bool> cases[] = {
        {"http://x", true}, {" https://x ", true}, {"www.x.org", true},   {"ftp.www.x", true},
        {"#top", false},    {"file.txt", false},   {"http://a b", false}, {"HTTPS://X", true},
    };
    for (const auto& [t, expected] : cases) {
        EXPECT_EQ(IsWebAddress(t), expected) << t;
    }
    // The prefix brings this to 607 characters, which is refused for its length alone; the exact
    // limit is not tested.
    EXPECT_FALSE(IsWebAddress("http://" + std::string(600, 'a')));
}

}  // namespace
}  // namespace tl::help
