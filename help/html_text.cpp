/*
 * Converts help text between Windows-1252 and UTF-8, replaces character references, and parses and
 * adjusts the colours and numbers found in HTML. The two encoding directions share kCp1252High,
 * read by index one way and searched the other. DecodeHTMLEntities writes single Windows-1252
 * bytes, so it has to run before Cp1252ToUtf8; run afterwards, it would put lone high bytes into
 * UTF-8 text. Bad input gives a fallback value: '?' for a character, kNoColor for a colour, 0 or
 * false for a number. ReadableOn is built on ContrastRatio, which compares the Luminance of two
 * colours.
 */
#include "help/html_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace tl::help {

namespace {

// One named reference. Names are matched with their case, since "Agrave" (192) and "agrave" (224)
// are different characters.
struct SpecialChar {
    const char* name;
    int codePoint;  // as HTML 4 defines the entity
};

// THTMLSpecialChar order. Latin-1 names run 160..255, except that times (215) and divide
// (247) come before the capitals.
constexpr SpecialChar kEntities[] = {
    {"quot", 34},     {"amp", 38},      {"apos", 39},     {"lt", 60},        {"gt", 62},
    {"nbsp", 160},    {"iexcl", 161},   {"cent", 162},    {"pound", 163},    {"curren", 164},
    {"yen", 165},     {"brvbar", 166},  {"sect", 167},    {"uml", 168},      {"copy", 169},
    {"ordf", 170},    {"laquo", 171},   {"not", 172},     {"shy", 173},      {"reg", 174},
    {"macr", 175},    {"deg", 176},     {"plusmn", 177},  {"sup2", 178},     {"sup3", 179},
    {"acute", 180},   {"micro", 181},   {"para", 182},    {"middot", 183},   {"cedil", 184},
    {"sup1", 185},    {"ordm", 186},    {"raquo", 187},   {"frac14", 188},   {"frac12", 189},
    {"frac34", 190},  {"iquest", 191},  {"times", 215},   {"divide", 247},   {"Agrave", 192},
    {"Aacute", 193},  {"Acirc", 194},   {"Atilde", 195},  {"Auml", 196},     {"Aring", 197},
    {"AElig", 198},   {"Ccedil", 199},  {"Egrave", 200},  {"Eacute", 201},   {"Ecirc", 202},
    {"Euml", 203},    {"Igrave", 204},  {"Iacute", 205},  {"Icirc", 206},    {"Iuml", 207},
    {"ETH", 208},     {"Ntilde", 209},  {"Ograve", 210},  {"Oacute", 211},   {"Ocirc", 212},
    {"Otilde", 213},  {"Ouml", 214},    {"Oslash", 216},  {"Ugrave", 217},   {"Uacute", 218},
    {"Ucirc", 219},   {"Uuml", 220},    {"Yacute", 221},  {"THORN", 222},    {"szlig", 223},
    {"agrave", 224},  {"aacute", 225},  {"acirc", 226},   {"atilde", 227},   {"auml", 228},
    {"aring", 229},   {"aelig", 230},   {"ccedil", 231},  {"egrave", 232},   {"eacute", 233},
    {"ecirc", 234},   {"euml", 235},    {"igrave", 236},  {"iacute", 237},   {"icirc", 238},
    {"iuml", 239},    {"eth", 240},     {"ntilde", 241},  {"ograve", 242},   {"oacute", 243},
    {"ocirc", 244},   {"otilde", 245},  {"ouml", 246},    {"oslash", 248},   {"ugrave", 249},
    {"uacute", 250},  {"ucirc", 251},   {"uuml", 252},    {"yacute", 253},   {"thorn", 254},
    {"yuml", 255},    {"forall", 8704}, {"part", 8706},   {"exist", 8707},   {"empty", 8709},
    {"nabla", 8711},  {"isin", 8712},   {"notin", 8713},  {"ni", 8715},      {"prod", 8719},
    {"sum", 8721},    {"minus", 8722},  {"lowast", 8727}, {"radic", 8730},   {"prop", 8733},
    {"infin", 8734},  {"ang", 8736},    {"and", 8743},    {"or", 8744},      {"cap", 8745},
    {"cup", 8746},    {"int", 8747},    {"there4", 8756}, {"sim", 8764},     {"cong", 8773},
    {"asymp", 8776},  {"ne", 8800},     {"equiv", 8801},  {"le", 8804},      {"ge", 8805},
    {"sub", 8834},    {"sup", 8835},    {"nsub", 8836},   {"sube", 8838},    {"supe", 8839},
    {"oplus", 8853},  {"otimes", 8855}, {"perp", 8869},   {"sdot", 8901},    {"Alpha", 913},
    {"Beta", 914},    {"Gamma", 915},   {"Delta", 916},   {"Epsilon", 917},  {"Zeta", 918},
    {"Eta", 919},     {"Theta", 920},   {"Iota", 921},    {"Kappa", 922},    {"Lambda", 923},
    {"Mu", 924},      {"Nu", 925},      {"Xi", 926},      {"Omicron", 927},  {"Pi", 928},
    {"Rho", 929},     {"Sigma", 931},   {"Tau", 932},     {"Upsilon", 933},  {"Phi", 934},
    {"Chi", 935},     {"Psi", 936},     {"Omega", 937},   {"alpha", 945},    {"beta", 946},
    {"gamma", 947},   {"delta", 948},   {"epsilon", 949}, {"zeta", 950},     {"eta", 951},
    {"theta", 952},   {"iota", 953},    {"kappa", 954},   {"lambda", 955},   {"mu", 956},
    {"nu", 957},      {"xi", 958},      {"omicron", 959}, {"pi", 960},       {"rho", 961},
    {"sigmaf", 962},  {"sigma", 963},   {"tau", 964},     {"upsilon", 965},  {"phi", 966},
    {"chi", 967},     {"psi", 968},     {"omega", 969},   {"thetasym", 977}, {"upsih", 978},
    {"piv", 982},     {"OElig", 338},   {"oelig", 339},   {"Scaron", 352},   {"scaron", 353},
    {"Yuml", 376},    {"fnof", 402},    {"circ", 710},    {"tilde", 732},    {"ensp", 8194},
    {"emsp", 8195},   {"thinsp", 8201}, {"zwnj", 8204},   {"zwj", 8205},     {"lrm", 8206},
    {"rlm", 8207},    {"ndash", 8211},  {"mdash", 8212},  {"lsquo", 8216},   {"rsquo", 8217},
    {"sbquo", 8218},  {"ldquo", 8220},  {"rdquo", 8221},  {"bdquo", 8222},   {"dagger", 8224},
    {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230}, {"permil", 8240},  {"prime", 8242},
    {"Prime", 8243},  {"lsaquo", 8249}, {"rsaquo", 8250}, {"oline", 8254},   {"euro", 8364},
    {"trade", 8482},  {"larr", 8592},   {"uarr", 8593},   {"rarr", 8594},    {"darr", 8595},
    {"harr", 8596},   {"crarr", 8629},  {"lceil", 8968},  {"rceil", 8969},   {"lfloor", 8970},
    {"rfloor", 8971}, {"loz", 9674},    {"spades", 9824}, {"clubs", 9827},   {"hearts", 9829},
    {"diams", 9830},
};
// Adding or losing a row stops the build until this count is changed too. It checks neither the
// order nor the code points.
static_assert(std::size(kEntities) == 241);

// Unicode of the Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same number, as the system's converter does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Characters outside Windows-1252 that the decoder shows as a similar-looking one.
struct LookAlike {
    int codePoint;
    // A Windows-1252 byte, not a code point: 152 for 8776 is the small tilde that kCp1252High
    // holds at index 24.
    unsigned char written;
};
// Reached only after the code page itself has been searched, so a character that has its own byte
// needs no row here. A named entity found in neither place, such as "forall" (8704), is shown as
// '?'.
constexpr LookAlike kLookAlikes[] = {
    {8194, ' '}, {8195, ' '}, {8201, ' '}, {8204, ' '}, {8205, ' '}, {8242, '\''}, {8243, '"'},
    {8722, '-'}, {8727, '*'}, {8730, 'v'}, {8734, '8'}, {8745, 'n'}, {8764, '~'},  {8776, 152},
    {8801, '='}, {8804, '='}, {8805, '='}, {8901, 183}, {8709, 216}, {915, 'G'},   {920, 'T'},
    {931, 'S'},  {934, 'F'},  {937, 'O'},  {945, 'a'},  {946, 223},  {948, 'd'},   {949, 'e'},
    {956, 181},  {960, 'p'},  {963, 's'},  {964, 't'},  {966, 'f'},
};

// The single Windows-1252 byte for a code point, or 0 when the code page lacks it.
unsigned char Cp1252Byte(char32_t c) {
    // ASCII and 0xA0..0xFF have the same number in Unicode and in Windows-1252. Only the 32 bytes
    // between them need the table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<unsigned char>(c);
    }
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == c) {
            // The index is the distance from 0x80: U+2013 stands at index 22, which gives byte
            // 0x96.
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    // 0 doubles as "not found", which would be ambiguous for U+0000. Both callers therefore deal
    // with plain ASCII before they call.
    return 0;
}

