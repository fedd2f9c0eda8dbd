#pragma once

// Hand-overs between threads that happen inside a library the thread sanitizer cannot
// see into: Qt passes a posted event or a thread pool's task from one thread to another
// under its own locks, in code built without the sanitizer. What the sending thread wrote
// before HandOverRelease(token) is then seen by the receiving thread after
// HandOverAcquire(token), as a lock would order it. The token is any address both sides
// know (the event, the task); in other builds both calls are nothing.

#if defined(__SANITIZE_THREAD__)
#define TL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TL_THREAD_SANITIZER 1
#endif
#endif

#if defined(TL_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace tl {

inline void HandOverRelease(const void* token) {
#if defined(TL_THREAD_SANITIZER)
    __tsan_release(const_cast<void*>(token));
#else
    static_cast<void>(token);
#endif
}

inline void HandOverAcquire(const void* token) {
#if defined(TL_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void*>(token));
#else
    static_cast<void>(token);
#endif
}

}  // namespace tl
