#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "camera/stream_file.h"
#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl::camera {

// What one recording's writer did, handed to its end notice once the file is closed.
struct WriterReport {
    std::string path;                // the stream file
    std::uint64_t bytes = 0;         // its length: the end of the last whole picture
    long long written = 0;           // pictures in the file, repeats included
    long long repeated = 0;          // of those, repeats standing in for missing pictures
    long long lost = 0;              // pictures that failed to compress or to be written
    long long dropped = 0;           // pictures refused because the queue had no room
    long long passedThrough = 0;     // pictures written as they came, already compressed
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
    // Appends a picture compressed already (a camera's own JPEG), its bytes as they are.
    bool AppendCompressed(std::span<const std::uint8_t> jpeg);

    // Writes the last picture appended again, its compressed bytes as they are, up to
    // `count` times: it stands in for moments no picture was recorded for. Returns how
    // many were written (fewer after a failed write, none before the first picture).
    long long Repeat(long long count);

    std::uint64_t End() const { return end_; }
    long long Written() const { return written_; }
    long long Repeated() const { return repeated_; }
    long long Lost() const { return lost_; }
    long long PassedThrough() const { return passedThrough_; }
    const std::string& FirstError() const { return firstError_; }
    // The errno of the last write when it failed, 0 when it succeeded.
    int WriteError() const { return writeError_; }

  private:
    // Keeps the first failure's text and cuts the file back to its whole pictures.
    void Failed(const std::string& why);
    // Appends bytes as one picture; false (and cut back) when that fails.
    bool WriteWhole(const std::uint8_t* data, std::size_t size);

    int fd_;
    WriteFunction write_;
    JpegEncoder encoder_;
    std::vector<std::uint8_t> last_;  // the last picture written, compressed
    std::uint64_t end_;
    long long written_ = 0;
    long long repeated_ = 0;
    int writeError_ = 0;
    long long lost_ = 0;
    long long passedThrough_ = 0;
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
// The stream is constant-rate: each picture comes with its position in the stream (see
// StreamClock), and positions no picture arrived for, because the camera delivered none
// then or a picture was dropped or could not be written, get the picture before them
// again. So the stream keeps the recording's time whatever happened on the way.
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

    // Hands a picture (Bgr24) to the writer for stream position `position` (-1: the
    // position after the last one queued). False when it was not taken: the queue has
    // no room within its byte budget (the picture is counted as dropped) or the writer
    // was stopped already.
    bool Queue(Bitmap picture, std::int64_t position = -1);
    // The same for a picture compressed already: a complete JPEG that is written as it is
    // (the camera's own, when nothing changed the picture). It takes the same places
    // and stands in for missing moments as a compressed Bitmap would.
    bool QueueCompressed(std::vector<std::uint8_t> jpeg, std::int64_t position = -1);

    // No more pictures come; the writer drains the queue, repeats the last picture until
    // the stream holds `pictures` (the recording's length at its rate; 0: no padding),
    // closes the file and ends. Returns at once.
    void Stop(std::int64_t pictures = 0);

    // The errno of a write that failed with no picture written since (ENOSPC: the disk
    // is full right now); 0 while the writer writes.
    int FailingError() const { return failing_.load(std::memory_order_relaxed); }

    // Waits until the writer has ended (after its end notice has returned).
    void Wait();

    const std::string& Path() const { return path_; }
    std::size_t QueueLength() const;
    std::size_t QueueHighWater() const;
    long long Dropped() const;

  private:
    struct Queued {
        Bitmap picture;
        std::vector<std::uint8_t> jpeg;  // instead of the picture: written as it is
        std::int64_t position = 0;
        std::size_t Bytes() const { return picture.ByteSize() + jpeg.size(); }
    };

    bool Enqueue(Queued item, std::int64_t position);

    void Execute();
    // Writes one queued picture at its position, the last one standing in before it.
    void Place(const Queued& item);

    const std::string path_;
    UniqueFd file_;  // used and closed by the writer thread only, once started
    const std::atomic<int>& syncompression_;
    EndNotice endNotice_;
    const std::size_t byteBudget_;
    StreamAppender appender_;  // writer thread only

    // Protects queue_, queuedBytes_, highWater_, dropped_ and closeRequested_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // queue_ gained a picture or closeRequested_ was set
    std::deque<Queued> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t highWater_ = 0;
    long long dropped_ = 0;
    bool closeRequested_ = false;
    std::int64_t lastQueuedPosition_ = -1;
    std::int64_t endPictures_ = 0;  // the length Stop asked for

    std::int64_t nextPosition_ = 0;  // writer thread only: the stream's length so far
    std::atomic<int> failing_{0};

    std::thread thread_;  // last, so that it starts after everything above is ready
};

}  // namespace tl::camera
