// The camera's own controls through the real V4L2 code, with the simulated driver
// behind the system-call seam: enumeration, get and set, the errors a driver answers,
// control events while streaming, and the controls' effect on the picture.
#include "capture/v4l2_controls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "capture/frame_conversion.h"
#include "capture/simulated_controls.h"
#include "capture/simulated_v4l2.h"
#include "capture/v4l2_capture.h"
#include "capture_test_support.h"

namespace tl::capture {
namespace {

using testing::WaitFor;

// The result starts as kFail, so an OpenV4l2Device that never writes it cannot pass for a success.
// A failed open is only recorded here and the pointer is returned as it came, so the caller goes
// on with it. The tests declare the simulator before the device, which makes the device go first
// when both leave scope.
std::unique_ptr<CaptureDevice> Open(SimulatedV4l2& sim, const std::string& path) {
    int result = kFail;
    auto device = OpenV4l2Device(sim, path, result);
    EXPECT_EQ(result, kOk);
    return device;
}

// Returns a pointer into the caller's vector, so it is good only as long as that vector lives and
// is not changed. A missing key gives nullptr, and with duplicate keys the first one wins.
const CameraControl* ByKey(const std::vector<CameraControl>& controls, const std::string& key) {
    for (const CameraControl& c : controls) {
        if (c.key == key) {
            return &c;
        }
    }
    return nullptr;
}

// A missing key gives 0, which the callers treat as "no such control".
std::uint32_t IdOf(const std::vector<CameraControl>& controls, const std::string& key) {
    const CameraControl* c = ByKey(controls, key);
    return c == nullptr ? 0 : c->id;
}

// The index is kept in front of the label so that a hole shows up in the comparison: entries 1 and
// 3 give "1:..." and "3:...", not two labels that look adjacent.
std::vector<std::string> MenuLabels(const CameraControl& c) {
    std::vector<std::string> labels;
    for (const ControlMenuEntry& e : c.menu) {
        labels.push_back(std::to_string(e.index) + ":" + e.label);
    }
    return labels;
}

// The cases pin down the rule: letters become lower case, digits stay, and a run of other
// characters becomes one underscore, with none at either end. So the ", " in "White Balance,
// Automatic" gives a single underscore, the " (" in "Pan/Tilt (Reset)" likewise, and the closing
// bracket gives nothing.
TEST(ControlKeyName, FollowsTheNamesUsersKnowFromTheCommandLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"Brightness", "brightness"},
        {"White Balance, Automatic", "white_balance_automatic"},
        {"Exposure Time, Absolute", "exposure_time_absolute"},
        {"Focus, Automatic Continuous", "focus_automatic_continuous"},
        {"Power Line Frequency", "power_line_frequency"},
        {"  LED1 Mode ", "led1_mode"},
        {"Pan/Tilt (Reset)", "pan_tilt_reset"},
        {"", ""},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(ControlKeyName(name), key) << name;
    }
}

// What the simulated camera offers, as a user of the dialog sees it.
struct ExpectedControl {
    const char* key;
    ControlType type;
    // The value is compared only for controls whose HoldsValue() is true, so for headings and
    // other controls without a value it is just a filler.
    std::int64_t min, max, step, def, value;
    // Follows from the defaults of the automatic modes in the same list: with white balance,
    // exposure and focus on automatic, the manual controls they govern start out inactive.
    bool inactive;
    bool readOnly;
};

// The order counts, because the enumeration test compares entry i with control i. A control added
// to the simulated camera needs its row here at the same position.
const ExpectedControl kExpected[] = {
    {"user_controls", ControlType::Class, 0, 0, 0, 0, 0, false, true},
    {"brightness", ControlType::Integer, -64, 64, 1, 0, 0, false, false},
    {"contrast", ControlType::Integer, 0, 64, 1, 32, 32, false, false},
    {"saturation", ControlType::Integer, 0, 128, 1, 64, 64, false, false},
    {"hue", ControlType::Integer, -40, 40, 1, 0, 0, false, false},
    {"white_balance_automatic", ControlType::Boolean, 0, 1, 1, 1, 1, false, false},
    {"gamma", ControlType::Integer, 72, 500, 1, 100, 100, false, false},
    {"gain", ControlType::Integer, 0, 100, 1, 0, 0, false, false},
    {"power_line_frequency", ControlType::Menu, 0, 2, 1, 1, 1, false, false},
    {"white_balance_temperature", ControlType::Integer, 2800, 6500, 10, 4600, 4600, true, false},
    {"sharpness", ControlType::Integer, 0, 6, 1, 3, 3, false, false},
    {"backlight_compensation", ControlType::Integer, 0, 2, 1, 1, 1, false, false},
    {"camera_controls", ControlType::Class, 0, 0, 0, 0, 0, false, true},
    {"auto_exposure", ControlType::Menu, 0, 3, 1, 3, 3, false, false},
    {"exposure_time_absolute", ControlType::Integer, 3, 2047, 1, 250, 250, true, false},
    {"focus_absolute", ControlType::Integer, 0, 250, 5, 0, 0, true, false},
    {"focus_automatic_continuous", ControlType::Boolean, 0, 1, 1, 1, 1, false, false},
    {"zoom_continuous", ControlType::Integer, -7, 7, 1, 0, 0, false, false},
    {"auto_focus_start", ControlType::Button, 0, 0, 0, 0, 0, true, false},
    {"auto_focus_status", ControlType::Bitmask, 0, 7, 0, 0, 0, false, true},
    {"pan_speed", ControlType::Integer, -16, 16, 1, 0, 0, false, false},
};

