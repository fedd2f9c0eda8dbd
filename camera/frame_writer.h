#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "camera/stream_file.h"
#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl::camera {

// What one recording's writer did, handed to its end notice once the file is closed.
struct WriterReport {
    std::string path;                // the stream file
    std::uint64_t bytes = 0;         // its length: the end of the last whole picture
    long long written = 0;           // pictures in the file
    long long lost = 0;              // pictures that failed to compress or to be written
    long long dropped = 0;           // pictures refused because the queue had no room
    std::size_t queueHighWater = 0;  // the most pictures the queue held at once
    std::string error;               // the first failure's text; empty when nothing failed
};

// The system call that appends bytes, replaceable so that a test can make a write fail
// half-way. Same contract as write(2).
using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Compresses pictures and appends each to a stream file with one write, so that the file
// only ever holds whole pictures back to back. A write that fails or stops short (disk
// full, file size limit) is cut back off the file with ftruncate; the picture counts as
// lost and the next one goes where it would have gone. Used by one thread at a time.
class StreamAppender {
  public:
    // `fd` stays owned by the caller and must be positioned at its end, `start`.
    explicit StreamAppender(int fd, WriteFunction write = {}, std::uint64_t start = 0);

    // False when the picture was lost; the file then still ends with a whole picture.
    bool Append(const ImageView& picture, int quality);

    std::uint64_t End() const { return end_; }
    long long Written() const { return written_; }
    long long Lost() const { return lost_; }
    const std::string& FirstError() const { return firstError_; }

  private:
    void Lose(const std::string& why);

    int fd_;
    WriteFunction write_;
    JpegEncoder encoder_;
    std::uint64_t end_;
    long long written_ = 0;
    long long lost_ = 0;
    std::string firstError_;
    bool cutFailed_ = false;
};

// How many bytes of uncompressed pictures one recording's queue may hold: 1 GiB, or a
// quarter of the physical memory when that is less. A camera faster than the disk or the
// encoder otherwise fills memory until the program is killed.
std::size_t DefaultQueueByteBudget();

// The frame writer of one recording. The GUI thread queues pictures; the writer's own
// thread takes them off in order, compresses each at the quality `syncompression` holds
// at that moment and appends it to the stream file. Stop() lets it drain the queue, close
// the file and then call the end notice on the writer thread. Each recording has its own
// writer, queue and file, so a new recording can start while the last one drains.
//
// Threads: the constructor, Queue, Stop, the counters and the destructor belong to the
// GUI thread (any one thread); the end notice runs on the writer thread and must neither
// throw nor destroy the writer (post it to the GUI thread instead).
class TFrameSaveThread {
  public:
    using EndNotice = std::function<void(const WriterReport&)>;

    struct Options {
        std::size_t queueByteBudget = DefaultQueueByteBudget();
        WriteFunction write;  // empty: write(2)
    };

    // Takes over the stream file (it must be empty) and starts the thread at once.
    // `syncompression` must outlive the writer. Throws tl::Error when the encoder or the
    // thread cannot be made; nothing runs then.
    TFrameSaveThread(StreamFile file, const std::atomic<int>& syncompression, EndNotice endNotice,
                     Options options);
    TFrameSaveThread(StreamFile file, const std::atomic<int>& syncompression, EndNotice endNotice)
        : TFrameSaveThread(std::move(file), syncompression, std::move(endNotice), Options{}) {}

    // Stops (as Stop does) and waits for the writer to drain the queue and end.
    ~TFrameSaveThread();
    TFrameSaveThread(const TFrameSaveThread&) = delete;
    TFrameSaveThread& operator=(const TFrameSaveThread&) = delete;

    // Hands a picture (Bgr24) to the writer. False when it was not taken: the queue has
    // no room within its byte budget (the picture is counted as dropped) or the writer
    // was stopped already.
    bool Queue(Bitmap picture);

    // No more pictures come; the writer drains the queue, closes the file and ends.
    // Returns at once.
    void Stop();

    // Waits until the writer has ended (after its end notice has returned).
    void Wait();

    const std::string& Path() const { return path_; }
    std::size_t QueueLength() const;
    std::size_t QueueHighWater() const;
    long long Dropped() const;

  private:
    void Execute();

    const std::string path_;
    UniqueFd file_;  // used and closed by the writer thread only, once started
    const std::atomic<int>& syncompression_;
    EndNotice endNotice_;
    const std::size_t byteBudget_;
    StreamAppender appender_;  // writer thread only

    // Protects queue_, queuedBytes_, highWater_, dropped_ and closeRequested_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // queue_ gained a picture or closeRequested_ was set
    std::deque<Bitmap> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t highWater_ = 0;
    long long dropped_ = 0;
    bool closeRequested_ = false;

    std::thread thread_;  // last, so that it starts after everything above is ready
};

}  // namespace tl::camera
