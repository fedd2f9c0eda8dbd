/*
 * Keeps an INI file in memory as sections of lines and writes the whole file back after a change.
 * The constructor reads and parses the file; lookups then work on memory alone, while edits change
 * memory first and end in Save. Every line keeps its original text beside the parsed key and
 * value, so comments, blank lines and spacing of untouched lines survive a rewrite. The front
 * section holds whatever precedes the first header and has no name. The free functions at the end
 * convert numbers and shorten text without touching the file.
 */
#include "settings/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/error.h"
#include "common/files.h"

namespace tl::settings {
namespace {

// Folds ASCII letters only; other bytes, such as those of accented UTF-8 letters, must match
// exactly.
bool SameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view Unquote(std::string_view v) {
    // The size test keeps a lone quote from pairing with itself. One matching pair is removed, so
    // blanks inside quotes survive the earlier Trim.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// A line break inside a value would end the value early and turn the rest into lines
// of their own (a stray key, even a section); the value is kept on its line instead.
std::string OneLine(std::string_view text) {
    std::string s(text);
    std::ranges::replace(s, '\n', ' ');
    std::ranges::replace(s, '\r', ' ');
    return s;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    // Must exist before any parsing: Parse and Write rely on sections_.back(), and the searches
    // skip index 0.
    sections_.push_back({});
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that is not there yet reads as empty; one that is there but cannot be
        // read must not be replaced by what little this object knows.
        readable_ = errno == ENOENT || errno == ENOTDIR;
        return;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            readable_ = n == 0;  // EISDIR for a folder at the path, EIO, ...
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // After a failed read the part already received is dropped: lookups find nothing, and Save
    // refuses to overwrite the file.
    if (readable_) {
        Parse(text);
    }
}

void IniFile::Parse(std::string_view text) {
    // A UTF-8 byte order mark written by some editors is not part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a line break takes all the remaining text; a final line break adds
        // no extra empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        const std::string_view line = Trim(raw);
        if (line.starts_with('[')) {
            // A line with '[' but no ']' falls through and is kept as an ordinary line. For "[ab]"
            // close is 3, so two characters form the name.
            const std::size_t close = line.find(']');
            if (close != std::string_view::npos) {
                Section s;
                s.name = std::string(Trim(line.substr(1, close - 1)));
                s.header = std::string(raw);
                sections_.push_back(std::move(s));
                continue;
            }
        }
        Line l{std::string(raw), {}, {}};
        const std::size_t eq = line.find('=');
        // The first '=' splits, so "a=b=c" gives key "a" and value "b=c". As the line is trimmed,
        // eq > 0 also guarantees a key that is not empty; an empty key marks comments, blanks and
        // other lines without a setting.
        if (!line.starts_with(';') && eq != std::string_view::npos && eq > 0) {
            l.key = std::string(Trim(line.substr(0, eq)));
            l.value = std::string(Unquote(Trim(line.substr(eq + 1))));
        }
        sections_.back().lines.push_back(std::move(l));
    }
}

// With duplicate sections the first one wins. The pointer goes into sections_, so adding or
// erasing sections invalidates it.
IniFile::Section* IniFile::FindSection(std::string_view name) {
    for (std::size_t i = 1; i < sections_.size(); ++i) {
        if (SameName(sections_[i].name, name)) {
            return &sections_[i];
        }
    }
    return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    // The cast is sound because the other overload modifies nothing; the result becomes const
    // again on return.
    return const_cast<IniFile*>(this)->FindSection(name);
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr || key.empty()) {
        return std::nullopt;
    }
    for (const Line& l : s->lines) {
        if (!l.key.empty() && SameName(l.key, key)) {
            return l.value;
        }
    }
    return std::nullopt;
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    const std::string v = OneLine(value);
    Section* s = FindSection(section);
    if (s == nullptr) {
        // A blank line between sections reads better by hand.
        const Section& last = sections_.back();
        // True for a new or empty file, which should not begin with a blank line. Otherwise one is
        // added unless the last section already ends with one.
        const bool lastIsEmpty = sections_.size() == 1 && last.lines.empty();
        if (!lastIsEmpty && (last.lines.empty() || !Trim(last.lines.back().text).empty())) {
            sections_.back().lines.push_back({});
        }
        Section fresh;
        fresh.name = OneLine(section);
        fresh.header = "[" + fresh.name + "]";
        sections_.push_back(std::move(fresh));
        // Taken only after push_back, which may move the sections and leave earlier pointers and
        // references dangling.
        s = &sections_.back();
    }
    auto existing = std::ranges::find_if(
        s->lines, [&](const Line& l) { return !l.key.empty() && SameName(l.key, key); });
    if (existing != s->lines.end()) {
        existing->value = v;
        // The key keeps the file's spelling, but spacing and quotes go: Name = "old" becomes
        // Name=new. Of duplicate keys the first is changed, the one Read returns.
        existing->text = existing->key + "=" + v;
    } else {
        // After the section's last key, so that blank lines and comments that close the
        // section stay where they are.
        auto lastKey = std::ranges::find_if(s->lines.rbegin(), s->lines.rend(),
                                            [](const Line& l) { return !l.key.empty(); });
        // base() points just past the key found: for "a=1", ";note" the new line goes between
        // them. Without any key it goes directly below the header.
        const auto at = lastKey == s->lines.rend() ? s->lines.begin() : lastKey.base();
        const std::string k = OneLine(key);
        s->lines.insert(at, Line{k + "=" + v, k, v});
    }
    Save();
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (s == nullptr) {
        return;
    }
    // Duplicates go too, or Read would start returning the next one. When nothing matches, the
    // file is not written.
    const auto removed = std::erase_if(
        s->lines, [&](const Line& l) { return !l.key.empty() && SameName(l.key, key); });
    if (removed > 0) {
        Save();
    }
}

void IniFile::EraseSection(std::string_view section) {
    const auto removed = std::erase_if(sections_, [&](const Section& s) {
        // Compared by address so that the unnamed front section stays even when an empty name is
        // passed.
        return &s != &sections_.front() && SameName(s.name, section);
    });
    if (removed > 0) {
        Save();
    }
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < sections_.size(); ++i) {
        names.push_back(sections_[i].name);
    }
    return names;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    if (const Section* s = FindSection(section)) {
        for (const Line& l : s->lines) {
            if (!l.key.empty()) {
                names.push_back(l.key);
            }
        }
    }
    return names;
}

