// The frame writer thread through its real parts: libjpeg-turbo compresses, a real file
// receives the pictures, and the pictures read back carry their numbers, so order and
// completeness are checked picture by picture.
#include "camera/frame_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "camera/stream_file.h"
#include "common/files.h"
#include "stream_test_support.h"
#include "support/temp_dir.h"
#include "support/wait_scale.h"

namespace tl::camera {
namespace {

using tl::testing::MarkedPicture;
using tl::testing::Range;
using tl::testing::ReadBytes;
using tl::testing::SplitStream;
using tl::testing::StreamNumbers;

// Collects the end notice, which arrives on the writer thread.
class EndNoticeCatcher {
  public:
    TFrameSaveThread::EndNotice Notice() {
        return [this](const WriterReport& report) {
            std::lock_guard lock(mutex_);
            ++calls_;
            report_ = report;
        };
    }
    // Read after the writer has ended (Wait), which orders the notice before this.
    int Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    WriterReport Report() {
        std::lock_guard lock(mutex_);
        return report_.value_or(WriterReport{});
    }

  private:
    std::mutex mutex_;  // protects calls_ and report_
    int calls_ = 0;
    std::optional<WriterReport> report_;
};

// A write that keeps the writer inside its first call until the test lets it go, so the
// test knows exactly which pictures are still queued.
class HeldFirstWrite {
  public:
    WriteFunction Function() {
        return [this](int fd, const void* data, std::size_t size) {
            std::unique_lock lock(mutex_);
            if (calls_++ == 0) {
                entered_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
            return ::write(fd, data, size);
        };
    }
    void WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;  // protects calls_, entered_ and released_
    std::condition_variable changed_;
    int calls_ = 0;
    bool entered_ = false;
    bool released_ = false;
};

class FrameWriterTest : public ::testing::Test {
  protected:
    StreamFile NewStream() {
        const std::string folder = PrivateStreamFolder(temp_.Path().string());
        EnsurePrivateFolder(folder);
        return CreateStreamFile(folder);
    }

