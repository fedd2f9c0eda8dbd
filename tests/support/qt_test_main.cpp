#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/memory.h"
#include "support/skip_exit.h"
#include "support/thread_local_modules.h"

int main(int argc, char** argv) {
    const std::vector<std::string> thread_locals_at_start = tl::testing::ModulesWithThreadLocals();
    tl::OneHeapForAllThreads();  // as the programs do, so the window's memory is theirs
    // Widgets tests never need a display. Each test process gets a home folder of its
    // own, and the standard folders point into a test area below it (~/.qttest), so that
    // tests running side by side never share a settings file and no test touches the
    // user's own settings or pictures. The temporary and state folders go there too: a
    // window recovers (and moves away) the recordings it finds in them, and must never
    // take a real user's leftovers or leave streams for the real program to find.
    // A test program may be built for the offscreen platform with options of its own
    // (its screens).
#ifdef TL_TEST_QT_PLATFORM
    qputenv("QT_QPA_PLATFORM", TL_TEST_QT_PLATFORM);
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // A test program for a scaled screen (a HiDPI desktop's QT_SCALE_FACTOR).
#ifdef TL_TEST_QT_SCALE_FACTOR
    qputenv("QT_SCALE_FACTOR", TL_TEST_QT_SCALE_FACTOR);
#endif
    std::string home = (std::filesystem::temp_directory_path() / "tarnlight-home-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        return 2;
    }
    setenv("HOME", home.c_str(), 1);
    const std::string temp = home + "/tmp";
    const std::string state = home + "/.local/state";
    std::filesystem::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    QStandardPaths::setTestModeEnabled(true);
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = tl::testing::ResultWithSkips(RUN_ALL_TESTS());
        // Checked while Qt's plugins are still loaded.
        result = tl::testing::ResultWithoutLateThreadLocals(result, thread_locals_at_start);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
