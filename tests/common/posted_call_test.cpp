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

// The windows filter every event of the application for their keys, and so read a posted
// call's event before its receiver runs it.
class TypeCounter : public QObject {
  public:
    int calls = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        tl::SeeEventInFilter(event);
        if (event->type() == tl::PostedCall::Type()) {
            ++calls;
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST(PostedCall, AFilterOnTheWholeApplicationReadsTheEventItPassesOn) {
    Receiver receiver;
    TypeCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // A burst: the event loop is woken through a file the sanitizer sees for the first
    // only, the others find it awake.
    constexpr int kCalls = 50;
    int ran = 0;
    std::thread sender([&] {
        for (int i = 0; i < kCalls; ++i) {
            tl::PostCall(&receiver, [&] { ++ran; });
        }
    });
    const bool arrived = WaitUntil([&] { return ran == kCalls; });
    sender.join();
    QCoreApplication::instance()->removeEventFilter(&counter);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(counter.calls, kCalls);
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
