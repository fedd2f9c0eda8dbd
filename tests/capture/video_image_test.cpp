#include "capture/video_image.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include "capture/simulated_v4l2.h"
#include "capture/v4l2_capture.h"
#include "capture_test_support.h"
#include "support/wait_until.h"

// Allocations of this many bytes or more fail on every thread but the one named below:
// the conversion thread meets a lack of memory while the test itself goes on. The
// sanitizers bring allocators of their own, which a replaced operator new would fight.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
std::atomic<std::size_t> gFailAllocationsFrom{std::numeric_limits<std::size_t>::max()};
std::atomic<std::thread::id> gAllocatingThread{};
}  // namespace

void* operator new(std::size_t size) {
    if (size >= gFailAllocationsFrom.load(std::memory_order_relaxed) &&
        std::this_thread::get_id() != gAllocatingThread.load()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace tl::capture {
namespace {

constexpr int kLongWaitMs = 20000;

// Runs a real event loop until the condition holds (tl::testing::WaitUntil). Unlike
// QTest::qWaitFor, which only processes events, the loop waits when it has nothing to do,
// so the GUI thread goes idle as it does in the program.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = kLongWaitMs) {
    return tl::testing::WaitUntil(condition, timeoutMs);
}

SimDeviceDescription Described(const char* card, std::uint32_t format, int w, int h,
                               int fps = 120) {
    SimDeviceDescription description;
    description.card = card;
    description.formats = {{format, {{w, h}}, std::nullopt}};
    description.framesPerSecond = fps;
    return description;
}

// A clock the test moves by hand: samples pass the idle gate while it stands still.
struct FakeClock {
    std::atomic<std::uint32_t> now{100000};
    TickSource Source() {
        return [this] { return now.load(); };
    }
};

class VideoImageTest : public ::testing::Test {
  protected:
    SimulatedV4l2 sim_;
    V4l2Framework framework_{{&sim_}};
    FakeClock clock_;
};

TEST_F(VideoImageTest, FramesArriveOnTheGuiThreadAndTheRateIsMeasured) {
    sim_.AddDevice(Described("Rgb Camera", V4L2_PIX_FMT_BGR24, 160, 120));
    TVideoImage image(framework_);  // the real millisecond clock
    std::atomic<int> handled{0};
    bool offThread = false;
    bool wrongSize = false;
    Bitmap frame;
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int w, int h, const std::uint8_t* data) {
        offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        wrongSize |= sender != &image || w != 160 || h != 120 || data == nullptr;
        sender->GetBitmap(frame);
        ++handled;
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    EXPECT_TRUE(image.VideoRunning());
    EXPECT_EQ(image.VideoWidth(), 160);
    EXPECT_EQ(image.VideoHeight(), 120);
    EXPECT_EQ(image.VideoFourCC(), kFourCCRgb);

    ASSERT_TRUE(RunUntil([&] { return handled.load() >= 10 && image.FramesPerSecond() > 0.0; }));
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(wrongSize);
    // The first rate needs two 30-sample marks; whatever the machine's speed, it is finite.
    EXPECT_GE(image.FramesReceived(), 60);
    EXPECT_LT(image.FramesPerSecond(), 1e6);

    // The picture is the simulated scene; its top rows never show the moving square.
    ASSERT_EQ(frame.Width(), 160);
    ASSERT_EQ(frame.Format(), PixelFormat::Bgr24);
    const Bitmap scene = SimulatedV4l2::RenderScene(160, 120, 0);
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(0, std::memcmp(frame.ScanLine(y), scene.ScanLine(y), 160 * 3)) << y;
    }

    image.VideoStop();
    EXPECT_FALSE(image.VideoRunning());
    EXPECT_EQ(image.FramesPerSecond(), 0.0);
    const int after = handled.load();
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(handled.load(), after) << "no frame event after VideoStop";
}

TEST_F(VideoImageTest, GetBitmapConvertsEachSampleOnce) {
    sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    TVideoImage image(framework_, clock_.Source());
    ASSERT_EQ(image.VideoStart(""), 0);
    ASSERT_TRUE(RunUntil([&] { return image.FramesReceived() >= 3; }));
    QCoreApplication::processEvents();
    image.VideoStop();  // the ring keeps its samples
    EXPECT_EQ(image.Conversions(), 0) << "nobody asked for a picture";
    Bitmap a;
    Bitmap b;
    image.GetBitmap(a);
    image.GetBitmap(b);
    EXPECT_EQ(image.Conversions(), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.Width(), 64);

    // Gray mode converts the samples that follow into the gray bitmap and hands that out.
    image.SetGray8Bit(true);
    ASSERT_EQ(image.VideoStart(""), 0);
    ASSERT_TRUE(RunUntil([&] { return image.FramesReceived() >= 3; }));
    QCoreApplication::processEvents();
    image.VideoStop();
    Bitmap gray;
    image.GetBitmap(gray);
    ASSERT_EQ(gray.Format(), PixelFormat::Gray8);
    ASSERT_EQ(gray.Width(), 64);
    ASSERT_EQ(gray.Height(), 48);
    ASSERT_EQ(a.Height(), 48);

    // Both are the camera's picture, not blank bitmaps of its size. Away from the rows
    // the moving square crosses, the colour picture is the scene within the rounding of
    // the camera's YUV (where a pixel pair shares one colour, and so its chroma), and
    // the gray picture is the scene's luma exactly as the camera sent it.
    const Bitmap scene = SimulatedV4l2::RenderScene(64, 48, 0);
    int colourMismatches = 0;
    int grayMismatches = 0;
    for (int y = 0; y < 48; ++y) {
        if (y >= 16 && y < 32) {
            continue;
        }
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t* s = scene.ScanLine(y) + 3 * x;
            const int luma = ((66 * s[2] + 129 * s[1] + 25 * s[0] + 128) >> 8) + 16;
            grayMismatches += gray.ScanLine(y)[x] != luma ? 1 : 0;
            const std::uint8_t* partner = scene.ScanLine(y) + 3 * (x ^ 1);
            if (std::memcmp(s, partner, 3) == 0) {
                for (int c = 0; c < 3; ++c) {
                    colourMismatches += std::abs(a.ScanLine(y)[3 * x + c] - s[c]) > 4 ? 1 : 0;
                }
            }
        }
    }
    EXPECT_EQ(colourMismatches, 0);
    EXPECT_EQ(grayMismatches, 0);
}

TEST_F(VideoImageTest, UntilTheGuiThreadHasBeenIdleEverySampleIsDropped) {
    sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    image.SetOnNewVideoFrame([&](TVideoImage*, int, int, const std::uint8_t*) { ++handled; });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    // No event loop runs here, so the GUI thread is never idle.
    ASSERT_TRUE(testing::WaitFor([&] { return image.FramesReceived() >= 5; }));
    image.VideoStop();
    EXPECT_GE(image.FramesSkipped(), 5);
    EXPECT_EQ(image.FramesSkipped(), image.FramesReceived());
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);

    // Once the loop has gone idle, frames come through.
    ASSERT_EQ(image.VideoStart("#1"), 0);
    EXPECT_EQ(image.FramesSkipped(), 0) << "counters restart with the stream";
    ASSERT_TRUE(RunUntil([&] { return handled >= 3; }));
}

