/*
 * Runs the V4L2 capture code against SimulatedV4l2, which stands in for the driver and counts open
 * descriptors and mapped buffers. A test adds a device description, opens the path it gets back,
 * and then lists formats, streams or sets controls. Samples arrive on a separate thread and are
 * collected in a SampleLog, which the test polls with WaitFor. StopStreaming has to come before
 * the log is read without its lock or destroyed. Many tests end by checking that mappings and
 * descriptors are back to zero.
 */
#include "capture/v4l2_capture.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "capture/frame_conversion.h"
#include "capture/simulated_v4l2.h"
#include "capture/video_sample.h"
#include "capture_test_support.h"
#include "common/jpeg_codec.h"

namespace tl::capture {
namespace {

using testing::WaitFor;

// Codes the capture layer reports, which need not equal the driver's: V4L2_PIX_FMT_YUYV comes out
// as YUY2. Device descriptions take the V4L2 constants, and the expected results use these.
constexpr std::uint32_t kYuy2 = FourCC('Y', 'U', 'Y', '2');
constexpr std::uint32_t kMjpg = FourCC('M', 'J', 'P', 'G');
constexpr std::uint32_t kI420 = FourCC('I', '4', '2', '0');

// Describes a camera with one format at one fixed size, so the device needs no SetFormat before
// streaming. The std::nullopt means that no range of sizes is offered.
SimDeviceDescription SingleFormat(std::uint32_t pixelFormat, int w, int h, int fps = 60) {
    SimDeviceDescription description;
    description.card = "Test Camera";
    description.formats = {{pixelFormat, {{w, h}}, std::nullopt}};
    description.framesPerSecond = fps;
    return description;
}

// Collects what the streaming thread hands over.
struct SampleLog {
    std::mutex mutex;  // protects sizes, times, threads and last
    std::vector<std::size_t> sizes;
    std::vector<CaptureTime> times;
    std::set<std::thread::id> threads;
    std::vector<std::uint8_t> last;
    // Atomic so that WaitFor can poll it without the mutex.
    std::atomic<int> count{0};

    SampleCallback Callback() {
        // The callback keeps a pointer to this log, so the log must stay alive until streaming has
        // stopped.
        return [this](const std::uint8_t* data, std::size_t size, CaptureTime captured) {
            std::lock_guard lock(mutex);
            sizes.push_back(size);
            times.push_back(captured);
            threads.insert(std::this_thread::get_id());
            // The bytes are copied because the buffer behind data goes back to the driver and is
            // unmapped when the stream stops, while tests read the picture after that.
            last.assign(data, data + size);
            // Counted last, so a test that sees a count of n knows that n sizes and times are
            // stored and that the last picture is complete.
            ++count;
        };
    }
};

// Starts from kFail so that an opener which never writes its result fails the check. A failure is
// recorded without ending the test, and the returned pointer may then be null. The device works on
// sim by reference, so sim must be declared first and outlive it.
std::unique_ptr<CaptureDevice> Open(SimulatedV4l2& sim, const std::string& path) {
    int result = kFail;
    auto device = OpenV4l2Device(sim, path, result);
    EXPECT_EQ(result, kOk);
    return device;
}

TEST(V4l2Enumeration, ListsCaptureNodesByDeviceNumberAndSkipsMetadataNodes) {
    SimulatedV4l2 sim;
    SimDeviceDescription a = SingleFormat(V4L2_PIX_FMT_YUYV, 640, 480);
    a.card = "Camera A";
    SimDeviceDescription aMeta = a;
    aMeta.metadataNode = true;
    SimDeviceDescription b = a;
    b.card = "Camera B";
    SimDeviceDescription c = a;
    // The blanks around the name must come through the listing untouched.
    c.card = " Camera C ";
    SimDeviceDescription gone = a;
    gone.card = "Unplugged";
    // Added out of order: the listing follows the device numbers, 10 after 2.
    sim.AddDevice(c, 10);
    sim.AddDevice(a, 0);
    sim.AddDevice(aMeta, 1);
    sim.AddDevice(b, 2);
    // Unplugging right after adding leaves a number whose node can't be opened; the listing must
    // step over it and still reach 10.
    sim.Unplug(sim.AddDevice(gone, 3));

    V4l2Framework framework({&sim});
    std::vector<DeviceEntry> devices;
    ASSERT_EQ(framework.EnumerateDevices(devices), kOk);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Camera A", "/dev/video0"}, {"Camera B", "/dev/video2"}, {" Camera C ", "/dev/video10"}};
    ASSERT_EQ(devices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(devices[i].friendlyName, expected[i].first) << i;
        EXPECT_EQ(devices[i].path, expected[i].second) << i;
    }
    EXPECT_EQ(sim.OpenDescriptors(), 0) << "enumeration closes every node it opened";

    // Preset to success, so that the checks below prove each failed open overwrites it. Errors
    // come back as negated errno values.
    int result = kOk;
    EXPECT_EQ(OpenV4l2Device(sim, "/dev/video1", result), nullptr) << "metadata node";
    EXPECT_LT(result, 0);
    EXPECT_EQ(OpenV4l2Device(sim, "/dev/video3", result), nullptr) << "unplugged node";
    EXPECT_EQ(result, -ENOENT);
    EXPECT_EQ(sim.OpenDescriptors(), 0);
}

// The systems keep the order in which they were given to the framework. Sorting all devices by
// number would put Second, with number 0, ahead of First, with number 4.
TEST(V4l2Enumeration, SeveralSystemsAreListedOneAfterTheOther) {
    SimulatedV4l2 first;
    SimulatedV4l2 second;
    SimDeviceDescription description = SingleFormat(V4L2_PIX_FMT_YUYV, 640, 480);
    description.card = "First";
    first.AddDevice(description, 4);
    description.card = "Second";
    second.AddDevice(description, 0);
    V4l2Framework framework({&first, &second});
    std::vector<DeviceEntry> devices;
    framework.EnumerateDevices(devices);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].friendlyName, "First");
    EXPECT_EQ(devices[1].friendlyName, "Second");
    int result = kFail;
    // Bind has to find the system the entry came from. The descriptor counts show that it opened
    // the node on the second system and touched nothing on the first.
    auto bound = framework.Bind(devices[1], result);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(second.OpenDescriptors(), 1);
    EXPECT_EQ(first.OpenDescriptors(), 0);
}