// Every line ends in a plain line feed, so a file read with CRLF endings or a byte order mark is
// written back without them.
std::string IniFile::Text() const {
    std::string text;
    for (const Section& s : sections_) {
        if (&s != &sections_.front()) {
            text += s.header + '\n';
        }
        for (const Line& l : s.lines) {
            text += l.text + '\n';
        }
    }
    return text;
}

void IniFile::Save() const {
    if (!readable_) {
        throw Error("Unable to write to " + path_);
    }
    const std::string text = Text();
    try {
        WriteFileAtomically(
            path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const Error&) {
        throw Error("Unable to write to " + path_);
    }
}

int ParseIniInteger(std::string_view text, int fallback) {
    text = Trim(text);
    // "0x" alone fails this size test and then the decimal parse, which stops at the x, so it
    // yields the fallback.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        std::uint32_t value = 0;
        if (digits.size() > 8) {
            return fallback;
        }
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
            return fallback;
        }
        // Eight digits fill 32 bits, and the upper half of that range comes out negative:
        // 0xFFFFFFFF gives -1.
        return static_cast<int>(value);
    }
    // std::from_chars does not accept a leading plus sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The end test refuses trailing characters, as in "12px"; a number too large for int is
    // reported through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return fallback;
    }
    return value;
}

std::string FormatIniFloat(double value, char decimalSeparator) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string text = buffer;
    // Exponents as "E20" and "E-7": no plus sign, no leading zeros.
    if (const std::size_t e = text.find('E'); e != std::string::npos) {
        // atoi reads the sign and skips zeros: "1E+20" becomes "1E20" and "1E-07" becomes "1E-7".
        const int exponent = std::atoi(text.c_str() + e + 1);
        text = text.substr(0, e) + "E" + std::to_string(exponent);
    }
    std::ranges::replace(text, '.', decimalSeparator);
    return text;
}

std::optional<double> ParseIniFloat(std::string_view text, char decimalSeparator) {
    text = Trim(text);
    std::string s(text);
    if (decimalSeparator != '.') {
        // With a comma as separator "1,5" is read as 1.5, while "1.5" is refused. The swap is
        // needed because from_chars knows only the point.
        if (s.find('.') != std::string::npos) {
            return std::nullopt;
        }
        std::ranges::replace(s, decimalSeparator, '.');
    }
    if (s.starts_with('+')) {
        s.erase(0, 1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::string TruncateUtf8(std::string text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others count. The cut falls
        // where the first surplus character starts, which never splits one: "aé" limited to 1 is
        // cut at byte 1, leaving "a".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) {
                text.resize(i);
                break;
            }
            ++chars;
        }
    }
    return text;
}

}  // namespace tl::settings