// Old drivers answer only VIDIOC_QUERYCTRL and VIDIOC_[GS]_CTRL: the same list comes out.
class ControlEnumeration : public ::testing::TestWithParam<bool> {};

// Runs once per query style against the same table, so a difference between the two ways of asking
// the driver shows as a failure in just one of the runs.
TEST_P(ControlEnumeration, ListsEveryControlWithItsRangeFlagsAndMenu) {
    SimulatedV4l2 sim;
    SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
    description.extendedControls = GetParam();
    auto device = Open(sim, sim.AddDevice(description));
    std::vector<CameraControl> controls;
    ASSERT_EQ(device->Controls(controls), kOk);
    // This has to be an ASSERT: the loop below uses the index of the returned list to read
    // kExpected, and a longer list would run past its end.
    ASSERT_EQ(controls.size(), std::size(kExpected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ExpectedControl& e = kExpected[i];
        const CameraControl& c = controls[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(c.key, e.key);
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(std::make_tuple(c.minimum, c.maximum, c.step, c.defaultValue),
                  std::make_tuple(e.min, e.max, e.step, e.def));
        // Headings and buttons have nothing to read, so valueKnown and value mean something only
        // behind this check.
        if (c.HoldsValue()) {
            EXPECT_TRUE(c.valueKnown);
            EXPECT_EQ(c.value, e.value);
        }
        EXPECT_EQ(c.Inactive(), e.inactive);
        EXPECT_EQ(c.ReadOnly(), e.readOnly);
    }
    // The class headings tell which group a control is in.
    EXPECT_EQ(ByKey(controls, "brightness")->ControlClass(), V4L2_CTRL_CLASS_USER);
    EXPECT_EQ(ByKey(controls, "auto_exposure")->ControlClass(), V4L2_CTRL_CLASS_CAMERA);
    // A menu with holes shows only the entries the driver has.
    EXPECT_EQ(MenuLabels(*ByKey(controls, "auto_exposure")),
              (std::vector<std::string>{"1:Manual Mode", "3:Aperture Priority Mode"}));
    EXPECT_EQ(MenuLabels(*ByKey(controls, "power_line_frequency")),
              (std::vector<std::string>{"0:Disabled", "1:50 Hz", "2:60 Hz"}));
    // The table has no column for the volatile flag, so it is checked by itself on the one status
    // control.
    EXPECT_TRUE(ByKey(controls, "auto_focus_status")->Volatile());
}

// Bool() gives false and true: the first makes the driver answer only the old requests, the second
// the extended ones.
INSTANTIATE_TEST_SUITE_P(ExtendedAndOldQueries, ControlEnumeration, ::testing::Bool());

TEST(ControlEnumeration, ADeviceWithoutControlsListsNone) {
    SimulatedV4l2 sim;
    SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
    description.controls = false;
    auto device = Open(sim, sim.AddDevice(description));
    std::vector<CameraControl> controls;
    // A camera without controls gets a result of its own, so a caller can tell it from a list that
    // was read with kOk.
    EXPECT_EQ(device->Controls(controls), kNothingDone);
    EXPECT_TRUE(controls.empty());
}

// Each case: what is set first (in order), then one set and what it must give.
struct SetCase {
    const char* what;
    // Each of these sets must succeed and read back exactly as given, so use only values inside
    // the range and on the step.
    std::vector<std::pair<const char*, std::int64_t>> before;
    const char* key;
    std::int64_t value;
    int result;
    std::int64_t applied;  // read back (when the set succeeds)
};

TEST(ControlSet, ValuesAreReadBackAsTheDriverTookThem) {
    // The white balance range starts at 2800 with step 10. 4604 lies 180.4 steps above the start
    // and goes down to 4600, while 4606 lies 180.6 steps above and goes up to 4610; together they
    // show rounding to the nearest step, not cutting off. For auto_exposure, 2 is inside 0 to 3
    // but has no entry, hence EINVAL, while 7 is outside the range, hence ERANGE.
    const SetCase cases[] = {
        {"a plain value", {}, "brightness", 40, kOk, 40},
        {"clamped into the range", {}, "brightness", 1000, kOk, 64},
        {"rounded to the step",
         {{"white_balance_automatic", 0}},
         "white_balance_temperature",
         4604,
         kOk,
         4600},
        {"rounded up to the step",
         {{"white_balance_automatic", 0}},
         "white_balance_temperature",
         4606,
         kOk,
         4610},
        // As uvcvideo since 6.3: an automatic partner that is on refuses the value.
        {"refused while inactive", {}, "exposure_time_absolute", 500, -EACCES, 0},
        {"refused while inactive: the focus",
         {{"focus_automatic_continuous", 1}},
         "focus_absolute",
         100,
         -EACCES,
         0},
        {"taken once manual", {{"auto_exposure", 1}}, "exposure_time_absolute", 500, kOk, 500},
        {"a menu entry", {}, "power_line_frequency", 2, kOk, 2},
        {"a hole in the menu", {}, "auto_exposure", 2, -EINVAL, 0},
        {"outside the menu", {}, "auto_exposure", 7, -ERANGE, 0},
        {"a read-only control", {}, "auto_focus_status", 1, -EACCES, 0},
        {"the focus button focuses once",
         {{"focus_automatic_continuous", 0}},
         "auto_focus_start",
         1,
         kOk,
         0},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case keeps the sets of one case from changing the modes or
        // values the next one starts from.
        SimulatedV4l2 sim;
        const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
        auto device = Open(sim, path);
        std::vector<CameraControl> controls;
        ASSERT_EQ(device->Controls(controls), kOk);
        // These sets run in the order written, which matters because a mode must be manual before
        // the value it governs is taken.
        for (const auto& [key, value] : c.before) {
            std::int64_t applied = -1;
            ASSERT_EQ(device->SetControl(IdOf(controls, key), value, applied), kOk);
            ASSERT_EQ(applied, value);
        }
        // No case expects this number, so a successful set that forgets to write the value it read
        // back fails the comparison.
        std::int64_t applied = -12345;
        const std::uint32_t id = IdOf(controls, c.key);
        // Without this check a misspelt key would send id 0 to the driver, and a case that expects
        // an error might pass for the wrong reason.
        ASSERT_NE(id, 0u);
        // Read from the simulator itself, not through the device, so the check of a refused set
        // does not depend on the code under test.
        const int before = sim.ControlValue(path, id);
        EXPECT_EQ(device->SetControl(id, c.value, applied), c.result);
        if (c.result == kOk) {
            EXPECT_EQ(applied, c.applied);
            // Building a std::string compares the text; two const char pointers would compare
            // addresses. The button is left out because pressing it stores no value that could be
            // looked up afterwards.
            if (c.key != std::string("auto_focus_start")) {
                EXPECT_EQ(sim.ControlValue(path, id), c.applied);
            }
        } else {
            EXPECT_EQ(sim.ControlValue(path, id), before) << "a refused value changes nothing";
        }
    }
}

// Shows the effect of the button on another control, which the table above does not look at.
// Continuous focus has to go off first, since both the button and the focus position are inactive
// while it is on.
TEST(ControlSet, TheFocusButtonMovesTheFocusAndTheQueryShowsIt) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    auto device = Open(sim, path);
    std::int64_t applied = 0;
    ASSERT_EQ(device->SetControl(V4L2_CID_FOCUS_AUTO, 0, applied), kOk);
    CameraControl focus;
    // A fresh query is needed because the flags changed with the set just before: the same control
    // is inactive in the list taken at the start.
    ASSERT_EQ(device->QueryControl(V4L2_CID_FOCUS_ABSOLUTE, focus), kOk);
    EXPECT_FALSE(focus.Inactive());
    EXPECT_EQ(focus.value, 0);
    // The value sent with a button does not matter: 0 is sent here and 1 in the table above, and
    // both press it.
    ASSERT_EQ(device->SetControl(V4L2_CID_AUTO_FOCUS_START, 0, applied), kOk);
    ASSERT_EQ(device->QueryControl(V4L2_CID_FOCUS_ABSOLUTE, focus), kOk);
    // The focus stood at 0 before, so a positive value proves the movement. The exact position is
    // the simulator's choice and is not fixed here.
    EXPECT_GT(focus.value, 0);
}

// A 64-bit control is read and set whole: its value does not fit in 32 bits.
TEST(ControlSet, A64BitControlIsReadAndSetWhole) {
    SimulatedV4l2 sim;
    SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
    // Adds one more control to the usual camera. It is off by default, which is why kExpected has
    // no row for it.
    description.wideControl = true;
    const std::string path = sim.AddDevice(description);
    auto device = Open(sim, path);
    std::vector<CameraControl> controls;
    ASSERT_EQ(device->Controls(controls), kOk);
    const CameraControl* wide = ByKey(controls, "exposure_time_nanoseconds");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->type, ControlType::Integer64);
    EXPECT_EQ(wide->maximum, SimulatedControls::kWideMaximum);
    EXPECT_TRUE(wide->valueKnown);
    EXPECT_EQ(wide->value, SimulatedControls::kWideDefault);
    std::int64_t applied = 0;
    // Both 32-bit halves are non-zero: the number is 69 times 2^32 plus 3647256583. Losing either
    // half on the way in or out would therefore change the result.
    const std::int64_t value = 300'000'000'007;
    ASSERT_EQ(device->SetControl(wide->id, value, applied), kOk);
    EXPECT_EQ(applied, value);
    // The value read back could be wrong in the same way as the value sent, so the driver's own
    // copy is checked as well.
    EXPECT_EQ(sim.WideControlValue(path), value);
}