TEST(V4l2Formats, FourCCMapping) {
    // The mapping can't be reversed, as MJPEG and JPEG both become MJPG. Listed names are four
    // characters long, so RGB keeps a trailing blank.
    const struct {
        std::uint32_t v4l2;
        std::uint32_t code;
        const char* listed;
    } cases[] = {
        {V4L2_PIX_FMT_YUYV, kYuy2, "YUY2"},
        {V4L2_PIX_FMT_MJPEG, kMjpg, "MJPG"},
        {V4L2_PIX_FMT_JPEG, kMjpg, "MJPG"},
        {V4L2_PIX_FMT_BGR24, kFourCCRgb, "RGB "},
        {V4L2_PIX_FMT_YUV420, kI420, "I420"},
        {V4L2_PIX_FMT_YVU420, FourCC('Y', 'V', '1', '2'), "YV12"},
        {V4L2_PIX_FMT_NV12, FourCC('N', 'V', '1', '2'), "NV12"},
        {V4L2_PIX_FMT_UYVY, FourCC('U', 'Y', 'V', 'Y'), "UYVY"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FourCCFromV4l2(c.v4l2), c.code) << c.listed;
        EXPECT_EQ(FourCCListText(FourCCFromV4l2(c.v4l2)), c.listed);
    }
}

TEST(V4l2Formats, SimulatedCameraOffersItsFormatsInDriverOrder) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    auto device = Open(sim, path);
    ASSERT_NE(device, nullptr);
    std::vector<FormatCapability> formats;
    ASSERT_EQ(device->Capabilities(formats), kOk);
    // The last column is the sample size in bytes: width * height * 2 for YUY2 (640 * 480 * 2 =
    // 614400), * 3 / 2 for I420 and * 3 for RGB. MJPG is listed with 3 bytes per pixel as well,
    // although real samples are smaller. SetFormatNeedsTheStreamStopped picks formats by their
    // position in this list.
    const std::vector<std::tuple<int, int, std::uint32_t, std::uint32_t>> expected = {
        {640, 480, kYuy2, 614400},      {1280, 720, kYuy2, 1843200},
        {3840, 2160, kYuy2, 16588800},  {640, 480, kMjpg, 921600},
        {1280, 720, kMjpg, 2764800},    {1920, 1080, kMjpg, 6220800},
        {2560, 1440, kMjpg, 11059200},  {3840, 2160, kMjpg, 24883200},
        {640, 480, kFourCCRgb, 921600}, {640, 480, kI420, 460800},
    };
    ASSERT_EQ(formats.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [w, h, code, size] = expected[i];
        EXPECT_EQ(formats[i].width, w) << i;
        EXPECT_EQ(formats[i].height, h) << i;
        EXPECT_EQ(formats[i].fourcc, code) << i;
        EXPECT_EQ(formats[i].sampleSize, size) << i;
    }
}

