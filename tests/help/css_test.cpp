/*
 * Checks a style sheet class from loading to use: text or a file goes in, DoCSS applies the
 * matching rules to a recording control, and the test reads back what the control was told. The
 * parsed tables are also compared, as a printed listing, with a slow second parser written out
 * here, first on chosen awkward texts and then on random ones. That second parser defines the
 * expected result, so a change to the loading rules has to be made in both places.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "help/css.h"
#include "help/recording_rich_text.h"
#include "support/temp_dir.h"

namespace tl::help {
namespace {

TEST(TCSS, ElementRuleThenClassRuleOverrides) {
    TCSS css;
    css.LoadCSSFromString("p { color: navy; font-weight: bold }\n.note { color: #ff0000 }");
    RecordingRichText re;
    css.DoCSS(&re, "", "", "P");
    EXPECT_EQ(re.TextColor(), 0x000080);
    EXPECT_EQ(re.Style(), kBold);
    // The recorder still holds navy and bold from the first call. The class rule has to replace
    // the colour, and bold stays because .note says nothing about weight.
    css.DoCSS(&re, "note", "", "P");
    EXPECT_EQ(re.TextColor(), 0xFF0000);
    EXPECT_EQ(re.Style(), kBold);
}

TEST(TCSS, AppliesEachPropertyAndIgnoresWhatItCannotRead) {
    struct Case {
        const char* declarations;
        // A bare number or px is taken as it stands, and 150% of the starting 12 gives 18. The em
        // and pt values are not understood and leave 12.
        int size;
        // Underline and strikeout add up when both are given, while font-style: normal clears the
        // style, a bold set just before it included.
        unsigned style;
        // Loading upper-cases the sheet, so a name taken from a rule comes back in capitals.
        // Calibri keeps its case because no rule touched it.
        const char* font;
        Alignment alignment;
    };
    // The control starts at 12 points, Calibri, no style, left-aligned.
    const Case cases[] = {
        {"font-size: 20px", 20, 0, "Calibri", Alignment::Left},
        {"font-size: 150%", 18, 0, "Calibri", Alignment::Left},
        {"font-size: 9", 9, 0, "Calibri", Alignment::Left},
        {"font-size: 1.2em", 12, 0, "Calibri", Alignment::Left},
        {"font-size: 10pt", 12, 0, "Calibri", Alignment::Left},
        {"font-family: Arial, sans-serif", 12, 0, "ARIAL", Alignment::Left},
        {"font-family: 'Courier New'", 12, 0, "COURIER NEW", Alignment::Left},
        {"font-style: italic; font-weight: 700", 12, kBold | kItalic, "Calibri", Alignment::Left},
        {"font-style: underline; font-style: strikeout", 12, kUnderline | kStrikeOut, "Calibri",
         Alignment::Left},
        {"font-weight: bold; font-style: normal", 12, 0, "Calibri", Alignment::Left},
        {"text-align: center", 12, 0, "Calibri", Alignment::Center},
        {"text-align: justify; color: nonsense; margin: 4px", 12, 0, "Calibri", Alignment::Left},
    };
    for (const Case& c : cases) {
        TCSS css;
        css.LoadCSSFromString(std::string("h1 {") + c.declarations + "}");
        RecordingRichText re;
        css.DoCSS(&re, "", "", "h1");
        EXPECT_EQ(re.FontSize(), c.size) << c.declarations;
        EXPECT_EQ(re.Style(), c.style) << c.declarations;
        EXPECT_EQ(re.FontName(), c.font) << c.declarations;
        EXPECT_EQ(re.ParagraphAlignment(), c.alignment) << c.declarations;
    }
}

TEST(TCSS, CommentsAndRepeatedOrListedSelectors) {
    struct Case {
        const char* css;
        const char* element;
        Color color;
    };
    // kWindowTextColor marks the cases where no rule may apply. An unclosed comment swallows the
    // rest of the text, so the second case never sees lime. Selectors are compared whole: neither
    // "h1, h2" nor "p.note" matches a plain element.
    const Case cases[] = {
        {"p{color:red} /* b{color:blue} */ b{color:lime}", "B", 0x00FF00},
        {"p{color:red} /* b{color:blue} b{color:lime}", "B", kWindowTextColor},
        // A stray comment end spoils the selector it stands before, nothing more.
        {"x{} */ p{color:red} /* y */ b{color:lime}", "B", 0x00FF00},
        {"x{} */ p{color:red} /* y */ b{color:lime}", "P", kWindowTextColor},
        {"p{color:red} p{color:blue}", "P", 0xFF0000},  // the first rule only
        {"h1, h2 {color:red}", "H1", kWindowTextColor},
        {"p.note {color:red} div p {color:red}", "P", kWindowTextColor},
        {"p{} b{color:red}", "P", kWindowTextColor},
    };
    for (const Case& c : cases) {
        TCSS css;
        css.LoadCSSFromString(c.css);
        RecordingRichText re;
        css.DoCSS(&re, "", "", c.element);
        EXPECT_EQ(re.TextColor(), c.color) << c.css;
    }
    TCSS css;
    css.LoadCSSFromString("#top {color:teal}");
    RecordingRichText re;
    // The id is passed without its #, as a class is without its dot. P has no rule here, so teal
    // can come only from #top.
    css.DoCSS(&re, "", "top", "P");
    EXPECT_EQ(re.TextColor(), 0x008080);
}