// A driver may answer any control request with an error; none of them may stop the rest.
TEST(ControlErrors, EachFailureIsReturnedAndTheOtherControlsStillWork) {
    // Each row makes one request fail for one control with the given errno. In the last row,
    // request and id 0 stand for all control requests, so neither the list nor a set gets through.
    const struct {
        const char* what;
        unsigned long request;
        std::uint32_t id;
        int err;
        bool enumerates;  // the list still comes
        bool valueKnown;  // brightness's value is read
        // The error comes back as a negative errno, as the driver gave it. Where only reading
        // fails, the set still counts as done and gives kOk.
        int setResult;    // setting brightness
    } cases[] = {
        {"grabbed while streaming", VIDIOC_S_EXT_CTRLS, V4L2_CID_BRIGHTNESS, EBUSY, true, true,
         -EBUSY},
        {"read-only for now", VIDIOC_S_EXT_CTRLS, V4L2_CID_BRIGHTNESS, EACCES, true, true, -EACCES},
        {"refused", VIDIOC_S_EXT_CTRLS, V4L2_CID_BRIGHTNESS, EINVAL, true, true, -EINVAL},
        {"value not readable", VIDIOC_G_EXT_CTRLS, V4L2_CID_BRIGHTNESS, EINVAL, true, false, kOk},
        {"one control not describable", VIDIOC_QUERY_EXT_CTRL, V4L2_CID_GAMMA, EIO, true, true,
         kOk},
        {"no control requests at all", 0, 0, ENOTTY, false, false, -ENOTTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedV4l2 sim;
        const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
        auto device = Open(sim, path);
        // The fault is put in place after the open, so it meets only the control calls below and
        // not the opening of the device.
        sim.FailControl(path, c.request, c.id, c.err);
        std::vector<CameraControl> controls;
        const int listed = device->Controls(controls);
        EXPECT_EQ(listed == kOk, c.enumerates) << listed;
        // This points into the list, or is nullptr when the list came back empty, so it is used
        // only in the branch where a list is expected.
        const CameraControl* brightness = ByKey(controls, "brightness");
        if (c.enumerates) {
            ASSERT_NE(brightness, nullptr);
            EXPECT_EQ(brightness->valueKnown, c.valueKnown);
            // Contrast stands for the controls without a fault: one that cannot be read or
            // described must not cut the list short.
            EXPECT_NE(ByKey(controls, "contrast"), nullptr);
        } else {
            EXPECT_EQ(listed, -ENOTTY);
        }
        std::int64_t applied = 0;
        // Uses the constant id and not one from the list, because in the last row there is no list
        // to take it from.
        EXPECT_EQ(device->SetControl(V4L2_CID_BRIGHTNESS, 10, applied), c.setResult);
        // Another control is untouched by a fault of brightness.
        if (c.id == V4L2_CID_BRIGHTNESS) {
            // 20 lies inside contrast's range of 0 to 64 with step 1, so it must come back
            // unchanged.
            EXPECT_EQ(device->SetControl(V4L2_CID_CONTRAST, 20, applied), kOk);
            EXPECT_EQ(applied, 20);
        }
    }
}

// Events the streaming thread takes while frames flow.
struct EventLog {
    std::mutex mutex;  // protects events
    std::vector<ControlEvent> events;

    // The returned function keeps a pointer to this log, so the log must stay where it is for as
    // long as the device can still call it. It runs on the streaming thread while the test reads,
    // hence the lock.
    std::function<void(const ControlEvent&)> Callback() {
        return [this](const ControlEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        };
    }
    // The two flags are demands, not exact matches: true asks for an event with that kind of
    // change, false means it does not matter. Has(id, true, false) also accepts an event in which
    // the flags changed too.
    bool Has(std::uint32_t id, bool value, bool flags) {
        std::lock_guard lock(mutex);
        return std::any_of(events.begin(), events.end(), [&](const ControlEvent& e) {
            return e.id == id && (!value || e.valueChanged) && (!flags || e.flagsChanged);
        });
    }
    // Hands out a copy so that a test can walk through the events without holding the lock while
    // the streaming thread adds more.
    std::vector<ControlEvent> Copy() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Events are taken by the streaming thread, so the test has to stream although it ignores the
// frames. The changes are made through a second descriptor, because a descriptor is not told of
// the changes it made itself.
TEST(ControlEvents, ChangesByAnotherProgramReachTheStreamingDevice) {
    SimulatedV4l2 sim;
    const std::string path = sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec());
    auto device = Open(sim, path);
    EventLog log;
    device->SetControlEventCallback(log.Callback());
    ASSERT_EQ(device->StartStreaming([](const std::uint8_t*, std::size_t, CaptureTime) {}), kOk);

    // Another program on its own descriptor.
    const int other = sim.Open(path, O_RDWR);
    ASSERT_GE(other, 0);
    std::int64_t applied = 0;
    ASSERT_EQ(SetControlValue(sim, other, V4L2_CID_BRIGHTNESS, 30, applied), kOk);
    // The event arrives on another thread some time after the set returns, so the test waits for
    // it and does not look just once.
    ASSERT_TRUE(WaitFor([&] { return log.Has(V4L2_CID_BRIGHTNESS, true, false); }));
    {
        const auto events = log.Copy();
        // The search cannot come back empty-handed: the wait above has seen a brightness event,
        // and nothing removes events from the log.
        const auto it = std::find_if(events.begin(), events.end(), [](const ControlEvent& e) {
            return e.id == V4L2_CID_BRIGHTNESS;
        });
        EXPECT_EQ(it->value, 30);
        // The event carries the range along with the value, so a listener can update a slider
        // without another query.
        EXPECT_EQ(std::make_tuple(it->minimum, it->maximum), std::make_tuple(-64, 64));
    }
    // Turning exposure manual makes the exposure time active: a flags change.
    ASSERT_EQ(SetControlValue(sim, other, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, applied),
              kOk);
    ASSERT_TRUE(WaitFor([&] { return log.Has(V4L2_CID_EXPOSURE_ABSOLUTE, false, true); }));
    EXPECT_TRUE(log.Has(V4L2_CID_EXPOSURE_AUTO, true, false));
    const auto events = log.Copy();
    // Takes the first event for the exposure time. Nothing touched that control before the switch
    // to manual, so it is the one that reports the flag change.
    const auto exposure = std::find_if(events.begin(), events.end(), [](const ControlEvent& e) {
        return e.id == V4L2_CID_EXPOSURE_ABSOLUTE;
    });
    EXPECT_EQ(exposure->flags & V4L2_CTRL_FLAG_INACTIVE, 0u);

    // The device's own change is not echoed as a value event, but the partner's flags
    // that it changed are news to it.
    const std::size_t before = log.Copy().size();
    ASSERT_EQ(device->SetControl(V4L2_CID_AUTO_WHITE_BALANCE, 0, applied), kOk);
    // Has searches the whole log, which works here because nothing earlier in the test changed the
    // white balance or its temperature.
    ASSERT_TRUE(WaitFor([&] { return log.Has(V4L2_CID_WHITE_BALANCE_TEMPERATURE, false, true); }));
    for (std::size_t i = before; i < log.Copy().size(); ++i) {
        // The V4L2_CID constants are signed ints; the cast keeps the comparison with the event's
        // id between unsigned numbers.
        EXPECT_NE(log.Copy()[i].id, static_cast<std::uint32_t>(V4L2_CID_AUTO_WHITE_BALANCE));
    }
    device->StopStreaming();
    sim.Close(other);
}

// Control events are an extra: a driver that cannot deliver them must still give samples and take
// sets, both during the stream.
TEST(ControlEvents, ADriverWithoutEventsStillStreams) {
    SimulatedV4l2 sim;
    SimDeviceDescription description = SimulatedV4l2::SimulatedCameraSpec();
    description.controlEvents = false;
    description.framesPerSecond = 60;
    const std::string path = sim.AddDevice(description);
    auto device = Open(sim, path);
    // Atomic because the streaming thread counts while the test thread waits on the number.
    std::atomic<int> samples{0};
    ASSERT_EQ(
        device->StartStreaming([&](const std::uint8_t*, std::size_t, CaptureTime) { ++samples; }),
        kOk);
    ASSERT_TRUE(WaitFor([&] { return samples.load() >= 3; }));
    std::int64_t applied = 0;
    EXPECT_EQ(device->SetControl(V4L2_CID_BRIGHTNESS, 5, applied), kOk);
    device->StopStreaming();
    // Neither the lack of events nor the stop the test asked for may be reported as a stream that
    // ended by itself.
    EXPECT_FALSE(device->StreamEnded());
}

// The controls act on the picture the camera sends: the second sample after a set (the
// first may have been taken before it) shows the change, in every format.
struct PictureLog {
    std::mutex mutex;  // protects last
    // Holds only the newest sample, still in the camera's format; each new one overwrites it.
    std::vector<std::uint8_t> last;
    // Only ever goes up, and can be polled without the mutex.
    std::atomic<int> count{0};
};

// Averages of 8-bit samples, so each lies between 0 and 255.
struct Means {
    double b = 0, g = 0, r = 0;
    // A plain average of the three channels without luma weights, which is enough to compare one
    // picture with another.
    double Gray() const { return (b + g + r) / 3; }
};

// The dark "table" along the bottom of the scene, which the moving square never crosses.
Means TableMeans(const Bitmap& frame) {
    Means m;
    long n = 0;
    // In a frame of 160 by 120 this takes rows 96 to 113 and, with the margins below, columns 8 to
    // 151, which makes 2592 pixels. An empty frame leaves n at 0 and the means become NaN, for
    // which the comparisons in the cases are false, so the case fails.
    for (int y = frame.Height() * 8 / 10; y < frame.Height() * 95 / 100; ++y) {
        const std::uint8_t* row = frame.ScanLine(y);
        for (int x = frame.Width() / 20; x < frame.Width() * 19 / 20; ++x, ++n) {
            // A pixel is three bytes in the order blue, green, red, so the offset in the row is
            // three times the column.
            m.b += row[x * 3];
            m.g += row[x * 3 + 1];
            m.r += row[x * 3 + 2];
        }
    }
    m.b /= static_cast<double>(n);
    m.g /= static_cast<double>(n);
    m.r /= static_cast<double>(n);
    return m;
}

TEST(ControlPicture, BrightnessContrastExposureAndWhiteBalanceShowInTheNextFrames) {
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::int64_t>> sets;
        // The lambdas below name their arguments a for before and b for after, so b.b is the blue
        // mean after the sets. The white balance case compares blue minus red, so that a picture
        // that merely got brighter does not pass.
        std::function<bool(const Means& before, const Means& after)> holds;
        // Holds for each set in the row, so a row cannot mix sets that are taken with sets that
        // are refused.
        int result = kOk;  // of the sets
    } cases[] = {
        {"brightness up",
         {{V4L2_CID_BRIGHTNESS, 40}},
         [](const Means& a, const Means& b) { return b.Gray() > a.Gray() + 40; }},
        {"contrast down lifts the dark table",
         {{V4L2_CID_CONTRAST, 8}},
         [](const Means& a, const Means& b) { return b.Gray() > a.Gray() + 20; }},
        {"a long manual exposure",
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 1000}},
         [](const Means& a, const Means& b) { return b.Gray() > a.Gray() + 60; }},
        {"white balance for warm light turns the picture blue",
         {{V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800}},
         [](const Means& a, const Means& b) { return (b.b - b.r) > (a.b - a.r) + 25; }},
        {"the exposure time alone is refused while exposure is automatic",
         {{V4L2_CID_EXPOSURE_ABSOLUTE, 1000}},
         [](const Means& a, const Means& b) { return std::abs(b.Gray() - a.Gray()) < 3; },
         -EACCES},
    };
    const std::uint32_t formats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_BGR24,
                                     V4L2_PIX_FMT_YUV420};
    for (const std::uint32_t format : formats) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + FourCCListText(FourCCFromV4l2(format)));
            SimulatedV4l2 sim;
            SimDeviceDescription description;
            description.card = "Picture";
            // Only one format and size is offered, so the device has to stream in the format under
            // test.
            description.formats = {{format, {{160, 120}}, std::nullopt}};
            description.framesPerSecond = 60;
            const std::string path = sim.AddDevice(description);
            auto device = Open(sim, path);
            StreamFormat stream;
            // The converter needs the layout the driver really uses, above all the bytes per line,
            // so it is asked for and not worked out from the width.
            ASSERT_EQ(device->GetFormat(stream), kOk);
            PictureLog log;
            ASSERT_EQ(device->StartStreaming(
                          [&](const std::uint8_t* data, std::size_t size, CaptureTime) {
                              std::lock_guard lock(log.mutex);
                              // The bytes are copied, so the picture can be unpacked later on the
                              // test thread. The count goes up only after the copy and under the
                              // same lock, so whoever has seen count n finds sample n or a later
                              // one in last.
                              log.last.assign(data, data + size);
                              ++log.count;
                          }),
                      kOk);
            FrameConverter converter;
            // Unpacks the newest sample and averages the table. The lock is held for the whole
            // conversion, since the streaming thread would otherwise overwrite the bytes being
            // read. The gray picture is only there because Unpack asks for it.
            const auto picture = [&] {
                Bitmap frame(0, 0, PixelFormat::Bgr24);
                Bitmap gray(0, 0, PixelFormat::Gray8);
                std::lock_guard lock(log.mutex);
                EXPECT_EQ(converter.Unpack(stream.fourcc, stream.width, stream.height,
                                           stream.bytesPerLine, log.last.data(), log.last.size(),
                                           false, frame, gray),
                          UnpackResult::Converted);
                return TableMeans(frame);
            };
            ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 2; }));
            const Means before = picture();
            // The order in the row matters: the manual mode comes before the value that the
            // automatic mode would refuse.
            for (const auto& [id, value] : c.sets) {
                std::int64_t applied = 0;
                ASSERT_EQ(device->SetControl(id, value, applied), c.result);
            }
            // Read after the last set. Read any earlier, it would let samples from before the
            // change count towards the two awaited below.
            const int setAt = log.count.load();
            ASSERT_TRUE(WaitFor([&] { return log.count.load() >= setAt + 2; }));
            const Means after = picture();
            EXPECT_TRUE(c.holds(before, after))
                << "before " << before.b << "/" << before.g << "/" << before.r << ", after "
                << after.b << "/" << after.g << "/" << after.r;
            device->StopStreaming();
        }
    }
}