// A request for one capability that fails is skipped; only EINVAL ends a list. A
// driver without VIDIOC_ENUM_FRAMESIZES (ENOTTY) offers each format at the current
// format's size.
TEST(V4l2Formats, FailingCapabilityRequestsAreSkipped) {
    using Listed = std::vector<std::tuple<int, int, std::uint32_t>>;
    SimDeviceDescription noFrameSizes;
    noFrameSizes.enumFrameSizes = false;
    // Only 352 x 288 is expected although 640 x 480 is described too: without size enumeration the
    // current format, here the first size of the first format, is all there is to go by.
    noFrameSizes.formats = {{V4L2_PIX_FMT_YUYV, {{352, 288}, {640, 480}}, std::nullopt},
                            {V4L2_PIX_FMT_MJPEG, {{352, 288}}, std::nullopt}};
    SimDeviceDescription brokenSecondFormat = SimulatedV4l2::SimulatedCameraSpec();
    // Format 1 is Motion-JPEG, so its five sizes vanish while the RGB and I420 entries after it
    // remain.
    brokenSecondFormat.formats[1].enumError = EIO;
    SimDeviceDescription brokenFirstFormat = SimulatedV4l2::SimulatedCameraSpec();
    // The same ENOTTY that means "not supported" for frame sizes must not end the format list,
    // even at the very first index.
    brokenFirstFormat.formats[0].enumError = ENOTTY;
    const struct {
        const char* what;
        SimDeviceDescription description;
        Listed expected;
    } cases[] = {
        {"no ENUM_FRAMESIZES", noFrameSizes, Listed{{352, 288, kYuy2}, {352, 288, kMjpg}}},
        {"ENUM_FMT fails with EIO for the second format", brokenSecondFormat,
         Listed{{640, 480, kYuy2},
                {1280, 720, kYuy2},
                {3840, 2160, kYuy2},
                {640, 480, kFourCCRgb},
                {640, 480, kI420}}},
        {"ENUM_FMT fails with ENOTTY for the first format", brokenFirstFormat,
         Listed{{640, 480, kMjpg},
                {1280, 720, kMjpg},
                {1920, 1080, kMjpg},
                {2560, 1440, kMjpg},
                {3840, 2160, kMjpg},
                {640, 480, kFourCCRgb},
                {640, 480, kI420}}},
    };
    for (const auto& c : cases) {
        SimulatedV4l2 sim;
        auto device = Open(sim, sim.AddDevice(c.description));
        ASSERT_NE(device, nullptr);
        std::vector<FormatCapability> formats;
        EXPECT_EQ(device->Capabilities(formats), kOk) << c.what;
        Listed listed;
        for (const FormatCapability& f : formats) {
            listed.emplace_back(f.width, f.height, f.fourcc);
        }
        EXPECT_EQ(listed, c.expected) << c.what;

        // The camera starts and delivers pictures.
        V4l2Framework framework({&sim});
        int hr = kFail;
        TVideoSample graph(framework, hr);
        std::string selected;
        ASSERT_EQ(graph.StartVideo("", false, selected), kOk) << c.what;
        std::atomic<int> samples{0};
        graph.SetCallBack([&](const std::uint8_t*, int&, CaptureTime) { ++samples; });
        EXPECT_TRUE(WaitFor([&] { return samples.load() >= 1; })) << c.what;
        // The callback refers to samples, so the graph is stopped before that counter goes out of
        // scope.
        graph.StopVideo();
    }
}

TEST(V4l2Formats, CommonSizesWithinARange) {
    using Sizes = std::vector<std::pair<int, int>>;
    // A size fits when it lies within both limits and its distance from each minimum is a multiple
    // of the step. 640 x 360 passes the first case with 320 / 16 = 20 and 120 / 8 = 15; 424 x 240
    // fails, since 104 is no multiple of 16. The minimum is the origin of the grid, not zero.
    const struct {
        int minW, maxW, stepW, minH, maxH, stepH;
        Sizes expected;
    } cases[] = {
        // A grid of 16 x 8 pixels from 320 x 240: sizes off the grid are left out.
        {320, 1280, 16, 240, 720, 8,
         Sizes{{320, 240},
               {352, 288},
               {640, 360},
               {640, 480},
               {800, 448},
               {800, 600},
               {848, 480},
               {1024, 576},
               {1280, 720}}},
        // Continuous: every common size inside.
        {100, 700, 1, 100, 500, 1,
         Sizes{{160, 120},
               {176, 144},
               {320, 180},
               {320, 240},
               {352, 288},
               {424, 240},
               {640, 360},
               {640, 480}}},
        // A step of 0 from a careless driver counts as 1.
        {1920, 1920, 0, 1080, 1080, 0, Sizes{{1920, 1080}}},
        {10, 100, 1, 10, 100, 1, Sizes{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonSizesWithin(c.minW, c.maxW, c.stepW, c.minH, c.maxH, c.stepH), c.expected)
            << c.minW << ".." << c.maxW;
    }
}

TEST(V4l2Formats, StepwiseAndContinuousRangesBecomeCommonSizes) {
    SimulatedV4l2 sim;
    SimDeviceDescription description;
    // Neither format has a list of fixed sizes. The first range moves in steps of 160 and 120,
    // which admits 640 x 360 but not 352 x 288; the second is continuous, so the limits alone
    // decide.
    description.formats = {
        {V4L2_PIX_FMT_YUYV, {}, SimStepwiseSizes{320, 640, 160, 240, 480, 120, false}},
        {V4L2_PIX_FMT_MJPEG, {}, SimStepwiseSizes{1280, 1920, 1, 720, 1080, 1, true}},
    };
    auto device = Open(sim, sim.AddDevice(description));
    ASSERT_NE(device, nullptr);
    std::vector<FormatCapability> formats;
    ASSERT_EQ(device->Capabilities(formats), kOk);
    const std::vector<std::tuple<int, int, std::uint32_t>> expected = {
        {320, 240, kYuy2},  {640, 360, kYuy2},   {640, 480, kYuy2},  {1280, 720, kMjpg},
        {1280, 960, kMjpg}, {1280, 1024, kMjpg}, {1920, 1080, kMjpg}};
    ASSERT_EQ(formats.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::make_tuple(formats[i].width, formats[i].height, formats[i].fourcc),
                  expected[i])
            << i;
    }
    // A size from the range can be set and streams at that size.
    ASSERT_EQ(device->SetFormat(formats[1]), kOk);
    StreamFormat current;
    ASSERT_EQ(device->GetFormat(current), kOk);
    EXPECT_EQ(current.width, 640);
    EXPECT_EQ(current.height, 360);
    SampleLog log;
    ASSERT_EQ(device->StartStreaming(log.Callback()), kOk);
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 1; }));
    device->StopStreaming();
    // Read without the lock, which is fine once StopStreaming has ended the streaming thread. A
    // frame of the default size instead of 640 x 360 would show here.
    EXPECT_EQ(log.sizes.front(), 640u * 360u * 2u);
}

