/*
 * Compares the text helpers with tables of exact results: character references decoded to single
 * Windows-1252 bytes, colour values turned into numbers, and text converted between UTF-8 and that
 * code page. The tests share no state. Rows are checked with EXPECT and print their input, so one
 * failing row is named and the rest still run.
 */
#include <gtest/gtest.h>

#include <string>

#include "help/html_text.h"

namespace tl::help {
namespace {

struct DecodeCase {
    const char* input;
    std::string expected;  // Windows-1252 bytes
};

TEST(DecodeHTMLEntities, DecodesReferencesAndLeavesUnusableOnesAsWritten) {
    const DecodeCase cases[] = {
        // One pass only: the decoded '&' does not start a new reference.
        {"&amp;lt;", "&lt;"},
        {"a &lt;b&gt; &quot;c&quot; &apos;", "a <b> \"c\" '"},
        {"&copy", "&copy"},  // no ';'
        {"&copy;", "\xA9"},
        {"&abcdefghij;", "&abcdefghij;"},  // ';' beyond nine name characters
        {"&#65;&#x41;&#X41;&#$41;", "AAAA"},
        {"&#0x41;", "A"},
        {"&#;", ""},      // no digits: character 0, dropped
        {"&#300;", "?"},  // beyond one byte
        {"&#150;", "\x96"},
        {"&mdash;&ndash;&euro;&trade;&bull;", "\x97\x96\x80\x99\x95"},
        {"&hearts;&forall;&larr;", "???"},
        {"&nbsp;", " "},
        {"&Oslash;&thorn;&yuml;&times;&divide;", "\xD8\xFE\xFF\xD7\xF7"},
        {"&Agrave;&agrave;", "\xC0\xE0"},
        {"&AMP;", "&AMP;"},  // names are case-sensitive
        {"& b", "& b"},
        {"&&amp;", "&&"},
        {"&zzz;", "&zzz;"},
        {"&#8364;", "?"},
        {"&minus;&le;&asymp;&sdot;&beta;&mu;&Omega;&empty;", "-=\x98\xB7\xDF\xB5O\xD8"},
        {"&prime;&Prime;&ensp;", "'\" "},
        {"tail &", "tail &"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(DecodeHTMLEntities(c.input), c.expected) << c.input;
    }
}

// Decoding may shorten the text or keep its length, but not lengthen it. The twenty-digit
// reference is larger than a 64-bit integer can hold, so reading its digits must cope with
// overflow.
TEST(DecodeHTMLEntities, NeverGrowsTheText) {
    for (const char* s : {"&#1;", "&a;", "&lt;&gt;", "&&&&", "&#99999999999999999999;"}) {
        EXPECT_LE(DecodeHTMLEntities(s).size(), std::string(s).size()) << s;
    }
}

// Keywords ignore case and surrounding spaces. After '#' six hex digits are needed and later ones
// are ignored: "#12345678" gives 0x123456, while "#0f0" gives kNoColor.
TEST(ParseHTMLColor, TakesKeywordsAndSixDigitValuesOnly) {
    const std::pair<const char*, Color> cases[] = {
        {"navy", 0x000080},      {"  navy ", 0x000080}, {"NAVY", 0x000080},
        {"fuchsia", 0xFF00FF},   {"aqua", 0x00FFFF},    {"gray", 0x808080},
        {"#00ff00", 0x00FF00},   {"#ABCDEF", 0xABCDEF}, {"#0f0", kNoColor},
        {"#12345678", 0x123456}, {"#12345g", kNoColor}, {"rgb(1,2,3)", kNoColor},
        {"", kNoColor},          {"grey", kNoColor},    {"orange", kNoColor},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(ParseHTMLColor(value), expected) << value;
    }
}

TEST(Cp1252, RoundTripsEveryByteItDefines) {
    std::string all;
    // Starts at 1, leaving out the zero byte. The range includes bytes to which Windows-1252
    // assigns no character, such as 0x81, and these must come back unchanged too.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(Cp1252ToUtf8("\x80\x93\xE9"), "\u20AC\u201C\u00E9");
    EXPECT_EQ(Utf8ToCp1252("\u2665 \xFF"), "? ?");  // no such character; a broken byte
}

}  // namespace
}  // namespace tl::help