TEST(TCSS, GetValueFromCSS) {
    TCSS css;
    css.LoadCSSFromString(
        "img { width: 200px; height: 10px; height: 50px }\n.shot { width: 80% }\n"
        "#shot { width: 3px }");
    EXPECT_EQ(css.GetValueFromCSS("IMG", "WIDTH", ""), "200PX");
    EXPECT_EQ(css.GetValueFromCSS("img", "HEIGHT", ""), "50PX");  // the last one
    EXPECT_EQ(css.GetValueFromCSS("IMG", "COLOR", ""), "");
    // A tag type with an id rule of the same name takes the id rule.
    EXPECT_EQ(css.GetValueFromCSS("shot", "WIDTH", "CLASS"), "3PX");
    EXPECT_EQ(css.NumElements(), 3);
    // Repeated properties are kept, not merged: three in img, one in .shot and one in #shot make
    // 5.
    EXPECT_EQ(css.NumProperties(), 5);
    EXPECT_EQ(css.Debug_OutputAllCSS().substr(0, 22), "Elements ------------\n");
}

TEST(TCSS, LoadsAFileAsWindows1252AndAMissingOneAddsNothing) {
    tl::testing::TempDir dir;
    // A lone byte E9 is an accented e in Windows-1252 but not valid UTF-8, so the name below
    // matches only if the loader converted it.
    dir.Touch("style.css", "p { font-family: Caf\xE9 }");
    TCSS css;
    EXPECT_FALSE(css.LoadCSSFromFile(dir / "missing.css"));
    EXPECT_EQ(css.NumElements(), 0);
    css.LoadCSSFromFile(dir / "style.css");
    RecordingRichText re;
    css.DoCSS(&re, "", "", "P");
    EXPECT_EQ(re.FontName(), "CAF\u00E9");  // upper-casing is ASCII only
}