// Picks the byte for a named entity, from the exact match down to the rough one: the same number,
// the code page's own byte, a look-alike, then '?'. For example "euro" (8364, 0x20AC) becomes
// 0x80, and "alpha" (945) becomes 'a'.
unsigned char WrittenFor(int codePoint) {
    // The non-breaking space becomes an ordinary one, so this test must come before the range test
    // below, which would keep it as byte 160.
    if (codePoint == 160) {
        return ' ';
    }
    if (codePoint <= 255) {
        return static_cast<unsigned char>(codePoint);
    }
    if (unsigned char b = Cp1252Byte(static_cast<char32_t>(codePoint)); b != 0) {
        return b;
    }
    for (const LookAlike& l : kLookAlikes) {
        if (l.codePoint == codePoint) {
            return l.written;
        }
    }
    return '?';
}

// A quick test that spares most plain ampersands the search for ';'. In "R & D" a space follows
// the '&', no entity name starts with a space, and so the '&' is copied at once.
bool PermittedFirst(char c) {
    if (c == '#') {
        return true;
    }
    for (const SpecialChar& e : kEntities) {
        if (e.name[0] == c) {
            return true;
        }
    }
    return false;
}

// The value of one hexadecimal digit, or -1. LeadingInteger uses it for decimal too and rejects
// results of 10 and above itself.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Writes one code point as one to four bytes: the lead byte tells the length and each later byte
// carries six bits. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Copies the text byte by byte and replaces a reference when it is complete and known. If a step
// fails, only the '&' is copied and the scan goes on right after it, so a valid reference later in
// the same stretch is still found.
std::string DecodeHTMLEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '&' || i + 1 >= text.size() || !PermittedFirst(text[i + 1])) {
            out += c;
            ++i;
            continue;
        }
        // The name between '&' and ';' is at most nine characters long.
        const std::size_t semi = text.substr(i + 1, 10).find(';');
        // No ';' close enough, as in "AT&T shares": the '&' is plain text.
        if (semi == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi);
        if (name.size() >= 1 && name[0] == '#') {
            const long long n = LeadingInteger(name.substr(1));
            // A number beyond one byte has no single-byte character; it shows as '?'. The
            // character 0 would end the text in the control, so it is dropped.
            if (n >= 1 && n <= 255) {
                // The number is taken as a Windows-1252 byte and written unchanged: "&#34;" gives
                // a quotation mark and "&#150;" gives byte 0x96, the code page's en dash.
                // Hexadecimal works through LeadingInteger, so "&#x41;" gives 65, 'A'.
                out += static_cast<char>(n);
            } else if (n != 0) {
                // Negative numbers end up here as well as those above 255.
                out += '?';
            }
            // Skips the '&', the name and the ';'. For "&amp;" semi is 3, so the index moves on by
            // 5, the whole reference.
            i += semi + 2;
            continue;
        }
        bool found = false;
        for (const SpecialChar& e : kEntities) {
            if (name == e.name) {
                out += static_cast<char>(WrittenFor(e.codePoint));
                found = true;
                break;
            }
        }
        if (found) {
            i += semi + 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Trims and lowers the value first, so that " Red " and "#FF8000" both match below. The keywords
// are tried before the '#' form.
Color ParseHTMLColor(std::string_view value) {
    const std::string v = ToLower(Trim(value));
    if (v.empty()) {
        return kNoColor;
    }
    struct Named {
        const char* name;
        Color color;
    };
    static constexpr Named kNamed[] = {
        {"black", 0x000000},  {"maroon", 0x800000},  {"green", 0x008000}, {"olive", 0x808000},
        {"navy", 0x000080},   {"purple", 0x800080},  {"teal", 0x008080},  {"gray", 0x808080},
        {"silver", 0xC0C0C0}, {"red", 0xFF0000},     {"lime", 0x00FF00},  {"yellow", 0xFFFF00},
        {"blue", 0x0000FF},   {"fuchsia", 0xFF00FF}, {"aqua", 0x00FFFF},  {"white", 0xFFFFFF},
    };
    for (const Named& n : kNamed) {
        if (v == n.name) {
            return n.color;
        }
    }
    // The length test keeps the loop inside the string and also turns down the short form: "#fff"
    // has four characters and gives kNoColor.
    if (v[0] == '#' && v.size() >= 7) {
        Color rgb = 0;
        for (std::size_t k = 1; k <= 6; ++k) {
            const int d = HexDigit(v[k]);
            if (d < 0) {
                return kNoColor;
            }
            // Each digit pushes the earlier ones up by four bits. Six digits reach at most
            // 0xFFFFFF, so a parsed colour cannot collide with kNoColor or the palette values of
            // the header.
            rgb = (rgb << 4) | d;
        }
        return rgb;
    }
    return kNoColor;
}

// Each byte is a whole character here, so no state is carried from one to the next and no input
// can fail. Byte 0xE9 becomes C3 A9, and 0x80 becomes the three bytes of U+20AC.
std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            AppendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

// Reads one UTF-8 sequence per turn and writes one byte for it. C3 A9 starts with c = 3, takes in
// the low six bits of A9 to make 0xE9, and is written as byte E9.
std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The number of continuation bytes the lead byte announces. 0 here means a continuation
        // byte without a lead, which is handled as broken below.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : (b & 0x1F);
        // Counts the bytes used, the lead included, so a complete sequence ends with k equal to
        // extra + 1.
        std::size_t k = 1;
        for (; k <= static_cast<std::size_t>(extra) && i + k < utf8.size(); ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80) {
                // The byte that does not fit is left for the next turn. In E2 82 'A' the first two
                // bytes become a single '?' and the 'A' is kept.
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        if (extra == 0 || k != static_cast<std::size_t>(extra) + 1) {
            out += '?';  // a broken sequence
        } else {
            const unsigned char single = Cp1252Byte(c);
            out += single != 0 ? static_cast<char>(single) : '?';
        }
        // k is at least 1, so the loop moves forward even on a stray byte.
        i += k;
    }
    return out;
}