TEST(V4l2Streaming, SamplesArriveOnTheStreamingThreadAndBuffersAreReturned) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SingleFormat(V4L2_PIX_FMT_YUYV, 320, 240, 120));
    auto device = Open(sim, path);
    ASSERT_NE(device, nullptr);
    SampleLog log;
    ASSERT_EQ(device->StartStreaming(log.Callback()), kOk);
    EXPECT_TRUE(device->Streaming());
    // A second start is neither an error nor a restart: the running stream goes on with its first
    // callback.
    EXPECT_EQ(device->StartStreaming(log.Callback()), kNothingDone) << "already streaming";
    // More samples than the driver has buffers: each buffer went back to the driver.
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 20; }));
    EXPECT_TRUE(sim.Streaming(path));
    EXPECT_GT(sim.MappedBuffers(), 0);
    device->StopStreaming();
    EXPECT_FALSE(device->Streaming());
    // StreamEnded reports a stream that died by itself, so an ordinary stop must leave it false.
    EXPECT_FALSE(device->StreamEnded());
    EXPECT_FALSE(sim.Streaming(path));
    EXPECT_EQ(sim.MappedBuffers(), 0);

    std::lock_guard lock(log.mutex);
    for (std::size_t size : log.sizes) {
        EXPECT_EQ(size, 320u * 240u * 2u);
    }
    // A set with one entry means that all samples came from the same thread, and the next check
    // that it isn't the test's own.
    ASSERT_EQ(log.threads.size(), 1u);
    EXPECT_NE(*log.threads.begin(), std::this_thread::get_id());
    const int seen = log.count.load();
    // Destroying the device closes its descriptor. The count taken before must not grow, which
    // would mean a thread outlived the stop.
    device.reset();
    EXPECT_EQ(sim.OpenDescriptors(), 0);
    EXPECT_EQ(log.count.load(), seen) << "no sample after StopStreaming";
}

// The time between a sample's capture stamp and the one before, for the samples after
// `from`, each in milliseconds.
std::vector<double> IntervalsAfter(SampleLog& log, std::size_t from) {
    std::lock_guard lock(log.mutex);
    std::vector<double> intervals;
    // An interval needs a sample before it, so index 0 is never a starting point. With from = 10
    // the first interval is times[10] - times[9]. The stamps are in microseconds, hence the
    // division by 1000.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < log.times.size(); ++i) {
        intervals.push_back(static_cast<double>(log.times[i] - log.times[i - 1]) / 1000.0);
    }
    return intervals;
}

