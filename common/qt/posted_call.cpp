/*
 * Carries a std::function to another thread, either as a Qt event or as a thread pool task. The
 * sender wraps it in a heap object, marks the hand-over as released and gives the object to Qt,
 * which frees it after use. The far side marks the acquire before it touches the function, then
 * runs it.
 */
#include "common/qt/posted_call.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>
#include <utility>

#include "common/handover.h"

namespace tl {

namespace {

class PoolTask : public QRunnable {
  public:
    explicit PoolTask(std::function<void()> task) : task_(std::move(task)) {}
    void run() override {
        HandOverAcquire(this);
        task_();
    }

  private:
    std::function<void()> task_;
};

class CallReceiver : public QObject {
  public:
    using QObject::QObject;

  protected:
    void customEvent(QEvent* event) override {
        if (!RunPostedCall(event)) {
            QObject::customEvent(event);
        }
    }
};

}  // namespace

QEvent::Type PostedCall::Type() {
    // Registered once, on first use, and shared by posting and checking, so the comparison in
    // RunPostedCall holds.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

PostedCall::PostedCall(std::function<void()> call) : QEvent(Type()), call_(std::move(call)) {}

// Also when the receiver goes first and Qt deletes the event undelivered, on its thread.
PostedCall::~PostedCall() {
    HandOverAcquire(this);
}

void PostedCall::Run() {
    HandOverAcquire(this);
    // An empty std::function would throw when called.
    if (call_) {
        call_();
    }
}

void PostCall(QObject* receiver, std::function<void()> call) {
    auto* event = new PostedCall(std::move(call));
    // Must come after the event is complete and before postEvent, since the receiver may run and
    // delete it at once.
    HandOverRelease(event);
    QCoreApplication::postEvent(receiver, event);
}

bool RunPostedCall(QEvent* event) {
    HandOverAcquire(event);  // before reading it, in case it is ours
    if (event->type() != PostedCall::Type()) {
        return false;
    }
    static_cast<PostedCall*>(event)->Run();
    return true;
}

void SeeEventInFilter(const QEvent* event) {
    HandOverAcquire(event);
}

QObject* ApplicationCallReceiver() {
    static QObject* const receiver = new CallReceiver(QCoreApplication::instance());
    return receiver;
}

void StartTask(QThreadPool& pool, std::function<void()> task) {
    auto* runnable = new PoolTask(std::move(task));
    HandOverRelease(runnable);
    pool.start(runnable);
}

}  // namespace tl