// Compares with the ASCII letters directly instead of using the locale-dependent C functions,
// which leaves the bytes of multi-byte UTF-8 characters untouched.
std::string ToUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string Trim(std::string_view s) {
    // Spaces and control characters, as the toolkit's trim takes them.
    std::size_t b = 0;
    std::size_t e = s.size();
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as less
    // than a space and be trimmed off accented text.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') {
        --e;
    }
    // For a blank string b has reached e, so this gives an empty result.
    return std::string(s.substr(b, e - b));
}

// Comparing the lengths first avoids two copies for most unequal strings. It is valid because
// ToUpper keeps the length.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToUpper(a) == ToUpper(b);
}

// Never fails: "12px" gives 12, "$1F" gives 31 and "px" gives 0. A caller that must tell "0" from
// no number uses ReadInteger.
long long LeadingInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    long long n = 0;
    for (; i < s.size(); ++i) {
        const int d = HexDigit(s[i]);
        // The second test ends a decimal number at a letter: in "12a" the 'a' has value 10, which
        // is not below the base.
        if (d < 0 || d >= base) {
            break;
        }
        n = n * base + d;
        if (n > INT_MAX) {
            n = INT_MAX;  // far beyond any character; saturate rather than overflow
        }
    }
    return negative ? -n : n;
}