// Samples come stamped with their capture time on the monotonic clock, one frame period
// apart. In manual exposure an exposure longer than the period slows the camera down,
// as UVC cameras do in low light, while its format's frame interval stays; a shorter one
// brings the rate back.
TEST(V4l2Streaming, CaptureTimesFollowTheFrameRateAndALongExposureSlowsItDown) {
    SimulatedV4l2 sim;
    auto device = Open(sim, sim.AddDevice(SingleFormat(V4L2_PIX_FMT_YUYV, 160, 120, 30)));
    ASSERT_NE(device, nullptr);
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    ASSERT_EQ(device->NominalFrameRate(numerator, denominator), kOk);
    // The pair is a rate, 30 frames per 1 second, and not V4L2's frame interval of 1/30.
    EXPECT_EQ(std::make_pair(numerator, denominator), std::make_pair(30u, 1u));

    SampleLog log;
    const CaptureTime started = MonotonicNow();
    ASSERT_EQ(device->StartStreaming(log.Callback()), kOk);
    // Returns the number of samples present before the wait, which is also the index of the first
    // sample to arrive afterwards. It uses EXPECT_TRUE because the ASSERT macros can't be used in
    // a function that returns a value.
    const auto samplesAfter = [&](std::size_t more) {
        const std::size_t from = static_cast<std::size_t>(log.count.load());
        EXPECT_TRUE(WaitFor([&] { return log.count.load() >= static_cast<int>(from + more); }));
        return from;
    };
    const auto setControl = [&](std::uint32_t id, std::int64_t value) {
        std::int64_t applied = 0;
        ASSERT_EQ(device->SetControl(id, value, applied), kOk);
    };
    // Each interval is a whole number of periods (a sample can be missed on a busy
    // machine), never a fraction of one.
    const auto expectPeriod = [](const std::vector<double>& intervals, double period) {
        ASSERT_FALSE(intervals.empty());
        for (const double ms : intervals) {
            // At a period of 33.3 ms an interval of 100 ms counts as 3 periods and passes, while
            // 50 ms is 1.5 and fails. The lower bound of 0.97 is needed too: an interval near zero
            // would round to 0 periods and satisfy the second check.
            const double periods = ms / period;
            EXPECT_GE(periods, 0.97) << ms << " ms";
            EXPECT_NEAR(periods, std::round(periods), 0.03) << ms << " ms";
        }
    };
    samplesAfter(10);
    {
        // The stream is still running here, so the times must be read under the lock. The first
        // stamp may precede the start by up to 1000 microseconds.
        std::lock_guard lock(log.mutex);
        EXPECT_GE(log.times.front(), started - 1000);
        EXPECT_LE(log.times.back(), MonotonicNow());
    }
    expectPeriod(IntervalsAfter(log, 0), 1000.0 / 30);

    setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    // The control counts in units of 100 microseconds, so 666 is 66.6 ms, about twice the 33.3 ms
    // period.
    setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 666);
    // The first two samples after the change are skipped, because their intervals may still belong
    // to the old exposure. Waiting for 8 leaves at least 6 intervals to judge.
    expectPeriod(IntervalsAfter(log, samplesAfter(8) + 2), 66.6);
    EXPECT_EQ(device->NominalFrameRate(numerator, denominator), kOk);
    EXPECT_EQ(numerator, 30u) << "the format's interval stays";

    // 10 ms fits inside the frame period, so the frame rate sets the pace again.
    setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 100);
    expectPeriod(IntervalsAfter(log, samplesAfter(8) + 2), 1000.0 / 30);
    device->StopStreaming();
}

TEST(V4l2Streaming, SamplesCarryTheScene) {
    SimulatedV4l2 sim;
    // Uncompressed BGR24 rows as V4L2 delivers them: top row first.
    auto rgb = Open(sim, sim.AddDevice(SingleFormat(V4L2_PIX_FMT_BGR24, 64, 48)));
    SampleLog rgbLog;
    ASSERT_EQ(rgb->StartStreaming(rgbLog.Callback()), kOk);
    ASSERT_TRUE(WaitFor([&] { return rgbLog.count.load() >= 1; }));
    rgb->StopStreaming();
    // Rendered for time 0, while the streamed frame has a time of its own, so whole pictures can't
    // be compared, just rows that don't change.
    const Bitmap still = SimulatedV4l2::RenderScene(64, 48, 0);
    ASSERT_EQ(rgbLog.last.size(), 64u * 48u * 3u);
    for (int y : {0, 5, 47}) {
        // The square never reaches the first rows nor the table at the bottom.
        EXPECT_EQ(0, std::memcmp(rgbLog.last.data() + y * 64 * 3, still.ScanLine(y), 64 * 3))
            << "row " << y;
    }

    // Motion-JPEG samples are real JPEG pictures of the stream's size.
    auto mjpg = Open(sim, sim.AddDevice(SingleFormat(V4L2_PIX_FMT_MJPEG, 160, 120)));
    SampleLog jpegLog;
    ASSERT_EQ(mjpg->StartStreaming(jpegLog.Callback()), kOk);
    ASSERT_TRUE(WaitFor([&] { return jpegLog.count.load() >= 1; }));
    mjpg->StopStreaming();
    Bitmap decoded;
    JpegDecoder decoder;
    decoder.Decode(jpegLog.last.data(), jpegLog.last.size(), decoded);
    EXPECT_EQ(decoded.Width(), 160);
    EXPECT_EQ(decoded.Height(), 120);
    // The table along the bottom is gray 70 (give or take the compression).
    const std::uint8_t* p = decoded.ScanLine(115) + 80 * 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p[i], 70, 4);
    }
}

