#include "camera/frame_writer.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "common/error.h"
#include "common/files.h"

namespace tl::camera {
namespace {

// Past a file size limit (RLIMIT_FSIZE) the kernel sends SIGXFSZ, whose default action
// ends the program and loses the recording with it. Ignored, the write fails with EFBIG
// instead and the writer cuts the file back like after any failed write. The disposition
// is process-wide; nothing in this program wants the default.
void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, nullptr);
    });
}

}  // namespace

StreamAppender::StreamAppender(int fd, WriteFunction write, std::uint64_t start)
    : fd_(fd), write_(write ? std::move(write) : WriteFunction(::write)), end_(start) {}

bool StreamAppender::Append(const ImageView& picture, int quality) {
    // Anything thrown here (the encoder out of memory, a failing write) costs this one
    // picture; an exception leaving the writer thread would end the program and the
    // recording with it.
    try {
        const std::span<const std::uint8_t> jpeg = encoder_.Encode(picture, quality);
        if (!WriteWhole(jpeg.data(), jpeg.size())) {
            ++lost_;
            return false;
        }
        // Kept for the moments that get no picture of their own.
        last_.assign(jpeg.begin(), jpeg.end());
    } catch (const std::exception& e) {
        ++lost_;
        Failed(std::string("Cannot record a picture (") + e.what() + ")");
        return false;
    }
    return true;
}

bool StreamAppender::AppendCompressed(std::span<const std::uint8_t> jpeg) {
    try {
        if (jpeg.empty() || !WriteWhole(jpeg.data(), jpeg.size())) {
            ++lost_;
            return false;
        }
        last_.assign(jpeg.begin(), jpeg.end());
        ++passedThrough_;
    } catch (const std::exception& e) {
        ++lost_;
        Failed(std::string("Cannot record a picture (") + e.what() + ")");
        return false;
    }
    return true;
}

long long StreamAppender::Repeat(long long count) {
    long long done = 0;
    try {
        while (done < count && !last_.empty() && WriteWhole(last_.data(), last_.size())) {
            ++done;
            ++repeated_;
        }
    } catch (const std::exception& e) {
        Failed(std::string("Cannot record a picture (") + e.what() + ")");
    }
    return done;
}

bool StreamAppender::WriteWhole(const std::uint8_t* data, std::size_t size) {
    std::size_t left = size;
    // One call writes the whole picture; the loop only goes on after a short write,
    // which on a regular file means the next call reports why (ENOSPC, EFBIG).
    while (left > 0) {
        const ssize_t n = write_(fd_, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            writeError_ = error;
            Failed("Cannot write the recording (" + SystemErrorText(error) + ")");
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    end_ += size;
    ++written_;
    writeError_ = 0;
    return true;
}

void StreamAppender::Failed(const std::string& why) {
    if (firstError_.empty()) {
        firstError_ = why;
    }
    // Half a picture would end the stream in the middle of a picture and shift every
    // later one: cut the file back to the end of the last whole picture and write on
    // from there.
    const auto end = static_cast<off_t>(end_);
    if ((::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) != end) && !cutFailed_) {
        // Said once: the stream may now hold part of a picture, and the user should know
        // why the video shows a broken frame.
        cutFailed_ = true;
        firstError_ += "; cannot cut the recording back (" + SystemErrorText(errno) + ")";
    }
}

std::size_t DefaultQueueByteBudget() {
    constexpr std::size_t kCeiling = std::size_t{1} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return kCeiling;
    }
    const std::size_t quarter =
        static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(pageSize);
    return std::min(kCeiling, quarter);
}

TFrameSaveThread::TFrameSaveThread(StreamFile file, const std::atomic<int>& syncompression,
                                   EndNotice endNotice, Options options)
    : path_(std::move(file.path)),
      file_(std::move(file.fd)),
      syncompression_(syncompression),
      endNotice_(std::move(endNotice)),
      byteBudget_(options.queueByteBudget),
      appender_(file_.Get(), std::move(options.write)) {
    if (!file_.Valid()) {
        throw Error("The recording has no file to write: " + path_);
    }
    IgnoreFileSizeSignal();
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (const std::system_error& e) {
        throw Error(std::string("Cannot start the frame writer: ") + e.what());
    }
}