// Only the plan is checked here; nothing is written to the camera. The controls it lists supply
// the names, ranges, menus and flags that the kept texts are measured against.
TEST(KeptControlValues, AreMatchedByNameOrFormerNameValidatedAndOrderedModesFirst) {
    SimulatedV4l2 sim;
    auto device = Open(sim, sim.AddDevice(SimulatedV4l2::SimulatedCameraSpec()));
    std::vector<CameraControl> controls;
    ASSERT_EQ(device->Controls(controls), kOk);
    using Kept = std::vector<std::pair<std::string, std::string>>;
    using Texts = std::vector<std::string>;
    const struct {
        const char* what;
        // Key and value as text, in the order of the file. Spaces around a number are allowed, as
        // in " 12 ", and "Gain" finds gain. Texts such as "1e3", an empty one, or a number too
        // large for 64 bits do not count as values.
        Kept kept;
        // Automatic modes come first, then the rest, and within each group the camera's own order
        // rules. So contrast comes before exposure_time_absolute and focus_absolute, although the
        // file has them the other way round.
        Texts planned;  // in the order they are to be set
        // Holds values that are proper numbers but that the camera cannot take, in the camera's
        // order. They are not clamped as in a direct set: gain 999 is refused and does not become
        // 100. Unreadable values, unknown names, buttons, read-only controls and motors are
        // dropped without an entry here.
        Texts refused;
    } cases[] = {
        {"automatic modes first, whatever the order in the file",
         {{"focus_absolute", "100"},
          {"exposure_time_absolute", "500"},
          {"contrast", " 12 "},
          {"auto_exposure", "1"},
          {"focus_automatic_continuous", "0"}},
         {"auto_exposure=1", "focus_automatic_continuous=0", "contrast=12",
          "exposure_time_absolute=500", "focus_absolute=100"},
         {}},
        {"older kernels' names belong to the same controls",
         {{"exposure_auto", "1"}, {"exposure_absolute", "300"}, {"focus_auto", "0"}},
         {"auto_exposure=1", "focus_automatic_continuous=0", "exposure_time_absolute=300"},
         {}},
        {"today's name wins over a former one",
         {{"exposure_auto", "3"}, {"auto_exposure", "1"}},
         {"auto_exposure=1"},
         {}},
        {"garbage is ignored value by value",
         {{"brightness", "forty"},
          {"saturation", "1e3"},
          {"hue", ""},
          {"gamma", "12345678901234567890"},
          {"sharpness", "4"},
          {"no_such_control", "1"},
          {"Gain", "7"}},
         {"gain=7", "sharpness=4"},
         {}},
        {"values the camera cannot take are refused",
         {{"gain", "999"},
          {"auto_exposure", "2"},
          {"power_line_frequency", "5"},
          {"white_balance_automatic", "2"},
          {"brightness", "-3"}},
         {"brightness=-3"},
         {"white_balance_automatic=2", "gain=999", "power_line_frequency=5", "auto_exposure=2"}},
        {"read-only controls and buttons keep nothing",
         {{"auto_focus_status", "1"}, {"auto_focus_start", "1"}},
         {},
         {}},
        {"motors are never set again: a speed would drive them to their end stops",
         {{"zoom_continuous", "3"}, {"pan_speed", "-5"}, {"gain", "7"}},
         {"gain=7"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> refused;
        const auto plan = PlanControlValues(controls, c.kept, refused);
        Texts order;
        for (const PlannedControlValue& p : plan) {
            order.push_back(p.key + "=" + std::to_string(p.value));
        }
        EXPECT_EQ(order, c.planned);
        EXPECT_EQ(refused, c.refused);
    }
}

// Names that older kernels and other UVC cameras give controls, and motion controls
// known by their name alone (a camera's own extension): checked on controls as a driver
// would describe them.
TEST(KeptControlValues, OlderNamesOfAutomaticModesAndMotorsByName) {
    // Builds a control without a driver. The key is derived from the name just as the key test
    // above expects, so the lookup by name works on it; the menu and the current value stay at
    // their defaults.
    const auto control = [](std::uint32_t id, const char* name, ControlType type, std::int64_t min,
                            std::int64_t max, std::uint32_t flags = 0) {
        CameraControl c;
        c.id = id;
        c.name = name;
        c.key = ControlKeyName(name);
        c.type = type;
        c.minimum = min;
        c.maximum = max;
        c.step = 1;
        c.flags = flags;
        return c;
    };
    // The order matters, because the last checks of this test refer to entries 2, 3 and 4 by
    // index.
    const std::vector<CameraControl> controls = {
        control(V4L2_CID_HUE_AUTO, "Hue, Automatic", ControlType::Boolean, 0, 1),
        control(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", ControlType::Boolean, 0,
                1),
        control(V4L2_CID_CAMERA_CLASS_BASE + 0x900, "Tilt Speed", ControlType::Integer, -9, 9),
        control(V4L2_CID_CAMERA_CLASS_BASE + 0x901, "LED Blink", ControlType::Integer, 0, 9,
                V4L2_CTRL_FLAG_WRITE_ONLY),
        control(V4L2_CID_CAMERA_CLASS_BASE + 0x902, "LED Mode", ControlType::Integer, 0, 9),
    };
    std::vector<std::string> refused;
    // Both former names must lead to today's keys, for example hue_auto to hue_automatic. The tilt
    // speed and the LED blink drop out of the plan without being listed as refused.
    const auto plan = PlanControlValues(controls,
                                        {{"hue_auto", "1"},
                                         {"white_balance_component_auto", "0"},
                                         {"tilt_speed", "4"},
                                         {"led_blink", "2"},
                                         {"led_mode", "3"}},
                                        refused);
    std::vector<std::string> order;
    for (const PlannedControlValue& p : plan) {
        order.push_back(p.key + "=" + std::to_string(p.value));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"hue_automatic=1", "white_balance_automatic=0",
                                               "led_mode=3"}));
    EXPECT_TRUE(refused.empty());
    EXPECT_TRUE(IsMotionControl(controls[2]));
    // Counts as motion although its name says nothing of the kind; unlike "LED Mode" below, it is
    // marked write-only, so its present value cannot be read.
    EXPECT_TRUE(IsMotionControl(controls[3]));
    EXPECT_FALSE(IsMotionControl(controls[4]));
}