TEST_F(VideoImageTest, SamplesAreDroppedWhileTheGuiThreadStalls) {
    sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    bool stalled = false;
    image.SetOnNewVideoFrame([&](TVideoImage*, int, int, const std::uint8_t*) {
        ++handled;
        if (handled == 3) {
            // Two seconds pass on the clock while this handler blocks the GUI thread:
            // the streaming thread must drop what arrives meanwhile.
            const int before = image.FramesSkipped();
            clock_.now += 2000;
            stalled = testing::WaitFor([&] { return image.FramesSkipped() >= before + 3; });
        }
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= 3; }));
    EXPECT_TRUE(stalled);
    // The loop goes idle again at the new time, and frames flow again.
    const int before = handled;
    ASSERT_TRUE(RunUntil([&] { return handled >= before + 3; }));
}

TEST_F(VideoImageTest, FramesArrivingWhileTheHandlerIsBusyAreSkipped) {
    sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    int depth = 0;
    int deepest = 0;
    bool skipped = false;
    image.SetOnNewVideoFrame([&](TVideoImage*, int, int, const std::uint8_t*) {
        ++depth;
        deepest = std::max(deepest, depth);
        ++handled;
        if (handled == 2) {
            // A handler that waits with messages: new-frame events are handled inside it.
            const int before = image.FramesSkipped();
            // (QTest::qWaitFor processes events without the loop ever going idle.)
            skipped =
                QTest::qWaitFor([&] { return image.FramesSkipped() >= before + 3; }, kLongWaitMs);
        }
        --depth;
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= 4; }));
    EXPECT_TRUE(skipped);
    EXPECT_EQ(deepest, 1) << "the handler never runs inside itself";
}