// The loading rules as written, position by position: each token read walks to its
// delimiter afresh, and each removed comment starts the search from the beginning again.
// The loader reads long texts in one pass; it must give what these give on any text.
std::string StripCommentsAsWritten(std::string text) {
    for (;;) {
        const std::size_t open = text.find("/*");
        if (open == std::string::npos) {
            return text;
        }
        const std::size_t close = text.find("*/", open + 2);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
}

// Builds the listing that Debug_OutputAllCSS must print. Each element is stored with the index of
// its first property, and each property with the index of its element.
std::string ListingAsWritten(const std::string& css) {
    const std::string text = ToUpper(StripCommentsAsWritten(css));
    const std::size_t n = text.size();
    std::vector<std::pair<std::string, int>> elements;
    std::vector<std::pair<std::string, int>> properties;
    bool inside = false;
    bool newSelector = true;
    // Reads from i to the next delimiter and leaves i on it, so the outer loop's ++i steps over
    // it. A fitting brace also switches inside.
    auto token = [&](std::size_t& i) {
        std::size_t k = i;
        while (k < n && text[k] != ';' && text[k] != '{' && text[k] != '}') {
            ++k;
        }
        if (k < n) {
            // A brace that does not fit the state gives an empty token and leaves i unmoved, so
            // the outer loop tries again one character later. In "a } p{" the a is dropped this
            // way, the brace is skipped, and p is read as the selector.
            if ((text[k] == '{' && inside) || (text[k] == '}' && !inside)) {
                return std::string();
            }
            inside = text[k] == '{' ? true : text[k] == '}' ? false : inside;
        }
        std::string t = Trim(text.substr(i, k - i));
        i = k;
        return t;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (inside) {
            std::string t = token(i);
            if (!t.empty()) {
                const int selector = static_cast<int>(elements.size()) - 1;
                properties.emplace_back(t, selector);
                // Only the first declaration after a selector sets that selector's index. With no
                // selector kept yet, selector is -1 and must not be used as an index.
                if (newSelector && selector >= 0) {
                    elements[selector].second = static_cast<int>(properties.size()) - 1;
                    newSelector = false;
                }
            }
        } else if (std::string("{}:; ").find(text[i]) == std::string::npos) {
            std::string t = token(i);
            if (!t.empty()) {
                // The 0 is a placeholder that an empty rule such as p{} keeps, so it does not
                // prove that property 0 belongs to this element; the number stored with the
                // property does.
                elements.emplace_back(t, 0);
            }
            newSelector = true;
        }
    }
    std::string out = "Elements ------------\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out += std::to_string(i) + ". " + elements[i].first + " " +
               std::to_string(elements[i].second) + "\n";
    }
    out += "Properties ----------\n";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        out += std::to_string(i) + ". " + properties[i].first + " " +
               std::to_string(properties[i].second) + "\n";
    }
    return out + "---------------------\n";
}

TEST(TCSS, OnePassLoadingGivesWhatTheRulesGive) {
    // Stray and doubled braces, comments glued together by what their removal joins, and
    // a run without delimiters before a stray brace.
    const std::vector<std::string> fixed = {
        "p{color:red}} b{color:lime}",
        "p{{color:red} b{color:lime}",
        "long run of words } p{color:red}",
        "p{color:red; long run { b:c} q{x:y}",
        "/*/ p{color:red} */ b{color:lime}",
        "//**/* p{color:red} */ b{color:lime}",
        "/**/*/ p{color:red}",
        "p{color:red}/*",
        "a/**//**/*b{c:d}*/e{f:g}",
    };
    for (const std::string& css : fixed) {
        TCSS loaded;
        loaded.LoadCSSFromString(css);
        EXPECT_EQ(loaded.Debug_OutputAllCSS(), ListingAsWritten(css)) << css;
        EXPECT_EQ(TCSS::StripComments(css), StripCommentsAsWritten(css)) << css;
    }
    // The fixed seed gives the same texts on each run. Lengths run from 0 to 23, and seven of the
    // nine characters are blanks, delimiters or comment signs, so odd combinations come up often.
    std::mt19937 random(16);
    const std::string alphabet = "ab {};:/*";
    for (int round = 0; round < 20000; ++round) {
        std::string css(random() % 24, ' ');
        for (char& c : css) {
            c = alphabet[random() % alphabet.size()];
        }
        TCSS loaded;
        loaded.LoadCSSFromString(css);
        ASSERT_EQ(loaded.Debug_OutputAllCSS(), ListingAsWritten(css)) << css;
        ASSERT_EQ(TCSS::StripComments(css), StripCommentsAsWritten(css)) << css;
    }
}

TEST(TCSS, AbsurdFontSizesAreClampedWithoutOverflow) {
    struct Case {
        int before;
        const char* value;
        int after;
    };
    // A percentage multiplies the current size, so 2147483647% of kMaxPoints is far beyond an int.
    // The result has to stop at the limit and keep its sign instead of wrapping round.
    const Case cases[] = {
        {12, "2147483647PX", kMaxPoints},
        {12, "-2147483647", -kMaxPoints},
        {kMaxPoints, "2147483647%", kMaxPoints},
        {kMaxPoints, "-2147483647%", -kMaxPoints},
        {12, "150%", 18},
        {12, "20px", 20},
    };
    for (const Case& c : cases) {
        RecordingRichText re;
        re.SetFontSize(c.before);
        // This bypasses the loader, so PX is written in capitals here, as loaded text would have
        // it.
        TCSS::ApplyFontSize(&re, c.value);
        EXPECT_EQ(re.FontSize(), c.after) << c.value;
    }
}

}  // namespace
}  // namespace tl::help
