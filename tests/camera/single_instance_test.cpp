#include "camera/single_instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tl::camera {
namespace {

bool RunLoopUntil(const std::function<bool()>& condition) {
    return tl::testing::WaitUntil(condition, 10000);
}

TEST(SingleInstance, ASecondStartOfTheProgramEndsAndBringsTheFirstForward) {
    testing::TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);  // as a user's runtime folder is
    SingleInstance first(QString::fromStdString(runtime.Path().string()));
    int broughtForward = 0;
    first.OnBringToFront = [&] { ++broughtForward; };
    ASSERT_TRUE(first.Acquire());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(TARNLIGHT_BINARY, {"--simulated-camera"});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(RunLoopUntil([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(RunLoopUntil([&] { return broughtForward == 1; }));
    // It says so on the terminal, where the user started it.
    EXPECT_TRUE(second.readAllStandardError().contains(
        "tarnlight: already running; its window was asked to come forward"));
}

TEST(SingleInstance, TheLockOfACrashedInstanceIsTakenOver) {
    testing::TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    const QString folder = QString::fromStdString(runtime.Path().string());
    QProcess crashing;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", folder);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    crashing.setProcessEnvironment(env);
    crashing.start(TARNLIGHT_BINARY, {"--simulated-camera"});
    ASSERT_TRUE(crashing.waitForStarted());
    ASSERT_TRUE(RunLoopUntil([&] { return QFile::exists(folder + "/KXCAMERA"); }));
    {
        SingleInstance whileRunning(folder);
        EXPECT_FALSE(whileRunning.Acquire());
    }
    crashing.kill();  // no clean-up: the lock file and the socket stay behind
    crashing.waitForFinished();
    SingleInstance next(folder);
    EXPECT_TRUE(next.Acquire());
}

// Whether an instance runs must not depend on what its program file is called: a copy
// under another name counts, and so does an instance whose program file was renamed or
// moved while it ran (an update, a user tidying up).
TEST(SingleInstance, ARenamedProgramStillCountsAsRunning) {
    testing::TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    const QString folder = QString::fromStdString(runtime.Path().string());
    testing::TempDir programs;
    const QString copy = QString::fromStdString(programs / "webcam");
    ASSERT_TRUE(QFile::copy(TARNLIGHT_BINARY, copy));
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", folder);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.start(copy, {"--simulated-camera"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(RunLoopUntil([&] { return QFile::exists(folder + "/KXCAMERA"); }));
    {
        SingleInstance second(folder);
        EXPECT_FALSE(second.Acquire()) << "copy under another name";
    }
    ASSERT_TRUE(QFile::rename(copy, QString::fromStdString(programs / "webcam-old")));
    {
        SingleInstance third(folder);
        EXPECT_FALSE(third.Acquire()) << "program file renamed while running";
    }
    first.kill();
    first.waitForFinished();
}

// A lock that cannot be made for any other reason than a running instance (a full or
// read-only runtime folder, here a file where the folder should be) must not keep the
// program from starting.
TEST(SingleInstance, ALockThatCannotBeMadeStartsTheProgramAnyway) {
    testing::TempDir runtime;
    runtime.Touch("not-a-folder", "x");
    SingleInstance instance(QString::fromStdString(runtime / "not-a-folder"));
    EXPECT_TRUE(instance.Acquire());
}

// A lock that cannot be taken while no instance answers (here a folder in the lock's
// place) warns and starts; the one that starts still listens, so later starts come to it
// instead of making a third window.
TEST(SingleInstance, ALockNobodyAnswersForWarnsAndStartsTheProgram) {
    testing::TempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    const QString folder = QString::fromStdString(runtime.Path().string());
    ASSERT_TRUE(QDir().mkpath(folder + "/KXCAMERA IS RUNNING"));
    {
        SingleInstance instance(folder);
        EXPECT_TRUE(instance.Acquire());
        EXPECT_TRUE(instance.Warning().contains("KXCAMERA IS RUNNING"))
            << instance.Warning().toStdString();
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", folder);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(TARNLIGHT_BINARY, {"--simulated-camera"});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(RunLoopUntil([&] { return QFile::exists(folder + "/KXCAMERA"); }))
        << "the program did not start";
    EXPECT_EQ(program.state(), QProcess::Running);
    {
        SingleInstance later(folder);
        EXPECT_FALSE(later.Acquire()) << "the running one answers";
    }
    program.kill();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_TRUE(program.readAllStandardError().contains("warning: Cannot take the lock"));
}

// Without a runtime folder the lock goes into this user's private state folder, never a
// shared temporary path another user could hold.
TEST(SingleInstance, WithoutARuntimeFolderTheLockIsInThePrivateStateFolder) {
    const QString folder = SingleInstance::LockFolder({});
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.endsWith("/.local/state/tarnlight")) << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(folder.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(SingleInstance::LockFolder("/run/user/1000"), "/run/user/1000");
    SingleInstance first(folder);
    ASSERT_TRUE(first.Acquire());
    SingleInstance second(folder);
    EXPECT_FALSE(second.Acquire());
}

}  // namespace
}  // namespace tl::camera