    tl::testing::TempDir temp_;
    std::atomic<int> syncompression_{80};
    EndNoticeCatcher notice_;
};

class WrittenInOrder : public FrameWriterTest, public ::testing::WithParamInterface<int> {};

TEST_P(WrittenInOrder, EveryQueuedPictureIsOneWholeJpegInQueueOrder) {
    const int count = GetParam();
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    {
        TFrameSaveThread writer(std::move(stream), syncompression_, notice_.Notice());
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(writer.Queue(MarkedPicture(i)));
        }
        writer.Stop();
        writer.Wait();
    }
    EXPECT_EQ(StreamNumbers(path), Range(0, count));
    const WriterReport report = notice_.Report();
    EXPECT_EQ(notice_.Calls(), 1);
    EXPECT_EQ(report.path, path);
    EXPECT_EQ(report.written, count);
    EXPECT_EQ(report.lost + report.dropped, 0);
    EXPECT_EQ(report.bytes, std::filesystem::file_size(path));
    EXPECT_EQ(count == 0, report.bytes == 0) << "an empty recording is a file of length 0";
}

INSTANTIATE_TEST_SUITE_P(Counts, WrittenInOrder, ::testing::Values(0, 1, 37));

TEST_F(FrameWriterTest, PicturesStillQueuedAtStopAreAllWrittenBeforeTheEndNotice) {
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    HeldFirstWrite held;
    TFrameSaveThread writer(
        std::move(stream), syncompression_, notice_.Notice(),
        {.queueByteBudget = DefaultQueueByteBudget(), .write = held.Function()});
    ASSERT_TRUE(writer.Queue(MarkedPicture(0)));
    held.WaitUntilHeld();
    for (int i = 1; i < 100; ++i) {
        ASSERT_TRUE(writer.Queue(MarkedPicture(i)));
    }
    EXPECT_EQ(writer.QueueLength(), 99u);
    writer.Stop();
    EXPECT_FALSE(writer.Queue(MarkedPicture(100))) << "nothing is taken after the stop";
    EXPECT_EQ(notice_.Calls(), 0) << "the end notice waits for the queue to drain";
    held.Release();
    writer.Wait();

    EXPECT_EQ(StreamNumbers(path), Range(0, 100));
    EXPECT_EQ(notice_.Report().written, 100);
    EXPECT_EQ(notice_.Report().queueHighWater, 99u);
    EXPECT_EQ(writer.QueueLength(), 0u);
}

TEST_F(FrameWriterTest, QueueBeyondItsByteBudgetDropsAndCountsNewPictures) {
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    const std::size_t pictureBytes = MarkedPicture(0).ByteSize();
    HeldFirstWrite held;
    TFrameSaveThread writer(std::move(stream), syncompression_, notice_.Notice(),
                            {.queueByteBudget = pictureBytes * 5 / 2, .write = held.Function()});
    ASSERT_TRUE(writer.Queue(MarkedPicture(0)));
    held.WaitUntilHeld();  // picture 0 has left the queue: it is being written
    std::vector<bool> taken;
    for (int i = 1; i <= 5; ++i) {
        taken.push_back(writer.Queue(MarkedPicture(i)));
    }
    EXPECT_EQ(taken, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(writer.Dropped(), 3);
    held.Release();
    writer.Stop();
    writer.Wait();
    EXPECT_EQ(StreamNumbers(path), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(notice_.Report().dropped, 3);
    EXPECT_EQ(notice_.Report().written, 3);
}

// Pictures come with their place on the recording's time line: a place nothing came for
// gets the picture before it again, a place that has one already takes no second, and
// the stop fills the stream up to the recording's length.
TEST_F(FrameWriterTest, EveryPlaceOfTheTimeLineHoldsOnePictureUpToTheStop) {
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    {
        TFrameSaveThread writer(std::move(stream), syncompression_, notice_.Notice());
        const std::pair<int, std::int64_t> queued[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 5}};
        for (const auto& [number, position] : queued) {
            ASSERT_TRUE(writer.Queue(MarkedPicture(number), position));
        }
        writer.Stop(9);
        writer.Wait();
    }
    EXPECT_EQ(StreamNumbers(path), (std::vector<int>{0, 1, 1, 1, 2, 4, 4, 4, 4}));
    const WriterReport report = notice_.Report();
    EXPECT_EQ(report.written, 9);
    EXPECT_EQ(report.repeated, 5);
    EXPECT_EQ(report.lost + report.dropped, 0);
    EXPECT_EQ(report.bytes, std::filesystem::file_size(path));
}

// Pictures compressed already (a camera's own JPEG) take their places on the same time
// line as pictures the writer compresses, go into the stream byte for byte, and stand in
// for the places after them as a compressed picture does.
TEST_F(FrameWriterTest, CompressedPicturesAreWrittenAsTheyCameAndRepeatedLikeAnyOther) {
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    const std::vector<std::uint8_t> jpeg7 = EncodeJpeg(MarkedPicture(7).View(), 50);
    const std::vector<std::uint8_t> jpeg9 = EncodeJpeg(MarkedPicture(9).View(), 95);
    {
        TFrameSaveThread writer(std::move(stream), syncompression_, notice_.Notice());
        ASSERT_TRUE(writer.Queue(MarkedPicture(0), 0));
        ASSERT_TRUE(writer.QueueCompressed(jpeg7, 2));
        ASSERT_TRUE(writer.QueueCompressed(jpeg7, 2));  // its place is taken: not written
        ASSERT_TRUE(writer.Queue(MarkedPicture(3), 3));
        ASSERT_TRUE(writer.QueueCompressed(jpeg9, 6));
        writer.Stop(8);
        writer.Wait();
    }
    EXPECT_EQ(StreamNumbers(path), (std::vector<int>{0, 0, 7, 3, 3, 3, 9, 9}));
    const auto pictures = SplitStream(ReadBytes(path));
    ASSERT_EQ(pictures.size(), 8u);
    EXPECT_EQ(pictures[2], jpeg7);
    EXPECT_EQ(pictures[6], jpeg9);
    EXPECT_EQ(pictures[7], jpeg9) << "a repeat of a compressed picture is its bytes again";
    const WriterReport report = notice_.Report();
    EXPECT_EQ(report.written, 8);
    EXPECT_EQ(report.repeated, 4);
    EXPECT_EQ(report.passedThrough, 2);
    EXPECT_EQ(report.lost + report.dropped, 0);
    EXPECT_EQ(report.bytes, std::filesystem::file_size(path));
}

// While the disk is full nothing is written and the writer says so; once there is room
// again, the last picture written fills the time the full disk took, so the stream keeps
// the recording's length.
TEST_F(FrameWriterTest, AFullDiskIsReportedAndItsTimeFilledOnceThereIsRoom) {
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    std::atomic<bool> full{false};
    std::atomic<int> refused{0};
    auto write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (full.load()) {
            ++refused;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    TFrameSaveThread writer(std::move(stream), syncompression_, notice_.Notice(),
                            {.queueByteBudget = DefaultQueueByteBudget(), .write = write});
    ASSERT_TRUE(writer.Queue(MarkedPicture(0), 0));
    ASSERT_TRUE(tl::testing::PollUntil([&] { return std::filesystem::file_size(path) != 0; }))
        << "picture 0 was never written";
    full = true;
    ASSERT_TRUE(writer.Queue(MarkedPicture(1), 1));
    ASSERT_TRUE(writer.Queue(MarkedPicture(2), 2));
    // Picture 1's write, picture 0 repeated before picture 2, and picture 2's write.
    ASSERT_TRUE(tl::testing::PollUntil([&] { return refused.load() >= 3; }))
        << "the writes on the full disk were not all tried";
    EXPECT_EQ(writer.FailingError(), ENOSPC);
    full = false;
    ASSERT_TRUE(writer.Queue(MarkedPicture(3), 3));
    writer.Stop(5);
    writer.Wait();
    EXPECT_EQ(writer.FailingError(), 0);
    EXPECT_EQ(StreamNumbers(path), (std::vector<int>{0, 0, 0, 3, 3}));
    const WriterReport report = notice_.Report();
    EXPECT_EQ(report.lost, 2);
    EXPECT_EQ(report.written, 5);
}

enum class Failure {
    HalfWrittenThenNoSpace,
    NothingWrittenFileTooLarge,
    HalfWrittenThenOutOfMemory
};

class FailedWrite : public FrameWriterTest, public ::testing::WithParamInterface<Failure> {};

// Picture 2's write fails: half of it reaches the file first, or nothing does. The file
// is cut back to the end of picture 1 and the writer goes on with picture 3, picture 1
// taking picture 2's place.
TEST_P(FailedWrite, IsCutBackToWholePicturesAndCounted) {
    const Failure failure = GetParam();
    StreamFile stream = NewStream();
    const std::string path = stream.path;
    int calls = 0;  // writer thread only
    bool failNext = false;
    auto write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        const int call = calls++;
        if (failNext) {
            failNext = false;
            if (failure == Failure::HalfWrittenThenOutOfMemory) {
                throw std::bad_alloc();
            }
            errno = ENOSPC;
            return -1;
        }
        if (call == 2) {
            if (failure == Failure::NothingWrittenFileTooLarge) {
                errno = EFBIG;
                return -1;
            }
            failNext = true;
            return ::write(fd, data, size / 2);
        }
        return ::write(fd, data, size);
    };
    {
        TFrameSaveThread writer(std::move(stream), syncompression_, notice_.Notice(),
                                {.queueByteBudget = DefaultQueueByteBudget(), .write = write});
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(writer.Queue(MarkedPicture(i)));
        }
    }  // the destructor stops the writer and waits for it
    // Picture 1 stands in for the lost one, so the pictures after it keep their time.
    EXPECT_EQ(StreamNumbers(path), (std::vector<int>{0, 1, 1, 3, 4, 5}));
    const WriterReport report = notice_.Report();
    EXPECT_EQ(report.written, 6);
    EXPECT_EQ(report.repeated, 1);
    EXPECT_EQ(report.lost, 1);
    EXPECT_EQ(report.bytes, std::filesystem::file_size(path));
    const std::string why = failure == Failure::HalfWrittenThenNoSpace ? SystemErrorText(ENOSPC)
                            : failure == Failure::NothingWrittenFileTooLarge
                                ? SystemErrorText(EFBIG)
                                : "bad_alloc";
    EXPECT_NE(report.error.find(why), std::string::npos) << report.error;
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedWrite,
                         ::testing::Values(Failure::HalfWrittenThenNoSpace,
                                           Failure::NothingWrittenFileTooLarge,
                                           Failure::HalfWrittenThenOutOfMemory));

// The real limit: a child process whose file size limit ends in the middle of picture 2.
// It must neither die of SIGXFSZ nor leave half a picture behind.
TEST_F(FrameWriterTest, FileSizeLimitLeavesWholePicturesAndTheProgramAlive) {
    std::vector<std::size_t> sizes;
    JpegEncoder encoder;
    for (int i = 0; i < 5; ++i) {
        sizes.push_back(encoder.Encode(MarkedPicture(i).View(), syncompression_).size());
    }
    const auto limit = static_cast<rlim_t>(sizes[0] + sizes[1] + sizes[2] / 2);
    StreamFile stream = NewStream();
    const std::string path = stream.path;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &rl);
        long long written = -1;
        long long lost = -1;
        {
            TFrameSaveThread writer(std::move(stream), syncompression_, [&](const WriterReport& r) {
                written = r.written;
                lost = r.lost;
            });
            for (int i = 0; i < 5; ++i) {
                writer.Queue(MarkedPicture(i));
            }
        }
        ::_exit(static_cast<int>(written * 10 + lost));
    }
    stream.fd.Reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer's process was killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2 * 10 + 3) << "2 pictures written, 3 lost";
    EXPECT_EQ(StreamNumbers(path), (std::vector<int>{0, 1}));
    EXPECT_EQ(std::filesystem::file_size(path), sizes[0] + sizes[1]);
}

}  // namespace
}  // namespace tl::camera