// Some drivers pad every row (bytesperline longer than the pixels need). The picture
// converted with the driver's row length is the one a driver without padding gives.
TEST(V4l2Streaming, PaddedRowsGiveTheSamePicture) {
    const struct {
        std::uint32_t pixelFormat;
        int padding;
        int firstPlaneBytesPerPixel;
    } cases[] = {
        {V4L2_PIX_FMT_YUYV, 64, 2},
        {V4L2_PIX_FMT_BGR24, 20, 3},
        {V4L2_PIX_FMT_YUV420, 32, 1},
    };
    constexpr int kW = 96;
    constexpr int kH = 64;
    for (const auto& c : cases) {
        // Streams one picture from a fresh device with the given padding and converts it,
        // returning the gray or the colour result. The device is gone when it returns; the copy in
        // the log is what gets converted.
        const auto picture = [&](int padding, bool gray8) {
            SimulatedV4l2 sim;
            SimDeviceDescription description = SingleFormat(c.pixelFormat, kW, kH);
            description.rowPadding = padding;
            auto device = Open(sim, sim.AddDevice(description));
            StreamFormat format;
            EXPECT_EQ(device->GetFormat(format), kOk);
            // The driver's row length covers the first plane: 96 * 2 + 64 = 256 for YUYV, but 96 *
            // 1 + 32 = 128 for planar YUV 4:2:0, whose chroma planes come separately.
            EXPECT_EQ(format.bytesPerLine, kW * c.firstPlaneBytesPerPixel + padding);
            SampleLog log;
            EXPECT_EQ(device->StartStreaming(log.Callback()), kOk);
            EXPECT_TRUE(WaitFor([&] { return log.count.load() >= 1; }));
            device->StopStreaming();
            Bitmap frame;
            Bitmap gray;
            FrameConverter converter;
            EXPECT_EQ(
                converter.Unpack(format.fourcc, format.width, format.height, format.bytesPerLine,
                                 log.last.data(), log.last.size(), gray8, frame, gray),
                UnpackResult::Converted)
                << FourCCText(format.fourcc) << " padding " << padding;
            return gray8 ? gray : frame;
        };
        for (const bool gray8 : {false, true}) {
            const Bitmap tight = picture(0, gray8);
            const Bitmap padded = picture(c.padding, gray8);
            ASSERT_EQ(padded.Width(), kW);
            ASSERT_EQ(padded.Height(), kH);
            // Just the pixels of a row are compared, with the pixel size of the converted picture,
            // which depends on gray8.
            const auto rowBytes = static_cast<std::size_t>(kW) * BytesPerPixel(tight.Format());
            // The rows the moving square never reaches (it may have moved between the
            // two streams' first frames).
            for (int y = 0; y < kH; ++y) {
                if (y >= 24 && y < 40) {
                    continue;
                }
                ASSERT_EQ(0, std::memcmp(padded.ScanLine(y), tight.ScanLine(y), rowBytes))
                    << FourCCText(c.pixelFormat == V4L2_PIX_FMT_BGR24
                                      ? kFourCCRgb
                                      : FourCCFromV4l2(c.pixelFormat))
                    << (gray8 ? " gray" : "") << " row " << y;
            }
        }
    }
}

TEST(SimulatedScene, TheSquareMovesInTheFirstTwoSecondsOfEverySix) {
    // Position depends on the time modulo 6000 ms and stands still from 2000 on. So 1000 and 13000
    // agree, as 13000 - 2 * 6000 = 1000, while 5999 is at rest and 6000 is back at the start.
    const struct {
        std::uint32_t a, b;
        bool same;
    } cases[] = {
        {0, 1000, false},                          // moving
        {500, 1900, false},                        // moving
        {2000, 5999, true},                        // resting
        {2500, 4000, true},                        // resting
        {0, 6000, true},                           // the cycle repeats
        {1000, 13000, true}, {5999, 6000, false},  // jumps back to the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            SimulatedV4l2::RenderScene(80, 60, c.a) == SimulatedV4l2::RenderScene(80, 60, c.b),
            c.same)
            << c.a << " vs " << c.b;
    }
}