// The strict counterpart of LeadingInteger. `value` is written only on success, so a caller can
// put its default there beforehand.
bool ReadInteger(std::string_view s, int& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Catches both an empty string and a sign with nothing after it.
    if (i == s.size()) {
        return false;
    }
    long long n = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        n = n * 10 + (s[i] - '0');
        // Tested after each digit, so n stays small enough that the next multiplication cannot
        // overflow long long.
        if (n > INT_MAX) {
            return false;
        }
    }
    value = static_cast<int>(negative ? -n : n);
    return true;
}

namespace {

// Relative luminance, from 0 for black to 1 for white. Each channel is turned from its sRGB value
// into linear light before weighting, with green counting most and blue least.
double Luminance(Color c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) +
           0.0722 * channel(c & 0xFF);
}

// Moves each channel step/steps of the way from one colour to the other. Adding half of `steps`
// rounds an upward move to the nearest value: from 0 to 255 at step 32 of 64 gives 8192 / 64 =
// 128.
Color Mix(Color from, Color to, int step, int steps) {
    auto channel = [&](int shift) {
        const int a = (from >> shift) & 0xFF;
        const int b = (to >> shift) & 0xFF;
        return a + ((b - a) * step + steps / 2) / steps;
    };
    return Rgb(channel(16), channel(8), channel(0));
}

}  // namespace

