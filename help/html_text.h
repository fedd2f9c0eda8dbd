#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tl::help {

// Colours of the help viewer: 0xRRGGBB, or one of the values below. The toolkit's system
// colours stand for the palette's own window and window-text colours, so that a dark
// palette keeps readable text.
using Color = std::int32_t;
inline constexpr Color kNoColor = -1;                  // "none": leave the colour as it is
inline constexpr Color kWindowTextColor = 0x40000001;  // the palette's text colour
inline constexpr Color kWindowColor = 0x40000002;      // the palette's base colour
// The display's link and rule colours: blue links and black rules, each made light enough
// to read where the background the display paints is dark.
inline constexpr Color kLinkTextColor = 0x40000003;
inline constexpr Color kRuleColor = 0x40000004;

constexpr Color Rgb(int r, int g, int b) {
    return (r << 16) | (g << 8) | b;
}

// WCAG contrast ratio of two 0xRRGGBB colours, from 1 (equal) to 21 (black on white).
double ContrastRatio(Color a, Color b);
// `wanted` (0xRRGGBB) itself when it has at least `minimum` contrast against `background`,
// else the nearest mix of it with white or with black (whichever reads better) that has:
// blue stays blue, only lighter or darker.
Color ReadableOn(Color wanted, Color background, double minimum = 4.5);

// Replaces character references ("&amp;", "&#34;", "&eacute;") in single-byte
// Windows-1252 text. An unusable reference stays as written; the result is never
// longer than the input.
std::string DecodeHTMLEntities(std::string_view text);

// A colour from an HTML attribute or style value: one of the sixteen HTML 4.01 keywords
// or '#' followed by six hexadecimal digits (further characters ignored); kNoColor for
// anything else.
Color ParseHTMLColor(std::string_view value);

// Windows-1252 and UTF-8. Help files and style sheets are read as Windows-1252 bytes; the
// viewer works on UTF-8. A character that Windows-1252 lacks becomes '?'.
std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8);

// ASCII case helpers: HTML and style names are ASCII, text may hold UTF-8.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
std::string Trim(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The leading integer of `s` the way the platform's integer reader takes it: leading
// spaces, an optional sign, hexadecimal after '$', 'x', 'X' or "0x"; reading stops at the
// first character that does not belong; no digit gives 0.
long long LeadingInteger(std::string_view s);
// The whole (trimmed-by-nobody) text as a decimal integer with an optional sign; false
// when it is not one (spaces, decimals and units included) or out of int range.
bool ReadInteger(std::string_view s, int& value);

}  // namespace tl::help
