#include "help/css.h"

#include <cmath>

#include "common/files.h"

namespace tl::help {

std::string TCSS::StripComments(std::string_view s) {
    // The first "/*" of the text is removed with everything up to and including the first
    // "*/" after it (or to the end), and the search starts again from the beginning, so a
    // "/" before a comment and a "*" after it make a new comment start. One pass: what is
    // kept never holds a "/*", so the first one is always where the kept text ends in '/'
    // and the next character is '*'.
    std::string text;
    text.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '*' && !text.empty() && text.back() == '/') {
            text.pop_back();
            const std::size_t close = s.find("*/", i + 1);
            if (close == std::string_view::npos) {
                break;
            }
            i = close + 1;
            continue;
        }
        text += s[i];
    }
    return text;
}

void TCSS::LoadCSSFromString(std::string_view s) {
    const std::string text = ToUpper(StripComments(s));
    const std::size_t n = text.size();
    bool insideBraces = false;
    bool newSelector = true;
    // The next ';', '{' or '}' from a position on. A brace that does not fit the nesting
    // leaves the scan where it was, and it steps on one character and looks again: the
    // delimiter found last is still the next one for every position up to it, so a long
    // run before a stray brace is walked once, not once from each of its positions.
    std::size_t delimiterFrom = std::string::npos;  // nothing known yet
    std::size_t delimiter = 0;
    auto nextDelimiter = [&](std::size_t i) {
        if (i < delimiterFrom || i > delimiter) {
            delimiter = i;
            while (delimiter < n && text[delimiter] != ';' && text[delimiter] != '{' &&
                   text[delimiter] != '}') {
                ++delimiter;
            }
        }
        delimiterFrom = i;
        return delimiter;
    };
    // Reads from i (0-based) to the next ';', '{' or '}'. A brace that does not fit the
    // nesting gives an empty token and leaves i where it is, so the scan steps over it.
    auto readToken = [&](std::size_t& i) {
        const std::size_t k = nextDelimiter(i);
        if (k < n) {
            if ((text[k] == '{' && insideBraces) || (text[k] == '}' && !insideBraces)) {
                return std::string();
            }
            if (text[k] == '{') {
                insideBraces = true;
            } else if (text[k] == '}') {
                insideBraces = false;
            }
        }
        std::string token = Trim(std::string_view(text).substr(i, k - i));
        i = k;
        return token;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (insideBraces) {
            std::string token = readToken(i);
            if (!token.empty()) {
                const int selector = static_cast<int>(elements_.size()) - 1;
                properties_.push_back({std::move(token), selector});
                if (newSelector && selector >= 0) {
                    elements_[selector].firstProperty = static_cast<int>(properties_.size()) - 1;
                    newSelector = false;
                }
            }
        } else {
            const char c = text[i];
            if (c == '{' || c == '}' || c == ':' || c == ';' || c == ' ') {
                continue;
            }
            std::string token = readToken(i);
            if (!token.empty()) {
                elements_.push_back({std::move(token), 0});
            }
            newSelector = true;
        }
    }
}

bool TCSS::LoadCSSFromFile(const std::string& fname) {
    std::string bytes;
    try {
        bytes = ReadFileBytes(fname);
    } catch (const std::exception&) {
        return false;
    }
    if (!bytes.empty()) {
        LoadCSSFromString(Cp1252ToUtf8(bytes));
    }
    return true;
}

std::string TCSS::PropertyName(std::string_view declaration) {
    const std::size_t colon = declaration.find(':');
    return colon == std::string_view::npos ? std::string() : Trim(declaration.substr(0, colon));
}

std::string TCSS::PropertyValue(std::string_view declaration) {
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    std::string_view rest = declaration.substr(colon + 1);
    rest = rest.substr(0, rest.find(','));
    std::string value = Trim(rest);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        value.erase(0, 1);
    }
    if (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
        value.pop_back();
    }
    return value;
}