TFrameSaveThread::~TFrameSaveThread() {
    Stop();
    Wait();
}

bool TFrameSaveThread::Queue(Bitmap picture, std::int64_t position) {
    Queued item;
    item.picture = std::move(picture);
    return Enqueue(std::move(item), position);
}

bool TFrameSaveThread::QueueCompressed(std::vector<std::uint8_t> jpeg, std::int64_t position) {
    Queued item;
    item.jpeg = std::move(jpeg);
    return Enqueue(std::move(item), position);
}

bool TFrameSaveThread::Enqueue(Queued item, std::int64_t position) {
    {
        std::lock_guard lock(mutex_);
        if (closeRequested_) {
            return false;
        }
        if (position < 0) {
            position = lastQueuedPosition_ + 1;
        }
        const std::size_t bytes = item.Bytes();
        if (bytes > byteBudget_ - std::min(byteBudget_, queuedBytes_)) {
            ++dropped_;
            return false;
        }
        queuedBytes_ += bytes;
        item.position = position;
        queue_.push_back(std::move(item));
        lastQueuedPosition_ = std::max(lastQueuedPosition_, position);
        highWater_ = std::max(highWater_, queue_.size());
    }
    wake_.notify_one();
    return true;
}

void TFrameSaveThread::Stop(std::int64_t pictures) {
    {
        std::lock_guard lock(mutex_);
        if (!closeRequested_) {
            endPictures_ = pictures;
        }
        closeRequested_ = true;
    }
    wake_.notify_one();
}

void TFrameSaveThread::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t TFrameSaveThread::QueueLength() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t TFrameSaveThread::QueueHighWater() const {
    std::lock_guard lock(mutex_);
    return highWater_;
}

long long TFrameSaveThread::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TFrameSaveThread::Place(const Queued& item) {
    if (item.position < nextPosition_) {
        return;  // its moment has a picture already
    }
    nextPosition_ += appender_.Repeat(item.position - nextPosition_);
    const bool appended =
        item.jpeg.empty()
            ? appender_.Append(item.picture.View(), syncompression_.load(std::memory_order_relaxed))
            : appender_.AppendCompressed(item.jpeg);
    failing_.store(appender_.WriteError(), std::memory_order_relaxed);
    if (!appended) {
        return;  // the next picture's repeats stand in for this one
    }
    ++nextPosition_;
    // Moments before it that nothing could stand in for (the first pictures were lost,
    // or the repeats failed) get this picture: later pictures keep their time.
    nextPosition_ += appender_.Repeat(item.position + 1 - nextPosition_);
}

void TFrameSaveThread::Execute() {
    std::int64_t endPictures = 0;
    for (;;) {
        Queued item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || closeRequested_; });
            if (queue_.empty()) {
                endPictures = endPictures_;
                break;  // stopped, and every picture queued before the stop is written
            }
            item = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= item.Bytes();
        }
        // Compression runs outside the lock, so queueing never waits for the encoder.
        Place(item);
    }
    // The last picture lasts until the recording's end.
    if (endPictures > nextPosition_) {
        nextPosition_ += appender_.Repeat(endPictures - nextPosition_);
    }

    WriterReport report;
    report.path = path_;
    report.bytes = appender_.End();
    report.written = appender_.Written();
    report.repeated = appender_.Repeated();
    report.lost = appender_.Lost();
    report.passedThrough = appender_.PassedThrough();
    report.error = appender_.FirstError();
    if (const int error = file_.Reset(); error != 0 && report.error.empty()) {
        report.error = "Cannot close the recording (" + SystemErrorText(error) + ")";
    }
    {
        std::lock_guard lock(mutex_);
        report.dropped = dropped_;
        report.queueHighWater = highWater_;
    }
    if (endNotice_) {
        endNotice_(report);
    }
}

}  // namespace tl::camera
