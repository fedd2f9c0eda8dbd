#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::settings {

// An INI file: "[section]" lines, "key=value" lines below them. Section and key names
// match without regard to ASCII letter case. Comments, blank lines and lines that are
// neither a section nor a key are kept as they are, so a hand-edited file survives a
// write. The file is read once when the object is made; every write goes to disk at
// once (through a temporary file, fsync and a rename, so a crash never leaves half a
// file); a symbolic link stays a link and the file keeps its permissions.
class IniFile {
  public:
    // Reads the file when it exists; a missing file is an empty one. A file that exists
    // but cannot be read also reads as empty, and every write to it is refused, so that
    // the user's settings are never replaced by defaults.
    explicit IniFile(std::string path);

    const std::string& Path() const { return path_; }

    // The value as written (surrounding blanks and one pair of matching quotes removed);
    // nothing when the section or key is missing.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    // Write, DeleteKey and EraseSection throw tl::Error "Unable to write to <path>" when
    // the file cannot be written.
    void Write(std::string_view section, std::string_view key, std::string_view value);
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

    // The file's text as it would be written now.
    std::string Text() const;

  private:
    struct Line {
        std::string text;  // the line as read or written
        std::string key;   // empty for anything that is not a key line
        std::string value;
    };
    struct Section {
        std::string name;  // empty for the lines before the first section
        std::string header;
        std::vector<Line> lines;
    };

    void Parse(std::string_view text);
    void Save() const;
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::string path_;
    std::vector<Section> sections_;
    bool readable_ = true;  // false: the file exists but could not be read
};

// Value formats shared by every typed read and write.

// Decimal text with an optional sign; text longer than two characters that starts with
// "0x" or "0X" is hexadecimal (up to eight digits, taken as a 32-bit pattern). Anything
// else, or a number outside the 32-bit range, gives `fallback`.
int ParseIniInteger(std::string_view text, int fallback);

// General format with up to 15 significant digits and the given decimal separator
// ("3.25", "1E20", "-1.5E-7").
std::string FormatIniFloat(double value, char decimalSeparator);
std::optional<double> ParseIniFloat(std::string_view text, char decimalSeparator);

// At most `maxChars` characters (code points) of UTF-8 text.
std::string TruncateUtf8(std::string text, std::size_t maxChars);

}  // namespace tl::settings