TEST(ControlErrors, TheCodesUvcvideoAnswersAreSaidInWords) {
    // The table has plain errno values. The call below negates them, because the control functions
    // return errors as negative numbers.
    const std::pair<int, const char*> cases[] = {
        {EILSEQ, "the camera sent an answer that makes no sense (EILSEQ)"},
        {EREMOTE, "another part of the camera owns this control (EREMOTE)"},
        {EPIPE, "the camera refused the request (EPIPE)"},
        {EPROTO, "the camera reported an error of its own (EPROTO)"},
        {ETIMEDOUT, "the camera did not answer in time (ETIMEDOUT)"},
        {EACCES, "it cannot be changed now (EACCES)"},
    };
    for (const auto& [err, text] : cases) {
        EXPECT_EQ(ControlErrorText(-err), text);
    }
}

TEST(ControlValueText, TheFocusStatusIsSaidByItsBits) {
    CameraControl status;
    status.id = V4L2_CID_AUTO_FOCUS_STATUS;
    status.type = ControlType::Bitmask;
    // The status is a set of bits, so several words can apply at once: busy is 1 and failed is 4,
    // and 5 reads "Busy, Failed" in the order of the bits. No bit set at all has a word of its
    // own, "Idle".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Idle"},
        {V4L2_AUTO_FOCUS_STATUS_BUSY, "Busy"},
        {V4L2_AUTO_FOCUS_STATUS_REACHED, "Reached"},
        {V4L2_AUTO_FOCUS_STATUS_FAILED, "Failed"},
        {V4L2_AUTO_FOCUS_STATUS_BUSY | V4L2_AUTO_FOCUS_STATUS_FAILED, "Busy, Failed"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ControlValueText(status, value), text);
    }
}