// The next sample is decoded while the handler of the previous one still runs: the
// conversion happens on a thread of its own, beside the GUI thread's work.
TEST_F(VideoImageTest, TheNextSampleIsConvertedWhileAHandlerRuns) {
    sim_.AddDevice(Described("Mjpg Camera", V4L2_PIX_FMT_MJPEG, 320, 240, 60));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    bool convertedMeanwhile = false;
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int, int, const std::uint8_t*) {
        ++handled;
        Bitmap frame;
        sender->GetBitmap(frame);
        if (handled == 3) {
            // No events are let through here: only another thread can convert.
            const int before = sender->Conversions();
            convertedMeanwhile = testing::WaitFor([&] { return sender->Conversions() > before; });
        }
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= 5; }));
    image.VideoStop();
    EXPECT_TRUE(convertedMeanwhile);
    EXPECT_LE(image.Conversions(), handled + image.FramesSkipped() + 1)
        << "every conversion is shown or counted as skipped";
}

// A slow GUI thread: every sample received is either handed to the handler or counted
// as skipped (a few may still be on their way when the stream stops), and the picture
// a handler gets is always the one of the sample it is told about.
TEST_F(VideoImageTest, EverySampleIsShownOrCountedAndHandlersGetTheirOwnPicture) {
    sim_.AddDevice(Described("Rgb Camera", V4L2_PIX_FMT_BGR24, 96, 72, 200));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    int mismatches = 0;
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int w, int h, const std::uint8_t* data) {
        ++handled;
        Bitmap frame;
        sender->GetBitmap(frame);
        for (int y = 0; y < h; ++y) {
            if (std::memcmp(frame.ScanLine(y), data + static_cast<std::ptrdiff_t>(y) * w * 3,
                            static_cast<std::size_t>(w) * 3) != 0) {
                ++mismatches;
            }
        }
        // Slower than the camera however busy the machine: two newer samples arrive
        // before the handler returns, so one of them has to be skipped. Now and then it
        // lets events through meanwhile.
        const int received = sender->FramesReceived();
        testing::WaitFor([&] { return sender->FramesReceived() >= received + 2; });
        if (handled % 5 == 0) {
            QCoreApplication::processEvents();
        }
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= 40; }));
    image.VideoStop();
    EXPECT_EQ(mismatches, 0);
    const int accounted = handled + image.FramesSkipped();
    EXPECT_GT(image.FramesSkipped(), 0);
    EXPECT_LE(accounted, image.FramesReceived());
    // On their way at the stop: the newest sample, one being converted, one converted.
    EXPECT_GE(accounted, image.FramesReceived() - 3);
}

// TakeBitmap moves the frame's picture out instead of copying it; whatever asks for the
// frame afterwards (in the handler or, for the newest sample, after it) still gets that
// picture, converted again from the sample.
TEST_F(VideoImageTest, TakingTheFramesPictureLeavesGetBitmapWhole) {
    sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48, 60));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    int differing = 0;
    Bitmap taken;
    Bitmap kept(5, 5, PixelFormat::Bgr24);  // handed in: becomes the front end's
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int, int, const std::uint8_t*) {
        ++handled;
        taken = kept;
        sender->TakeBitmap(taken);
        Bitmap again;
        sender->GetBitmap(again);
        differing += again == taken && taken.Width() == 64 ? 0 : 1;
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= 5; }));
    image.VideoStop();
    EXPECT_EQ(differing, 0);
    const int conversions = image.Conversions();
    Bitmap newest;
    image.GetBitmap(newest);
    EXPECT_EQ(newest.Width(), 64);
    EXPECT_EQ(newest.Height(), 48);
    EXPECT_LE(image.Conversions(), conversions + 1);
}

