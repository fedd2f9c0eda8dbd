/*
 * Pins down how paths are joined and how numbered file names are built and chosen. The joining and
 * NumberedFileName tests compare strings alone, while the UniqueFileName tests fill a temporary
 * folder first, because the result depends on what exists there.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tl {
namespace {

// An empty folder must stay empty: a separator added to it would turn the relative "x" into "/x"
// at the root.
TEST(JoinPath, CopesWithAndWithoutTrailingSeparator) {
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(JoinPath("/a/", "x"), "/a/x");
    EXPECT_EQ(JoinPath("/a", "x"), "/a/x");
    EXPECT_EQ(IncludeTrailingSeparator(""), "");
    EXPECT_EQ(IncludeTrailingSeparator("/"), "/");
    EXPECT_EQ(IncludeTrailingSeparator("a"), "a/");
}

// The digits are a minimum width, filled with zeros: 12 at width 7 gives 0000012, while 12345 at
// width 2 is not cut.
struct NumberingCase {
    const char* path;
    int digits;
    long long number;
    const char* expected;
};

TEST(NumberedFileName, PutsTheNumberBeforeTheFirstDotOfTheFileName) {
    // Dots in folder names do not count, and a leading dot does, so ".hidden" gets its number in
    // front.
    const NumberingCase cases[] = {
        {"/home/u/Pictures/Camera Capture.png", 8, 0,
         "/home/u/Pictures/Camera Capture_00000000.png"},
        {"/my.docs/shot.png", 8, 0, "/my.docs/shot_00000000.png"},
        {"/my.docs/shot", 8, 0, "/my.docs/shot_00000000"},
        {"/a/shot", 8, 3, "/a/shot_00000003"},
        {"/a/x.tar.gz", 8, 0, "/a/x_00000000.tar.gz"},
        {"/a/output.mp4", 7, 12, "/a/output_0000012.mp4"},
        {"/a/shot.png", 2, 12345, "/a/shot_12345.png"},
        {"shot.png", 0, 7, "shot_7.png"},
        {"/a/.hidden", 3, 1, "/a/_001.hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberedFileName(c.path, c.digits, c.number), c.expected) << c.path;
    }
}

TEST(UniqueFileName, SkipsNumbersThatExist) {
    testing::TempDir dir;
    const std::string base = dir / "shot.png";
    EXPECT_EQ(UniqueFileName(base, 8, 0), dir / "shot_00000000.png");
    // Seven zeros and one digit make the eight digits asked for, which holds only while i stays
    // below 10.
    for (int i = 0; i <= 4; ++i) {
        dir.Touch("shot_0000000" + std::to_string(i) + ".png");
    }
    EXPECT_EQ(UniqueFileName(base, 8, 0), dir / "shot_00000005.png");
    // The same answer twice shows that asking for a name does not create the file.
    EXPECT_EQ(UniqueFileName(base, 8, 1), dir / "shot_00000005.png");
    // The viewer counts from 1; a folder of the candidate's name is taken too.
    std::filesystem::create_directory(dir.Path() / "shot_00000005.png");
    EXPECT_EQ(UniqueFileName(base, 8, 1), dir / "shot_00000006.png");
}

TEST(UniqueFileName, WritesNumbersLongerThanTheDigitsInFull) {
    testing::TempDir dir;
    dir.Touch("v_9.mjpeg");
    EXPECT_EQ(UniqueFileName(dir / "v.mjpeg", 1, 9), dir / "v_10.mjpeg");
}

TEST(UniqueFileName, DotInTheFolderNameDoesNotAttractTheNumber) {
    testing::TempDir dir;
    dir.Touch("my.docs/shot_0.png");
    EXPECT_EQ(UniqueFileName(dir / "my.docs/shot.png", 1, 0), dir / "my.docs/shot_1.png");
    // The name is compared whole: shot_0.png does not occupy shot_0.
    EXPECT_EQ(UniqueFileName(dir / "my.docs/shot", 1, 0), dir / "my.docs/shot_0");
}

}  // namespace
}  // namespace tl