TEST(V4l2Streaming, SetFormatNeedsTheStreamStopped) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    auto device = Open(sim, path);
    std::vector<FormatCapability> formats;
    device->Capabilities(formats);
    SampleLog log;
    ASSERT_EQ(device->StartStreaming(log.Callback()), kOk);
    // Refused by the running stream, before the simulated failure below is armed. Buffers are
    // mapped for the current format, so it can't change under them.
    EXPECT_EQ(device->SetFormat(formats[1]), -EBUSY);
    device->StopStreaming();

    // Another program holding the device answers EBUSY too; the format stays.
    sim.FailNextSetFormat(EBUSY);
    EXPECT_EQ(device->SetFormat(formats[1]), -EBUSY);
    StreamFormat current;
    device->GetFormat(current);
    EXPECT_EQ(current.width, 640);

    // The same open device goes through all four formats in turn. A size carried over from the
    // format before would show, for instance 1280 * 720 * 2 = 1843200 bytes where I420 needs
    // 460800.
    const struct {
        std::size_t index;
        int w, h;
        std::uint32_t code;
        std::size_t sampleSize;  // 0: compressed, any size
    } cases[] = {
        {1, 1280, 720, kYuy2, 1280u * 720u * 2u},
        {9, 640, 480, kI420, 640u * 480u * 3u / 2u},
        {8, 640, 480, kFourCCRgb, 640u * 480u * 3u},
        {5, 1920, 1080, kMjpg, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(device->SetFormat(formats[c.index]), kOk);
        ASSERT_EQ(device->GetFormat(current), kOk);
        EXPECT_EQ(current.width, c.w);
        EXPECT_EQ(current.height, c.h);
        EXPECT_EQ(current.fourcc, c.code);
        SampleLog sizeLog;
        ASSERT_EQ(device->StartStreaming(sizeLog.Callback()), kOk);
        ASSERT_TRUE(WaitFor([&] { return sizeLog.count.load() >= 2; }));
        device->StopStreaming();
        if (c.sampleSize != 0) {
            EXPECT_EQ(sizeLog.sizes.back(), c.sampleSize) << c.index;
        } else {
            // A compressed sample has no fixed size, so it is held against the size of an
            // uncompressed YUY2 frame and then recognised by its first two bytes.
            EXPECT_LT(sizeLog.sizes.back(), 1920u * 1080u * 2u);
            EXPECT_EQ(sizeLog.last[0], 0xFF);
            EXPECT_EQ(sizeLog.last[1], 0xD8) << "a JPEG start marker";
        }
    }
}

TEST(V4l2Streaming, TransferErrorsAreSkippedUntilTheyPersist) {
    SimulatedV4l2 sim;
    auto device = Open(sim, sim.AddDevice(SingleFormat(V4L2_PIX_FMT_YUYV, 64, 48, 120)));
    SampleLog log;
    ASSERT_EQ(device->StartStreaming(log.Callback()), kOk);
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 2; }));

    // A few failed dequeues lose frames, nothing more.
    sim.FailNextDequeues(EIO, 5);
    const int before = log.count.load();
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= before + 5; }));
    EXPECT_FALSE(device->StreamEnded());

    // A device that fails every dequeue ends the stream by itself.
    sim.FailNextDequeues(EIO, 1000000);
    ASSERT_TRUE(WaitFor([&] { return device->StreamEnded(); }));
    // Still needed after the stream has ended by itself; the mappings are checked only after this
    // call.
    device->StopStreaming();
    EXPECT_EQ(sim.MappedBuffers(), 0);
}

TEST(V4l2Streaming, UnplugWhileStreamingEndsTheThreadCleanly) {
    for (const std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
        SimulatedV4l2 sim;
        const std::string path = sim.AddDevice(SingleFormat(format, 320, 240, 120));
        auto device = Open(sim, path);
        SampleLog log;
        ASSERT_EQ(device->StartStreaming(log.Callback()), kOk);
        ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 3; }));
        sim.Unplug(path);
        // The streaming thread has to notice the loss without help from the test, which calls
        // StopStreaming only afterwards.
        ASSERT_TRUE(WaitFor([&] { return device->StreamEnded(); }));
        // Taken once the stream has ended, so any later sample, even one during the stop or the
        // destruction, breaks the comparison below.
        const int seen = log.count.load();
        device->StopStreaming();
        EXPECT_EQ(sim.MappedBuffers(), 0) << "the mappings are released after an unplug too";
        // Even for a device that has vanished the descriptor stays open until the object is
        // destroyed.
        device.reset();
        EXPECT_EQ(sim.OpenDescriptors(), 0);
        EXPECT_EQ(log.count.load(), seen);

        // The path must now fail to open, and a new enumeration must not list it.
        int result = kOk;
        EXPECT_EQ(OpenV4l2Device(sim, path, result), nullptr);
        V4l2Framework framework({&sim});
        std::vector<DeviceEntry> devices;
        framework.EnumerateDevices(devices);
        EXPECT_TRUE(devices.empty());
    }
}