// The order of the colours does not matter, as the lighter one is put on top. Only the low 24 bits
// count: kNoColor would be measured as white, so special values must be resolved to real colours
// before the call.
double ContrastRatio(Color a, Color b) {
    const double la = Luminance(a & 0xFFFFFF);
    const double lb = Luminance(b & 0xFFFFFF);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color ReadableOn(Color wanted, Color background, double minimum) {
    wanted &= 0xFFFFFF;
    background &= 0xFFFFFF;
    if (ContrastRatio(wanted, background) >= minimum) {
        return wanted;
    }
    // Towards white on a dark background, towards black on a light one: the first mix that
    // reads, in steps of 1/64.
    constexpr int kSteps = 64;
    // 0.18 is about the luminance at which white and black contrast equally with the background:
    // (0.179 + 0.05) squared is roughly 1.05 * 0.05. Below it white has more contrast to offer,
    // above it black.
    const Color toward = Luminance(background) < 0.18 ? 0xFFFFFF : 0x000000;
    for (int step = 1; step <= kSteps; ++step) {
        const Color mixed = Mix(wanted, toward, step, kSteps);
        if (ContrastRatio(mixed, background) >= minimum) {
            return mixed;
        }
    }
    // No mix was enough, for instance because `minimum` is out of reach for this background. The
    // plain end colour is returned even if it falls short too.
    return toward;
}

}  // namespace tl::help
