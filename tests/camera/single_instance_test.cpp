#include "camera/single_instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "support/temp_dir.h"

namespace tl::camera {
namespace {

bool RunLoopUntil(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return condition();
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

}  // namespace
}  // namespace tl::camera