TEST_F(VideoImageTest, AFailingHandlerDoesNotStopTheFrames) {
    sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    image.SetOnNewVideoFrame([&](TVideoImage*, int, int, const std::uint8_t*) {
        ++handled;
        if (handled == 2) {
            throw std::runtime_error("handler failed");
        }
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    // Had the failure left the front end busy, every later frame would be skipped.
    ASSERT_TRUE(RunUntil([&] { return handled >= 5; }));
}

TEST_F(VideoImageTest, DevicesSizesAndResolutionChanges) {
    sim_.AddDevice(Described("Other Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
    description.framesPerSecond = 120;
    sim_.AddDevice(description);
    TVideoImage image(framework_, clock_.Source());
    QStringList devices;
    image.GetListOfDevices(devices);
    EXPECT_EQ(devices, QStringList({"Other Camera", "Simulated Camera"}));

    QStringList sizes;
    image.GetListOfSupportedVideoSizes(sizes);
    EXPECT_TRUE(sizes.isEmpty());
    EXPECT_EQ(image.VideoStart("No Such Camera"), 1);
    EXPECT_FALSE(image.VideoRunning());
    EXPECT_EQ(image.VideoStart("#3"), 1);

    ASSERT_EQ(image.VideoStart(" simulated CAMERA"), 0);
    image.GetListOfSupportedVideoSizes(sizes);
    EXPECT_EQ(sizes, QStringList({"640*480  (YUY2)", "640*480  (MJPG)", "640*480  (RGB )",
                                  "640*480  (I420)", "1280*720  (YUY2)", "1280*720  (MJPG)",
                                  "1920*1080  (MJPG)", "2560*1440  (MJPG)", "3840*2160  (YUY2)",
                                  "3840*2160  (MJPG)"}));

    int lastW = 0;
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int w, int, const std::uint8_t*) {
        Bitmap frame;
        sender->GetBitmap(frame);
        lastW = frame.Width() == w ? w : -1;
    });
    const struct {
        int index;
        int w, h;
        std::uint32_t code;
    } cases[] = {
        {6, 1920, 1080, FourCC('M', 'J', 'P', 'G')}, {3, 640, 480, FourCC('I', '4', '2', '0')},
        {99, 640, 480, FourCC('I', '4', '2', '0')},  // out of range: unchanged
        {-1, 640, 480, FourCC('I', '4', '2', '0')},  {4, 1280, 720, FourCC('Y', 'U', 'Y', '2')},
    };
    for (const auto& c : cases) {
        image.SetResolutionByIndex(c.index);
        EXPECT_EQ(image.VideoWidth(), c.w) << c.index;
        EXPECT_EQ(image.VideoHeight(), c.h) << c.index;
        EXPECT_EQ(image.VideoFourCC(), c.code) << c.index;
        lastW = 0;
        ASSERT_TRUE(RunUntil([&] { return lastW != 0; }));
        EXPECT_EQ(lastW, c.w) << "the frame has the new size";
    }
    EXPECT_TRUE(image.VideoRunning());
}

// Whether the "Unknown compression" notice is on a picture: its white background at the
// top left, where the simulated scene is a dim gradient.
bool ShowsNotice(const Bitmap& frame) {
    const int bpp = BytesPerPixel(frame.Format());
    for (int y = 0; y < std::min(frame.Height(), 12); ++y) {
        for (int x = 0; x < std::min(frame.Width(), 60); ++x) {
            const std::uint8_t* p = frame.ScanLine(y) + x * bpp;
            if (std::all_of(p, p + bpp, [](std::uint8_t v) { return v >= 240; })) {
                return true;
            }
        }
    }
    return false;
}

// A resolution change while frames are being converted: every picture a handler gets
// has the size it is told and the window shows, and none is a sample of one format
// converted as another (the notice). A change lands at any point of a conversion, so
// each transition is taken several times.
TEST_F(VideoImageTest, AfterAResolutionChangeEveryPictureHasTheAnnouncedSize) {
    SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
    description.framesPerSecond = 120;
    sim_.AddDevice(description);
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    int wrongSize = 0;
    int notices = 0;
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int w, int h, const std::uint8_t*) {
        Bitmap frame;
        sender->TakeBitmap(frame);
        ++handled;
        wrongSize += frame.Width() != w || frame.Height() != h || w != sender->VideoWidth() ||
                     h != sender->VideoHeight();
        notices += ShowsNotice(frame);
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    // Indices into the list of sizes above.
    const struct {
        int from, to;
    } transitions[] = {
        {0, 1},  // same size, YUY2 to MJPG
        {1, 2},  // MJPG to RGB: samples of very different lengths
        {3, 4},  // I420 to a larger YUY2
        {5, 0},  // 1280 x 720 MJPG down to 640 x 480 YUY2
        {9, 3},  // 4K MJPG down to I420
        {2, 8},  // RGB up to 4K YUY2
    };
    const auto frames = [&](int count) {
        const int target = handled + count;
        return RunUntil([&] { return handled >= target; });
    };
    // The sanitizers slow a 4K conversion tenfold: there the last two, to and from 4K,
    // would take minutes, and the smaller sizes meet the same hand-overs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::size_t taken = 4;
#else
    const std::size_t taken = std::size(transitions);
#endif
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < taken; ++i) {
            const auto& t = transitions[i];
            image.SetResolutionByIndex(t.from);
            ASSERT_TRUE(frames(2));
            image.SetResolutionByIndex(t.to);
            ASSERT_TRUE(frames(2));
            EXPECT_EQ(wrongSize, 0) << t.from << " to " << t.to << ", round " << round;
            EXPECT_EQ(notices, 0) << t.from << " to " << t.to << ", round " << round;
            wrongSize = 0;
            notices = 0;
        }
    }
}

