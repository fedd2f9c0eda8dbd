/*
 * Checks reading, writing and deleting in an ini file on disk, and the helpers that turn its text
 * values into numbers and back. The file tests work in a temporary folder, and many write through
 * one IniFile and then read through a second one or compare the raw bytes, so that a value held
 * only in memory cannot pass. Others turn to damaged content, permissions, symbolic links and
 * refused writes. The value tests at the end call the parsing, formatting and truncating functions
 * directly, without a file.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/error.h"
#include "common/files.h"
#include "support/temp_dir.h"

namespace tl::settings {
namespace {

TEST(IniFile, ValuesSurviveAReopen) {
    testing::TempDir dir;
    const std::string path = dir / "a.ini";
    {
        IniFile ini(path);
        EXPECT_FALSE(ini.Read("Settings", "Zoom"));
        EXPECT_FALSE(std::filesystem::exists(path));  // reading creates nothing
        ini.Write("Settings", "Zoom", "10");
        ini.Write("Settings", "Camera", "USB Camera #2");
        // A key with an empty value is not the same as a missing one: below, x reads as an empty
        // string and y as no value at all.
        ini.Write("Other", "x", "");
    }
    IniFile again(path);
    EXPECT_EQ(again.Read("settings", "ZOOM"), "10");
    EXPECT_EQ(again.Read("SETTINGS", "camera"), "USB Camera #2");
    EXPECT_EQ(again.Read("Other", "x"), "");
    EXPECT_FALSE(again.Read("Other", "y"));
    EXPECT_EQ(ReadFileBytes(path), "[Settings]\nZoom=10\nCamera=USB Camera #2\n\n[Other]\nx=\n");
}

TEST(IniFile, RewritingKeepsHandEditsAndOrder) {
    testing::TempDir dir;
    dir.Touch("a.ini",
              "; written by hand\r\n[Settings]\r\n  Zoom = 15  \r\nwidth=\"quoted value\"\r\n\r\n"
              "[Next]\r\nkey=1\r\n");
    IniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.Read("Settings", "zoom"), "15");
    EXPECT_EQ(ini.Read("Settings", "width"), "quoted value");
    // The changed line is rebuilt as key=value with the file's own spelling of the key, so its
    // indent and spaces go. The other lines keep their text, quotes included, though CRLF becomes
    // LF. The new key lands before the blank line that ends the section.
    ini.Write("SETTINGS", "ZOOM", "20");
    ini.Write("Settings", "New", "x");
    EXPECT_EQ(ReadFileBytes(dir / "a.ini"),
              "; written by hand\n[Settings]\nZoom=20\nwidth=\"quoted value\"\nNew=x\n\n"
              "[Next]\nkey=1\n");
}

TEST(IniFile, DeleteKeyAndEraseSection) {
    testing::TempDir dir;
    IniFile ini(dir / "a.ini");
    ini.Write("A", "k1", "1");
    ini.Write("A", "k2", "2");
    ini.Write("B", "k1", "3");
    ini.DeleteKey("a", "K1");
    EXPECT_FALSE(ini.Read("A", "k1"));
    EXPECT_EQ(ini.Read("A", "k2"), "2");
    ini.EraseSection("b");
    EXPECT_FALSE(ini.Read("B", "k1"));
    EXPECT_EQ(ini.SectionNames(), std::vector<std::string>{"A"});
    EXPECT_EQ(IniFile(dir / "a.ini").KeyNames("A"), std::vector<std::string>{"k2"});
}

TEST(IniFile, DamagedFilesReadWithoutFailing) {
    testing::TempDir dir;
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is odd, so the 4096 bytes contain each byte value 16 times, zero bytes and line
        // breaks among them.
        binary += static_cast<char>((i * 7919) % 256);
    }
    const std::string files[] = {
        binary,
        "[Settings\nZoom=5\n",          // unclosed section header
        "Zoom=5\n[Settings]\n=7\n",     // key before any section, empty key
        "[Settings]\nZoom\nZoom==3\n",  // no value, doubled equals sign
        std::string(100000, '['),
        "\xEF\xBB\xBF[Settings]\nZoom=4",  // byte order mark, no final newline
    };
    for (const std::string& content : files) {
        dir.Touch("d.ini", content);
        IniFile ini(dir / "d.ini");
        (void)ini.Read("Settings", "Zoom");
        ini.Write("Settings", "After", "1");  // and a write still works
        EXPECT_EQ(IniFile(dir / "d.ini").Read("Settings", "After"), "1");
    }
    dir.Touch("d.ini", "[Settings]\nZoom==3\n");
    EXPECT_EQ(IniFile(dir / "d.ini").Read("Settings", "Zoom"), "=3");
    dir.Touch("d.ini", "\xEF\xBB\xBF[Settings]\nZoom=4");
    EXPECT_EQ(IniFile(dir / "d.ini").Read("Settings", "Zoom"), "4");
}

TEST(IniFile, LineBreaksInAValueCannotAddKeys) {
    testing::TempDir dir;
    IniFile ini(dir / "a.ini");
    ini.Write("Settings", "ffmpegpath", "/usr/bin/ffmpeg\n[Settings]\nZoom=30");
    IniFile again(dir / "a.ini");
    EXPECT_FALSE(again.Read("Settings", "Zoom"));
    EXPECT_EQ(again.KeyNames("Settings"), std::vector<std::string>{"ffmpegpath"});
}

TEST(IniFile, RefusedWriteSaysUnableToWrite) {
    // A folder that is really a file refuses the write even for root, who would write
    // through mere permissions.
    testing::TempDir dir;
    dir.Touch("file");
    const std::string path = dir / "file/a.ini";
    IniFile ini(path);
    try {
        ini.Write("Settings", "Zoom", "1");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The result also
// carries the file type bits, which have to be masked off with 07777 before permissions are
// compared.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(IniFile, AWriteKeepsTheFilesPermissions) {
    testing::TempDir dir;
    const std::string path = dir / "a.ini";
    // A new file gets what the process's umask allows of 0666.
    const mode_t oldMask = ::umask(027);
    IniFile(path).Write("Settings", "Zoom", "1");
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(path) & 07777, 0640u);
    // A file the user made private stays private, one made group-writable stays so.
    for (const mode_t mode : {0600u, 0664u, 0400u}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        // The stored text is the mode in decimal, 384 for 0600, so each round writes a new value.
        // With 0400 not even the owner has the write bit, yet the write has to succeed.
        IniFile(path).Write("Settings", "Zoom", std::to_string(mode));
        EXPECT_EQ(ModeOf(path) & 07777, mode);
        EXPECT_EQ(IniFile(path).Read("Settings", "Zoom"), std::to_string(mode));
    }
}

TEST(IniFile, ASymlinkedFileIsWrittenThroughTheLink) {
    testing::TempDir dir;
    dir.Touch("dotfiles/kxcamera.ini", "[Settings]\nZoom=3\n");
    std::filesystem::create_directories(dir.Path() / "config");
    const std::string link = dir / "config/kxcamera.ini";
    // A relative link, as a dotfile manager makes it, and a link to that link.
    std::filesystem::create_symlink("../dotfiles/kxcamera.ini", link);
    std::filesystem::create_symlink(link, dir / "config/second-link.ini");
    for (const std::string& path : {link, dir / "config/second-link.ini"}) {
        IniFile ini(path);
        EXPECT_EQ(ini.Read("Settings", "Zoom"), "3");
        // Each round stores its own path as the value, so the read from the target file proves
        // that this very write came through. The second round also shows that Zoom outlived the
        // first rewrite.
        ini.Write("Settings", "Camera", path);
        EXPECT_TRUE(S_ISLNK(ModeOf(path))) << path;
        EXPECT_EQ(IniFile(dir / "dotfiles/kxcamera.ini").Read("Settings", "Camera"), path);
    }
    EXPECT_EQ(std::filesystem::read_symlink(link), "../dotfiles/kxcamera.ini");
    // Nothing was left beside the link or the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "config"),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "dotfiles"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(IniFile, AFileThatCannotBeReadIsNeverOverwritten) {
    testing::TempDir dir;
    const std::string path = dir / "kxcamera.ini";
    const std::string content = "[Settings]\nZoom=25\nCamera=Desk\n";
    dir.Touch("kxcamera.ini", content);
    // The folder is opened to everybody so that the child, whatever user it runs as, could replace
    // the file. The refusal then has to come from the file being unreadable.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Root reads any file, so the check runs in a child that gives up root first.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                // Exit codes tell the outcomes apart: 2 could not give up root, 3 the file was
                // still readable, 4 the wrong message, 5 the write went through. The group goes
                // first because setgid needs the rights that setuid drops.
                std::_Exit(2);
            }
            IniFile ini(path);
            if (ini.Read("Settings", "Zoom")) {
                std::_Exit(3);  // still readable
            }
            try {
                ini.Write("Settings", "Camera", "Other");
            } catch (const Error& e) {
                std::_Exit(std::string(e.what()) == "Unable to write to " + path ? 0 : 4);
            }
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0), "");
    // Without this the parent, when not root, could not read the file back for the comparison.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadFileBytes(path), content);
}

// An expected value of -99 means the text is refused, since that is the default the test passes
// in. Hexadecimal text covers the full 32 bits, so 0xFFFFFFFF wraps to -1, while decimal
// 2147483648 is out of range and refused.
struct IntCase {
    const char* text;
    int expected;
};

TEST(IniValues, Integers) {
    const IntCase cases[] = {
        {"10", 10},
        {"-25", -25},
        {"+7", 7},
        {" 12 ", 12},
        {"0x10", 16},
        {"0XfF", 255},
        {"0xFFFFFFFF", -1},
        {"0x", -99},
        {"0x1G", -99},
        {"0x123456789", -99},
        {"12abc", -99},
        {"", -99},
        {"2147483647", 2147483647},
        {"2147483648", -99},
        {"-2147483648", -2147483647 - 1},
        {"1.5", -99},
        {"abc", -99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIniInteger(c.text, -99), c.expected) << '"' << c.text << '"';
    }
}

TEST(IniValues, FloatsUseTheGivenDecimalSeparator) {
    EXPECT_EQ(FormatIniFloat(3.25, '.'), "3.25");
    EXPECT_EQ(FormatIniFloat(3.25, ','), "3,25");
    EXPECT_EQ(FormatIniFloat(1e20, '.'), "1E20");
    EXPECT_EQ(FormatIniFloat(-1.5e-7, '.'), "-1.5E-7");
    EXPECT_EQ(FormatIniFloat(0.1 + 0.2, '.'), "0.3");  // 15 significant digits
    EXPECT_EQ(FormatIniFloat(123456789012345678.0, '.'), "1.23456789012346E17");
    for (double v : {0.0, -2.5, 1.0 / 3.0, 6.02214076e23, 1e-300}) {
        for (char sep : {'.', ','}) {
            const auto back = ParseIniFloat(FormatIniFloat(v, sep), sep);
            ASSERT_TRUE(back) << v;
            // The comparison is with the written text, not with v: 1.0 / 3.0 is stored as
            // 0.333333333333333 and has lost its last digits.
            EXPECT_DOUBLE_EQ(*back, std::stod(FormatIniFloat(v, '.')));
        }
    }
    EXPECT_FALSE(ParseIniFloat("3.25", ','));
    EXPECT_EQ(ParseIniFloat("3,25", ','), 3.25);
    EXPECT_FALSE(ParseIniFloat("", '.'));
    EXPECT_FALSE(ParseIniFloat("1.5x", '.'));
}

TEST(IniValues, TruncateCountsCharactersNotBytes) {
    EXPECT_EQ(TruncateUtf8("abc", 2), "ab");
    // Each of these characters takes two bytes, so a limit of 2 keeps 4 bytes and does not cut one
    // in half.
    EXPECT_EQ(TruncateUtf8("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
    EXPECT_EQ(TruncateUtf8(std::string(3000, 'x'), 2047).size(), 2047u);
    EXPECT_EQ(TruncateUtf8("short", 2047), "short");
}

}  // namespace
}  // namespace tl::settings