int TCSS::FindSelector(std::string_view kind, std::string_view name) const {
    const std::string k = ToUpper(kind);
    std::string wanted = ToUpper(name);
    if (k == "CLASS") {
        wanted = "." + wanted;
    } else if (k == "ID") {
        wanted = "#" + wanted;
    }
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (EqualsIgnoreCase(elements_[i].name, wanted)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TCSS::ApplySelector(RichText* re, std::string_view kind, std::string_view name) const {
    const int selector = FindSelector(kind, name);
    if (re == nullptr || selector < 0) {
        return;
    }
    for (std::size_t p = static_cast<std::size_t>(elements_[selector].firstProperty);
         p < properties_.size() && properties_[p].selector == selector; ++p) {
        ApplyProperty(re, PropertyName(properties_[p].text), PropertyValue(properties_[p].text));
    }
}

void TCSS::ApplyProperty(RichText* re, const std::string& name, const std::string& value) {
    if (name == "COLOR") {
        if (const Color c = ParseHTMLColor(value); c != kNoColor) {
            re->SetTextColor(c);
        }
    } else if (name == "FONT-FAMILY") {
        re->SetFontName(value);
    } else if (name == "FONT-WEIGHT") {
        if (value == "NORMAL" || value == "400") {
            re->SetStyle(re->Style() & ~kBold);
        } else if (value == "BOLD" || value == "700") {
            re->SetStyle(re->Style() | kBold);
        }
    } else if (name == "FONT-STYLE") {
        if (value == "NORMAL") {
            re->SetStyle(0);
        } else if (value == "BOLD") {
            re->SetStyle(re->Style() | kBold);
        } else if (value == "ITALIC" || value == "OBLIQUE") {
            re->SetStyle(re->Style() | kItalic);
        } else if (value == "UNDERLINE") {
            re->SetStyle(re->Style() | kUnderline);
        } else if (value == "STRIKEOUT") {
            re->SetStyle(re->Style() | kStrikeOut);
        }
    } else if (name == "FONT-SIZE") {
        ApplyFontSize(re, value);
    } else if (name == "TEXT-ALIGN") {
        if (value == "LEFT") {
            re->SetParagraphAlignment(Alignment::Left);
        } else if (value == "RIGHT") {
            re->SetParagraphAlignment(Alignment::Right);
        } else if (value == "CENTER") {
            re->SetParagraphAlignment(Alignment::Center);
        }
    }
}

void TCSS::ApplyFontSize(RichText* re, std::string_view value) {
    std::string v = ToUpper(value);
    int n = 0;
    if (const std::size_t px = v.find("PX"); px != std::string::npos) {
        v.erase(px, 2);
        if (ReadInteger(v, n)) {
            re->SetFontSize(ClampPoints(n));
        }
    } else if (const std::size_t pc = v.find('%'); pc != std::string::npos) {
        v.erase(pc, 1);
        if (ReadInteger(v, n)) {
            re->SetFontSize(
                ClampPoints(RoundToInt(static_cast<double>(re->FontSize()) * n / 100.0)));
        }
    } else if (ReadInteger(v, n)) {
        re->SetFontSize(ClampPoints(n));
    }
}

void TCSS::DoCSS(RichText* re, std::string_view classval, std::string_view idval,
                 std::string_view fromelement) const {
    if (!fromelement.empty()) {
        ApplySelector(re, "", fromelement);
    }
    if (!classval.empty()) {
        ApplySelector(re, "CLASS", classval);
    }
    if (!idval.empty()) {
        ApplySelector(re, "ID", idval);
    }
}

std::string TCSS::GetValueFromCSS(std::string_view element, std::string_view prop,
                                  std::string_view tagtype) const {
    int selector = FindSelector(tagtype, element);
    if (!tagtype.empty()) {
        if (const int byId = FindSelector("ID", element); byId >= 0) {
            selector = byId;
        }
    }
    if (selector < 0) {
        return {};
    }
    std::string answer;
    for (std::size_t p = static_cast<std::size_t>(elements_[selector].firstProperty);
         p < properties_.size() && properties_[p].selector == selector; ++p) {
        if (PropertyName(properties_[p].text) == prop) {
            if (std::string v = PropertyValue(properties_[p].text); !v.empty()) {
                answer = std::move(v);
            }
        }
    }
    return answer;
}

std::string TCSS::Debug_OutputAllCSS() const {
    std::string out = "Elements ------------\n";
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        out += std::to_string(i) + ". " + elements_[i].name + " " +
               std::to_string(elements_[i].firstProperty) + "\n";
    }
    out += "Properties ----------\n";
    for (std::size_t i = 0; i < properties_.size(); ++i) {
        out += std::to_string(i) + ". " + properties_[i].text + " " +
               std::to_string(properties_[i].selector) + "\n";
    }
    out += "---------------------\n";
    return out;
}

}  // namespace tl::help