TEST(V4l2Controls, AmplifierPropertiesMapOntoControls) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    auto device = Open(sim, path);
    ASSERT_TRUE(device->HasVideoProcAmp());
    const struct {
        TVideoProperty property;
        std::uint32_t control;
        int min, max, step, def;
        bool hasAuto;
    } cases[] = {
        {TVideoProperty::VP_Brightness, V4L2_CID_BRIGHTNESS, -64, 64, 1, 0, false},
        {TVideoProperty::VP_Contrast, V4L2_CID_CONTRAST, 0, 64, 1, 32, false},
        {TVideoProperty::VP_Hue, V4L2_CID_HUE, -40, 40, 1, 0, false},
        {TVideoProperty::VP_Saturation, V4L2_CID_SATURATION, 0, 128, 1, 64, false},
        {TVideoProperty::VP_Sharpness, V4L2_CID_SHARPNESS, 0, 6, 1, 3, false},
        {TVideoProperty::VP_Gamma, V4L2_CID_GAMMA, 72, 500, 1, 100, false},
        {TVideoProperty::VP_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600,
         true},
        {TVideoProperty::VP_BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1,
         false},
        {TVideoProperty::VP_Gain, V4L2_CID_GAIN, 0, 100, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.property));
        PropertyRange range;
        ASSERT_EQ(device->GetPropertyRange(c.property, range), kOk);
        EXPECT_EQ(range.min, c.min);
        EXPECT_EQ(range.max, c.max);
        EXPECT_EQ(range.step, c.step);
        EXPECT_EQ(range.defaultValue, c.def);
        EXPECT_EQ(range.hasAutoMode, c.hasAuto);

        // In every row the maximum differs from the default, so reading it back proves that the
        // write arrived. For white balance the manual flag also has to switch off the automatic
        // mode, or the flags below would not match.
        const int target = c.max;
        ASSERT_EQ(device->SetProperty(c.property, target, kPropertyFlagsManual), kOk);
        EXPECT_EQ(sim.ControlValue(path, c.control), target);
        int value = 0;
        int flags = 0;
        ASSERT_EQ(device->GetProperty(c.property, value, flags), kOk);
        EXPECT_EQ(value, target);
        EXPECT_EQ(flags, kPropertyFlagsManual);
        // A value past the maximum is refused with -ERANGE, not clamped to the limit.
        EXPECT_EQ(device->SetProperty(c.property, c.max + 1, kPropertyFlagsManual), -ERANGE);
    }
    // Colour enable has no V4L2 control.
    PropertyRange range;
    // An error here, unlike the kNothingDone of a device with no amplifier at all: this device has
    // one, but the property has no counterpart.
    EXPECT_LT(device->GetPropertyRange(TVideoProperty::VP_ColorEnable, range), 0);
}

TEST(V4l2Controls, AutomaticModesUseTheAutoControlWhereThereIsOne) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    auto device = Open(sim, path);
    int value = 0;
    int flags = 0;
    // White balance starts automatic on a UVC camera.
    ASSERT_EQ(device->GetProperty(TVideoProperty::VP_WhiteBalance, value, flags), kOk);
    EXPECT_EQ(flags, kPropertyFlagsAuto);
    // A manual value turns the automatic mode off first.
    ASSERT_EQ(device->SetProperty(TVideoProperty::VP_WhiteBalance, 5000, kPropertyFlagsManual),
              kOk);
    EXPECT_EQ(sim.ControlValue(path, V4L2_CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_EQ(sim.ControlValue(path, V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5000);
    // The value 0 lies outside 2800 to 6500 and is accepted because the automatic mode ignores it;
    // the temperature stays at 5000.
    ASSERT_EQ(device->SetProperty(TVideoProperty::VP_WhiteBalance, 0, kPropertyFlagsAuto), kOk);
    EXPECT_EQ(sim.ControlValue(path, V4L2_CID_AUTO_WHITE_BALANCE), 1);
    EXPECT_EQ(sim.ControlValue(path, V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5000);

    // Gain has no automatic control on this camera: nothing is done.
    ASSERT_EQ(device->SetProperty(TVideoProperty::VP_Gain, 40, kPropertyFlagsManual), kOk);
    // The request must not fall back to a manual write: the gain remains 40 and does not become
    // 10.
    EXPECT_EQ(device->SetProperty(TVideoProperty::VP_Gain, 10, kPropertyFlagsAuto), kNothingDone);
    EXPECT_EQ(sim.ControlValue(path, V4L2_CID_GAIN), 40);
}

TEST(V4l2Controls, ADeviceWithoutAmplifierDoesNothing) {
    SimulatedV4l2 sim;
    SimDeviceDescription description = SingleFormat(V4L2_PIX_FMT_YUYV, 64, 48);
    // Without controls, all three property calls answer kNothingDone, so a caller can tell a
    // camera that lacks them from one where a request failed.
    description.controls = false;
    auto device = Open(sim, sim.AddDevice(description));
    EXPECT_FALSE(device->HasVideoProcAmp());
    PropertyRange range;
    int value = 0;
    int flags = 0;
    EXPECT_EQ(device->GetPropertyRange(TVideoProperty::VP_Brightness, range), kNothingDone);
    EXPECT_EQ(device->GetProperty(TVideoProperty::VP_Brightness, value, flags), kNothingDone);
    EXPECT_EQ(device->SetProperty(TVideoProperty::VP_Brightness, 1, kPropertyFlagsManual),
              kNothingDone);
}

}  // namespace
}  // namespace tl::capture
