// The recording's time line: which picture goes where, so that picture k of a stream
// shows the moment t0 + k / R whatever rate the camera delivered at.
#include "camera/recording_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tl::camera {
namespace {

TEST(RecordingFrameRate, TableRateElseTheCamerasIntervalElseItsMeasuredRate) {
    const struct {
        int outputframerate;
        FrameRate nominal;
        double measured;
        FrameRate expected;
    } cases[] = {
        {6, {30, 1}, 29.7, {30, 1}},               // "30 fps"
        {4, {30, 1}, 30.0, {15, 1}},               // "15 fps" from a 30 fps camera
        {7, {30, 1}, 30.0, {60, 1}},               // "60 fps": faster than the camera
        {0, {30000, 1001}, 29.97, {30000, 1001}},  // "Same as input": the interval, exact
        {0, {5, 1}, 4.2, {5, 1}},                  // a slow camera's own interval
        {0, {0, 1}, 29.7, {29700, 1000}},          // no interval: measured, not rounded
        {0, {0, 0}, 0.0, {30, 1}},                 // not even measured yet
        {8, {25, 1}, 25.0, {25, 1}},               // past the list: "Same as input"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingFrameRate(c.outputframerate, c.nominal, c.measured), c.expected)
            << "index " << c.outputframerate << ", camera " << c.nominal.Text() << " / "
            << c.measured;
    }
}

// The positions a camera's pictures get: capture times every `cameraPeriodUs`,
// `jitterUs` early and late in turn.
std::vector<std::int64_t> Positions(FrameRate rate, double cameraPeriodUs, int pictures,
                                    int jitterUs = 0) {
    StreamClock clock(rate);
    std::vector<std::int64_t> positions;
    const MonotonicTime start = 5'000'000'000;  // the clock has run for a while
    for (int i = 0; i < pictures; ++i) {
        const int jitter = i % 2 == 0 ? jitterUs : -jitterUs;
        positions.push_back(
            clock.Take(start + std::llround(i * cameraPeriodUs) + (i == 0 ? 0 : jitter)));
    }
    return positions;
}

TEST(StreamClock, EachPlaceTakesOnePictureCapturedNearItsMoment) {
    using V = std::vector<std::int64_t>;
    // A camera at the stream's rate, stamped unevenly: one picture per place.
    EXPECT_EQ(Positions({30, 1}, 33'333.3, 6, 9'000), (V{0, 1, 2, 3, 4, 5}));
    // Slowed to 15 fps by a long exposure: every other period is left for the writer
    // to fill with the picture before.
    EXPECT_EQ(Positions({30, 1}, 66'666.7, 5), (V{0, 2, 4, 6, 8}));
    // Twice as fast as the stream: every other picture is not wanted.
    EXPECT_EQ(Positions({15, 1}, 33'333.3, 7, 3'000), (V{0, -1, 1, -1, 2, -1, 3}));
    // A picture older than the first is not wanted either.
    StreamClock clock({30, 1});
    EXPECT_EQ(clock.Take(1'000'000), 0);
    EXPECT_EQ(clock.Take(900'000), -1);
    EXPECT_EQ(clock.Take(1'033'333), 1);
}

// A camera a little slower than its nominal 30 fps: 10 minutes of it fill 10 minutes of
// the stream, not the 9:54 its picture count would give. Every picture is shown within
// a period of when it was captured, and the uneven stamps cost no picture.
TEST(StreamClock, ACameraThatDriftsKeepsTheRecordingsTime) {
    const double period = 1e6 / 29.7;
    const int jitterUs = 3'000;
    const int pictures = static_cast<int>(600 * 29.7);
    const std::vector<std::int64_t> positions = Positions({30, 1}, period, pictures, jitterUs);
    std::int64_t last = -1;
    for (int i = 0; i < pictures; ++i) {
        const std::int64_t p = positions[static_cast<std::size_t>(i)];
        ASSERT_GT(p, last) << "picture " << i << " has a place";
        const double moment = i * period / 1e6;
        const double lateness = moment - static_cast<double>(p) / 30.0;
        ASSERT_GT(lateness, -0.4 / 30 - jitterUs / 1e6) << i;
        ASSERT_LT(lateness, 0.85 / 30 + jitterUs / 1e6) << i;
        last = p;
    }
    const double end = (pictures - 1) * period / 1e6;
    EXPECT_NEAR(static_cast<double>(last) / 30.0, end, 1.0 / 30);
}

TEST(StreamClock, TheStreamEndsAtTheRecordingsEnd) {
    StreamClock clock({25, 1});
    EXPECT_EQ(clock.PicturesUntil(123), 0) << "no picture yet";
    ASSERT_EQ(clock.Take(10'000'000), 0);
    ASSERT_EQ(clock.Take(10'040'000), 1);
    // Stopped 2 s after the first picture: 50 periods, the last picture standing in
    // for the ones the camera did not deliver.
    EXPECT_EQ(clock.PicturesUntil(12'000'000), 50);
    // Never fewer than the pictures handed out.
    EXPECT_EQ(clock.PicturesUntil(10'000'000), 2);
    // Started at the press: the picture still on its way then opens the stream, older
    // ones are not wanted, a picture that comes later takes its own place (the writer
    // fills the places between with the one before), and the stream lasts from the press
    // to the stop.
    StreamClock pressed({30, 1});
    pressed.StartAt(20'000'000);
    EXPECT_EQ(pressed.Take(19'950'000), 0);
    EXPECT_EQ(pressed.Take(19'960'000), -1);
    EXPECT_EQ(pressed.Take(20'100'000), 3);
    EXPECT_EQ(pressed.Take(20'133'333), 4);
    EXPECT_EQ(pressed.PicturesUntil(30'000'000), 300);
    // Without an early picture the first one after the press takes its own place.
    StreamClock late({30, 1});
    late.StartAt(20'000'000);
    EXPECT_EQ(late.Take(20'100'000), 3);
    // A rate with a fraction: 30000/1001 fps for 10 s is 299.7 periods.
    StreamClock ntsc({30000, 1001});
    ASSERT_EQ(ntsc.Take(0), 0);
    EXPECT_EQ(ntsc.PicturesUntil(10'000'000), 300);
    EXPECT_EQ(ntsc.Take(10'010'000), 300);
}

}  // namespace
}  // namespace tl::camera
