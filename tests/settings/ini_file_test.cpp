#include "settings/ini_file.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(TruncateUtf8("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
    EXPECT_EQ(TruncateUtf8(std::string(3000, 'x'), 2047).size(), 2047u);
    EXPECT_EQ(TruncateUtf8("short", 2047), "short");
}

}  // namespace
}  // namespace tl::settings