// The idle moment is taken when the GUI thread's loop is about to wait. A loop that
// waits from before a long stall of the camera (no timer runs to wake it) has an old
// idle moment: the gate drops the next sample, and must wake the loop so that the
// samples after it come through.
TEST_F(VideoImageTest, AfterALongStallFramesComeThroughAgain) {
    sim_.AddDevice(Described("Slow Camera", V4L2_PIX_FMT_YUYV, 64, 48, 4));
    TVideoImage image(framework_, clock_.Source());
    std::atomic<int> handled{0};
    QEventLoop loop;
    image.SetOnNewVideoFrame([&](TVideoImage*, int, int, const std::uint8_t*) {
        if (++handled >= 4) {
            loop.quit();
        }
    });
    // Two seconds pass on the clock while the loop waits between the second frame and
    // the third; nothing but the frames would wake it.
    std::thread stall([&] {
        testing::WaitFor([&] { return handled.load() >= 2; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock_.now += 2000;
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // the only timer: a way out
    loop.exec();
    stall.join();
    image.VideoStop();
    EXPECT_GE(handled.load(), 4);
}

// A lack of memory on the conversion thread (here for the pictures of a larger size)
// skips those frames; the program goes on, and so do the frames once there is memory.
TEST_F(VideoImageTest, AConversionWithoutMemoryIsSkipped) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
#else
    SimDeviceDescription description;
    description.card = "Yuv Camera";
    description.formats = {{V4L2_PIX_FMT_YUYV, {{160, 120}, {640, 480}}, std::nullopt}};
    description.framesPerSecond = 120;
    sim_.AddDevice(description);
    TVideoImage image(framework_, clock_.Source());
    int handled = 0;
    int lastWidth = 0;
    image.SetOnNewVideoFrame([&](TVideoImage* sender, int, int, const std::uint8_t*) {
        Bitmap frame;
        sender->TakeBitmap(frame);
        lastWidth = frame.Width();
        ++handled;
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    QStringList sizes;
    image.GetListOfSupportedVideoSizes(sizes);
    const int small = static_cast<int>(sizes.indexOf("160*120  (YUY2)"));
    const int large = static_cast<int>(sizes.indexOf("640*480  (YUY2)"));
    ASSERT_GE(small, 0);
    ASSERT_GE(large, 0);
    image.SetResolutionByIndex(small);
    ASSERT_TRUE(RunUntil([&] { return handled >= 2; }));

    // A 640 x 480 colour picture takes 921600 bytes, its YUY2 sample 614400: the samples
    // still arrive, their pictures find no memory.
    gAllocatingThread = std::this_thread::get_id();
    gFailAllocationsFrom = 900000;
    image.SetResolutionByIndex(large);
    const int before = handled;
    const int skipped = image.FramesSkipped();
    const bool skipping = RunUntil([&] { return image.FramesSkipped() >= skipped + 5; });
    const int handledMeanwhile = handled - before;
    gFailAllocationsFrom = std::numeric_limits<std::size_t>::max();
    EXPECT_TRUE(skipping);
    EXPECT_EQ(handledMeanwhile, 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= before + 2; }));
    EXPECT_EQ(lastWidth, 640);
#endif
}

// Written the same way on a colour and on a gray picture, made on the conversion thread
// for a handler or on the GUI thread by GetBitmap.
TEST_F(VideoImageTest, AnUnknownCompressionIsWrittenOnTheFrame) {
    sim_.AddDevice(Described("Odd Camera", V4L2_PIX_FMT_UYVY, 320, 240));
    for (const bool gray : {false, true}) {
        for (const bool handler : {false, true}) {
            SCOPED_TRACE(std::string(gray ? "gray" : "colour") +
                         (handler ? ", for a handler" : ", by GetBitmap"));
            TVideoImage image(framework_, clock_.Source());
            image.SetGray8Bit(gray);
            Bitmap frame;
            int handled = 0;
            if (handler) {
                image.SetOnNewVideoFrame([&](TVideoImage* sender, int, int, const std::uint8_t*) {
                    sender->GetBitmap(frame);
                    ++handled;
                });
            }
            ASSERT_EQ(image.VideoStart("#1"), 0);
            ASSERT_TRUE(
                RunUntil([&] { return handler ? handled >= 2 : image.FramesReceived() >= 2; }));
            QCoreApplication::processEvents();
            image.VideoStop();
            if (!handler) {
                image.GetBitmap(frame);
            }
            ASSERT_EQ(frame.Width(), 320);
            ASSERT_EQ(frame.Format(), gray ? PixelFormat::Gray8 : PixelFormat::Bgr24);
            const int bpp = BytesPerPixel(frame.Format());
            // Two lines of dark text on white at the top left; the rest keeps the previous
            // (still black) picture.
            const int lineHeight = QFontMetrics(QFont()).height();
            const auto counts = [&](int y0, int y1) {
                int white = 0;
                int dark = 0;
                for (int y = y0; y < y1; ++y) {
                    for (int x = 0; x < 320 * bpp; ++x) {
                        white += frame.ScanLine(y)[x] == 255;
                        dark += frame.ScanLine(y)[x] < 64;
                    }
                }
                return std::make_pair(white, dark);
            };
            const auto first = counts(0, lineHeight);
            const auto second = counts(lineHeight, 2 * lineHeight);
            EXPECT_GT(first.first, 0);
            EXPECT_GT(second.first, 0);
            EXPECT_GT(first.second, 0);
            const auto rest = counts(2 * lineHeight + 2, 240);
            EXPECT_EQ(rest.first, 0);
            // The second line is longer ("DataSize: 153600  FourCC: UYVY"), so it reaches
            // further.
            const auto rightmostWhite = [&](int y0, int y1) {
                int right = -1;
                for (int y = y0; y < y1; ++y) {
                    for (int x = 0; x < 320; ++x) {
                        if (frame.ScanLine(y)[x * bpp] == 255) {
                            right = std::max(right, x);
                        }
                    }
                }
                return right;
            };
            EXPECT_GT(rightmostWhite(lineHeight, 2 * lineHeight), rightmostWhite(0, lineHeight));
        }
    }
}

TEST_F(VideoImageTest, UnplugWhileStreamingEndsCleanly) {
    const std::string path = sim_.AddDevice(Described("Usb Camera", V4L2_PIX_FMT_MJPEG, 320, 240));
    {
        TVideoImage image(framework_, clock_.Source());
        int handled = 0;
        image.SetOnNewVideoFrame([&](TVideoImage* sender, int, int, const std::uint8_t*) {
            Bitmap frame;
            sender->GetBitmap(frame);
            ++handled;
        });
        ASSERT_EQ(image.VideoStart("Usb Camera"), 0);
        ASSERT_TRUE(RunUntil([&] { return handled >= 3; }));
        sim_.Unplug(path);
        ASSERT_TRUE(RunUntil([&] { return image.StreamEnded(); }));
        QCoreApplication::processEvents();
        image.VideoStop();
        EXPECT_EQ(image.VideoStart("Usb Camera"), 1) << "the device is gone";
    }
    EXPECT_EQ(sim_.OpenDescriptors(), 0);
    EXPECT_EQ(sim_.MappedBuffers(), 0);
}

TEST_F(VideoImageTest, DestroyingARunningFrontEndStopsTheStream) {
    const std::string path = sim_.AddDevice(Described("Yuv Camera", V4L2_PIX_FMT_YUYV, 64, 48));
    {
        TVideoImage image(framework_, clock_.Source());
        ASSERT_EQ(image.VideoStart("#1"), 0);
        ASSERT_TRUE(RunUntil([&] { return image.FramesReceived() >= 3; }));
    }
    EXPECT_FALSE(sim_.Streaming(path));
    EXPECT_EQ(sim_.OpenDescriptors(), 0);
    QCoreApplication::processEvents();  // posted events died with the object
}

TEST_F(VideoImageTest, CameraControlsAndTheirEventsReachTheGuiThread) {
    const std::string path = sim_.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    TVideoImage image(framework_, clock_.Source());
    std::vector<CameraControl> controls;
    EXPECT_EQ(image.GetCameraControls(controls), kNothingDone) << "no camera yet";
    int pagesShown = 0;
    image.SetOnShowPropertyDialog([&] { ++pagesShown; });
    image.ShowPropertyDialog();
    EXPECT_EQ(pagesShown, 0) << "no property pages without a camera";

    std::vector<ControlEvent> events;
    bool offThread = false;
    image.SetOnControlEvent([&](const ControlEvent& e) {
        offThread = offThread || QThread::currentThread() != QCoreApplication::instance()->thread();
        events.push_back(e);
    });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_EQ(image.GetCameraControls(controls), kOk);
    EXPECT_GT(controls.size(), 10u);
    std::string card;
    std::string bus;
    ASSERT_EQ(image.GetCameraIdentity(card, bus), kOk);
    EXPECT_EQ(card, "Simulated Camera");
    EXPECT_FALSE(bus.empty());
    image.ShowPropertyDialog();
    EXPECT_EQ(pagesShown, 1);

    // Another program changes a control: the streaming thread takes the event, the GUI
    // thread hears of it.
    const int other = sim_.Open(path, 0);
    std::int64_t applied = 0;
    ASSERT_EQ(SetControlValue(sim_, other, V4L2_CID_GAIN, 33, applied), kOk);
    ASSERT_TRUE(RunUntil([&] {
        return std::any_of(events.begin(), events.end(),
                           [](const ControlEvent& e) { return e.id == V4L2_CID_GAIN; });
    }));
    EXPECT_FALSE(offThread);
    CameraControl gain;
    ASSERT_EQ(image.GetCameraControl(V4L2_CID_GAIN, gain), kOk);
    EXPECT_EQ(gain.value, 33);
    ASSERT_EQ(image.SetCameraControl(V4L2_CID_GAIN, 1000, applied), kOk);
    EXPECT_EQ(applied, 100) << "clamped and read back";
    sim_.Close(other);
    image.VideoStop();
}

TEST_F(VideoImageTest, PropertySettings) {
    sim_.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    TVideoImage image(framework_, clock_.Source());
    int min = 5, max = 5, step = 5, def = 5, actual = 5;
    bool automatic = false;
    EXPECT_EQ(image.GetVideoPropertySettings(TVideoProperty::VP_Brightness, min, max, step, def,
                                             actual, automatic),
              kNothingDone);
    EXPECT_EQ(std::make_tuple(min, max, step, def, actual, automatic),
              std::make_tuple(-1, -1, 0, 0, 0, true));
    EXPECT_EQ(image.SetVideoPropertySettings(TVideoProperty::VP_Brightness, 3, false),
              kNothingDone);

    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_EQ(image.SetVideoPropertySettings(TVideoProperty::VP_Brightness, 10, false), kOk);
    ASSERT_EQ(image.GetVideoPropertySettings(TVideoProperty::VP_Brightness, min, max, step, def,
                                             actual, automatic),
              kOk);
    EXPECT_EQ(std::make_tuple(min, max, step, def, actual, automatic),
              std::make_tuple(-64, 64, 1, 0, 10, false));
    ASSERT_EQ(image.GetVideoPropertySettings(TVideoProperty::VP_WhiteBalance, min, max, step, def,
                                             actual, automatic),
              kOk);
    EXPECT_TRUE(automatic);
    // A failure restores the presets.
    EXPECT_LT(image.GetVideoPropertySettings(TVideoProperty::VP_ColorEnable, min, max, step, def,
                                             actual, automatic),
              0);
    EXPECT_EQ(std::make_tuple(min, max, step, def, actual, automatic),
              std::make_tuple(-1, -1, 0, 0, 0, true));
}

TEST_F(VideoImageTest, DisplayCanvasGetsEveryFrame) {
    sim_.AddDevice(Described("Rgb Camera", V4L2_PIX_FMT_BGR24, 80, 60));
    TVideoImage image(framework_, clock_.Source());
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    image.SetDisplayCanvas(&canvas);
    int handled = 0;
    image.SetOnNewVideoFrame([&](TVideoImage*, int, int, const std::uint8_t*) { ++handled; });
    ASSERT_EQ(image.VideoStart("#1"), 0);
    ASSERT_TRUE(RunUntil([&] { return handled >= 2; }));
    image.VideoStop();
    const Bitmap scene = SimulatedV4l2::RenderScene(80, 60, 0);
    const std::uint8_t* p = scene.ScanLine(0);
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(p[2], p[1], p[0]));
    EXPECT_EQ(canvas.pixel(90, 90), qRgb(255, 0, 0)) << "outside the frame";
}

TEST(Convert24ToGray, NearestGrayOfEachPixel) {
    const struct {
        std::uint8_t b, g, r, gray;
    } cases[] = {
        {0, 0, 0, 0},     {255, 255, 255, 255}, {0, 0, 255, 85}, {0, 255, 255, 170},
        {10, 20, 31, 20}, {1, 1, 0, 1},         {1, 0, 0, 0},
    };
    Bitmap colour(static_cast<int>(std::size(cases)), 1, PixelFormat::Bgr24);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::uint8_t* p = colour.ScanLine(0) + i * 3;
        p[0] = cases[i].b;
        p[1] = cases[i].g;
        p[2] = cases[i].r;
    }
    Bitmap gray;
    TVideoImage::Convert24ToGray(colour, gray);
    ASSERT_EQ(gray.Format(), PixelFormat::Gray8);
    ASSERT_EQ(gray.Width(), colour.Width());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(gray.ScanLine(0)[i], cases[i].gray) << i;
    }
    // An 8-bit picture is copied as it is.
    Bitmap copy;
    TVideoImage::Convert24ToGray(gray, copy);
    EXPECT_EQ(copy, gray);
}

