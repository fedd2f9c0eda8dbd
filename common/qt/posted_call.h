#pragma once

// Calls carried to another thread through Qt, told to the thread sanitizer. Qt orders
// a posted event or a pool's task between the threads with its own locks, in code built
// without the sanitizer (and the tests' suppressions leave out the system calls Qt makes
// from there), so the sanitizer would take what the call holds for written on one thread
// and read on the other with nothing between. QMetaObject::invokeMethod and
// QThreadPool::start with a functor build the functor's copy inside Qt's templates, after
// any mark the caller could set; here the event or task is whole before its hand-over
// is marked.

#include <QEvent>
#include <QRunnable>
#include <functional>

class QObject;
class QThreadPool;

namespace tl {

// A call posted to a QObject's thread as an event; the receiver runs it from its
// event() or customEvent() with RunPostedCall. Deleted undelivered with the receiver.
class PostedCall : public QEvent {
  public:
    static QEvent::Type Type();
    explicit PostedCall(std::function<void()> call);
    ~PostedCall() override;
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;

    void Run();

  private:
    std::function<void()> call_;
};

// Posts `call` to `receiver`'s thread. Never blocks. The receiver must outlive the call
// to this function, as for QCoreApplication::postEvent.
void PostCall(QObject* receiver, std::function<void()> call);

// For a receiver's event handler: runs `event`'s call when it is a PostedCall and says
// so; false for any other event.
bool RunPostedCall(QEvent* event);

// For an event filter on the whole application: it sees every event before its receiver
// does, a posted call's too, so it takes the hand-over before it reads the event.
void SeeEventInFilter(const QEvent* event);

// A receiver of posted calls that lives as long as the application, for calls whose
// own window may be gone when they arrive (they check for it themselves). Made on the
// first use, which must be on the GUI thread.
QObject* ApplicationCallReceiver();

// Starts `task` on `pool`, with what the calling thread wrote before seen by the task.
void StartTask(QThreadPool& pool, std::function<void()> task);

}  // namespace tl
