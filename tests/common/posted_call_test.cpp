// Calls carried between threads through Qt. Under the thread sanitizer (CI runs these
// tests with it) the values handed over are plain memory written on one thread and read
// on the other, so a hand-over the sanitizer does not see is reported.
#include "common/qt/posted_call.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThreadPool>
#include <memory>
#include <thread>

#include "support/wait_until.h"

namespace {

using tl::testing::WaitUntil;

class Receiver : public QObject {
  protected:
    void customEvent(QEvent* event) override { tl::RunPostedCall(event); }
};

struct Message {
    int value = 0;
    std::thread::id ranOn;
};

TEST(PostedCall, RunsOnTheReceiversThreadWithWhatTheSenderWrote) {
    Receiver receiver;
    Message message;
    bool ran = false;
    std::thread sender([&] {
        message.value = 42;
        tl::PostCall(&receiver, [&] {
            message.ranOn = std::this_thread::get_id();
            ran = message.value == 42;
        });
    });
    // Joined only afterwards: the join would order the sender's writes by itself.
    const bool arrived = WaitUntil([&] { return ran; });
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(message.ranOn, std::this_thread::get_id());
}

TEST(PostedCall, ACallForAReceiverThatWentIsDroppedWithWhatItHeld) {
    auto receiver = std::make_unique<Receiver>();
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = held;
    bool ran = false;
    std::thread sender([&, held = std::move(held)]() mutable {
        tl::PostCall(receiver.get(), [&ran, held] { ran = *held == 1; });
        held.reset();
    });
    sender.join();
    receiver.reset();
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(PostedCall, ATaskSeesWhatItsStarterWroteAndItsResultComesBack) {
    QThreadPool pool;
    int input = 0;
    int result = 0;
    bool back = false;
    QObject* const receiver = tl::ApplicationCallReceiver();
    input = 7;
    tl::StartTask(pool, [&] {
        result = input * 6;
        tl::PostCall(receiver, [&] { back = true; });
    });
    ASSERT_TRUE(WaitUntil([&] { return back; }));
    EXPECT_EQ(result, 42);
    pool.waitForDone();
}

}  // namespace