TEST_F(VideoImageTest, PaddedRowsGiveTheSamePictureAsPackedOnes) {
    // A driver may pad every row; the picture must not skew or be refused.
    Bitmap pictures[2];
    for (int padded = 0; padded < 2; ++padded) {
        SimDeviceDescription d =
            Described(padded ? "Padded" : "Packed", V4L2_PIX_FMT_YUYV, 160, 120);
        d.rowPadding = padded ? 24 : 0;
        SimulatedV4l2 sim;
        sim.AddDevice(d);
        V4l2Framework framework({&sim});
        TVideoImage image(framework);
        int frames = 0;
        image.SetOnNewVideoFrame([&](TVideoImage* sender, int, int, const std::uint8_t*) {
            sender->GetBitmap(pictures[padded]);
            ++frames;
        });
        ASSERT_EQ(image.VideoStart("#1"), 0);
        ASSERT_TRUE(RunUntil([&] { return frames >= 2; }));
        image.VideoStop();
        ASSERT_EQ(pictures[padded].Width(), 160);
    }
    // The scene's top rows never show the moving square, so both streams agree there.
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(0, std::memcmp(pictures[0].ScanLine(y), pictures[1].ScanLine(y), 160 * 3)) << y;
    }
}

// A device whose stream still delivers samples while it is being stopped, as a real
// streaming thread may until it is joined.
class LateSamplesFramework final : public CaptureFramework {
  public:
    LateSamplesFramework(CaptureFramework& real, FakeClock& clock) : real_(real), clock_(clock) {}
    int EnumerateDevices(std::vector<DeviceEntry>& devices) override {
        return real_.EnumerateDevices(devices);
    }
    std::unique_ptr<CaptureDevice> Bind(const DeviceEntry& device, int& result) override {
        return std::make_unique<Device>(real_.Bind(device, result), clock_);
    }