// A camera is known by its vendor:product and serial; two attached cameras that share a
// serial are told apart by their port.
TEST(CameraIdentity, VendorProductAndSerialAndWhetherAnotherCameraSharesIt) {
    SimulatedV4l2 sim;
    SimDeviceDescription first = SimulatedV4l2::SimulatedCameraSpec();
    first.serial = "A1";
    const std::string a = sim.AddDevice(first);
    // One object is used for all queries in this test, so each query must write every field anew:
    // serialShared has to go back to false and the serial has to be emptied, or an old answer
    // would show through.
    CameraIdentity identity;
    // The device is a temporary and is closed at the end of the statement, so none is held open
    // when the camera is unplugged below.
    ASSERT_EQ(Open(sim, a)->Identity(identity), kOk);
    EXPECT_EQ(identity.card, "Simulated Camera");
    EXPECT_EQ(identity.usbId, "1209:0001");
    EXPECT_EQ(identity.serial, "A1");
    EXPECT_FALSE(identity.serialShared);
    const std::string bus = identity.busInfo;
    EXPECT_FALSE(bus.empty());

    // The same camera on another port: the same name, another bus.
    sim.Unplug(a);
    const std::string moved = sim.AddDevice(first, 7);
    ASSERT_EQ(Open(sim, moved)->Identity(identity), kOk);
    EXPECT_EQ(identity.serial, "A1");
    EXPECT_NE(identity.busInfo, bus);
    EXPECT_FALSE(identity.serialShared);

    // A second camera of the model with the same serial, and one with its own.
    const std::string twin = sim.AddDevice(first);
    SimDeviceDescription other = first;
    other.serial = "B2";
    const std::string b = sim.AddDevice(other);
    // The same camera as before now gives another answer: whether a serial is shared depends on
    // what is attached at the time of the query, not on the camera itself.
    ASSERT_EQ(Open(sim, moved)->Identity(identity), kOk);
    EXPECT_TRUE(identity.serialShared);
    ASSERT_EQ(Open(sim, twin)->Identity(identity), kOk);
    EXPECT_TRUE(identity.serialShared);
    ASSERT_EQ(Open(sim, b)->Identity(identity), kOk);
    EXPECT_EQ(identity.serial, "B2");
    // The same model and vendor:product alone do not make a serial shared; the serial itself must
    // be the same.
    EXPECT_FALSE(identity.serialShared);

    // No USB identity at all (not a USB device): card and port only.
    SimDeviceDescription bare = first;
    // The description still has the serial "A1" copied from the first camera, yet none is
    // reported: a serial counts only together with a USB identity.
    bare.usbId.clear();
    ASSERT_EQ(Open(sim, sim.AddDevice(bare))->Identity(identity), kOk);
    EXPECT_TRUE(identity.usbId.empty());
    EXPECT_TRUE(identity.serial.empty());
}

}  // namespace
}  // namespace tl::capture
