/*
 * Checks where the program looks for its data files, by building small folder trees and asking for
 * the result. The executable's own folder is tried first, then share/tarnlight next to it, and the
 * executable's folder is the answer when neither has data. SetProgramFolder takes the executable's
 * path and keeps the result for ProgramFolder, while ProgramFolderFor takes a folder and returns
 * its answer directly.
 */
#include "common/qt/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tl {
namespace {

// Layouts of a build tree and of an installed program, made in a temporary folder.
class ProgramFolderLayout : public ::testing::Test {
  protected:
    testing::TempDir root;

    // The expected form of an answer: the slash is added after the joined path, since / binds
    // tighter than +.
    std::string Folder(const std::string& name) const { return root / name + "/"; }
    void MakeFolder(const std::string& name) const {
        std::filesystem::create_directories(root / name);
    }
};

TEST_F(ProgramFolderLayout, BuildTreeWithTheSoundBesideTheExecutable) {
    root.Touch("build/camera/tarnlight");
    root.Touch("build/camera/snapshot2.wav");
    SetProgramFolder(root / "build/camera/tarnlight");
    EXPECT_EQ(ProgramFolder(), Folder("build/camera"));
}

TEST_F(ProgramFolderLayout, BuildTreeWithOnlyTheHelpFileBesideTheExecutable) {
    root.Touch("build/camera/Tarnlight help.html");
    EXPECT_EQ(ProgramFolderFor(root / "build/camera"), Folder("build/camera"));
}

TEST_F(ProgramFolderLayout, InstalledProgramFindsItsDataInShare) {
    root.Touch("usr/bin/tarnlight");
    root.Touch("usr/share/tarnlight/snapshot2.wav");
    SetProgramFolder(root / "usr/bin/tarnlight");
    EXPECT_EQ(ProgramFolder(), Folder("usr/share/tarnlight"));
    // A trailing separator on the executable's folder changes nothing.
    EXPECT_EQ(ProgramFolderFor(root / "usr/bin/"), Folder("usr/share/tarnlight"));
}

TEST_F(ProgramFolderLayout, DataBesideTheExecutableWinsOverAnInstalledCopy) {
    root.Touch("usr/bin/snapshot2.wav");
    root.Touch("usr/share/tarnlight/snapshot2.wav");
    EXPECT_EQ(ProgramFolderFor(root / "usr/bin"), Folder("usr/bin"));
}

TEST_F(ProgramFolderLayout, NoDataAnywhereGivesTheExecutablesFolder) {
    // Creates the missing parents too, and leaves both folders empty.
    MakeFolder("opt/bin");
    MakeFolder("opt/share");  // share/ without a tarnlight folder in it
    EXPECT_EQ(ProgramFolderFor(root / "opt/bin"), Folder("opt/bin"));
}

}  // namespace
}  // namespace tl