  private:
    class Device final : public CaptureDevice {
      public:
        Device(std::unique_ptr<CaptureDevice> real, FakeClock& clock)
            : real_(std::move(real)), clock_(clock) {}
        int Capabilities(std::vector<FormatCapability>& f) override {
            return real_->Capabilities(f);
        }
        int GetFormat(StreamFormat& f) override { return real_->GetFormat(f); }
        int SetFormat(const FormatCapability& f) override { return real_->SetFormat(f); }
        int StartStreaming(SampleCallback callback) override {
            callback_ = callback;
            return real_->StartStreaming(std::move(callback));
        }
        void StopStreaming() override {
            real_->StopStreaming();
            // Two measurements' worth of samples, 33 ms apart, before the stop returns.
            const std::vector<std::uint8_t> sample(160 * 120 * 3);
            for (int i = 0; i < 2 * FrameRateMeter::kSamplesPerMeasurement; ++i) {
                clock_.now += 33;
                callback_(sample.data(), sample.size(), MonotonicNow());
            }
        }
        bool Streaming() const override { return real_->Streaming(); }
        bool StreamEnded() const override { return real_->StreamEnded(); }
        bool HasVideoProcAmp() override { return real_->HasVideoProcAmp(); }
        int GetPropertyRange(TVideoProperty p, PropertyRange& r) override {
            return real_->GetPropertyRange(p, r);
        }
        int GetProperty(TVideoProperty p, int& v, int& f) override {
            return real_->GetProperty(p, v, f);
        }
        int SetProperty(TVideoProperty p, int v, int f) override {
            return real_->SetProperty(p, v, f);
        }

      private:
        std::unique_ptr<CaptureDevice> real_;
        FakeClock& clock_;
        SampleCallback callback_;
    };

    CaptureFramework& real_;
    FakeClock& clock_;
};

TEST_F(VideoImageTest, AfterVideoStopTheRateStaysCleared) {
    sim_.AddDevice(Described("Rgb Camera", V4L2_PIX_FMT_BGR24, 160, 120));
    LateSamplesFramework late(framework_, clock_);
    TVideoImage image(late, clock_.Source());
    ASSERT_EQ(image.VideoStart("#1"), 0);
    image.VideoStop();
    EXPECT_EQ(image.FramesPerSecond(), 0.0) << "a sample counted during the stop";
}

}  // namespace
}  // namespace tl::capture
