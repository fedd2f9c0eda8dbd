/*
 * Emulates a V4L2 camera's control and event ioctls in memory, and turns the picture-related
 * control values into byte lookup tables for frame data. Ioctl is the entry point: it checks the
 * enabled options and the injected faults, resolves ids against one constant table of
 * descriptions, and passes changes to Write, which stores the value and queues events for
 * subscribed descriptors. Flags such as INACTIVE are worked out from the current values on every
 * query. A change to a picture control advances a generation counter, which makes Tables rebuild
 * its cached lookup tables on the next call. ApplyPictureTables then runs those tables over a
 * frame buffer in place.
 */
#include "capture/simulated_controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tl::capture {

// The fixed description of one control. Current values live in values_ and the changing flags come
// from FlagsOf, so one description can serve every instance.
struct SimulatedControls::Info {
    std::uint32_t id;
    const char* name;
    v4l2_ctrl_type type;
    std::int32_t min, max, step, defaultValue;
    std::uint32_t flags;  // the flags that never change
    // The menu entries on offer, as index and label; empty for types other than menus. An index
    // between min and max that is absent here is a hole, which Write and VIDIOC_QUERYMENU answer
    // with EINVAL.
    std::vector<std::pair<std::int32_t, const char*>> menu;
};

namespace {

// A real driver keeps one event per control and merges; a bound on the queue does the
// same job here: a descriptor that never reads its events cannot grow it.
constexpr std::size_t kMaxQueuedEvents = 32;
// The exposure time (in 100 us units) at which the picture is as the scene renders.
constexpr double kNeutralExposure = 250.0;
// Equals the table's default temperature. The divisor 1900 in Tables is the distance from here to
// the 6500 maximum, so the warmth factor reaches exactly -1 there.
constexpr std::int32_t kNeutralTemperature = 4600;
// Where the button's single focus run ends.
constexpr std::int32_t kFocusFound = 125;

// Sorted by id, as a driver lists them. The auto-exposure menu has holes at 0 (fully
// automatic) and 2 (shutter priority), which UVC cameras rarely offer.
const std::vector<SimulatedControls::Info>& Table() {
    // Built once and never changed, so the pointers that Find and Next hand out stay valid. Next
    // depends on the ascending id order: a row out of place would be skipped or would end an
    // enumeration early. V4L2_CTRL_FLAG_UPDATE stands on the three automatic controls whose value
    // FlagsOf reads; a new automatic partner needs both the flag here and a case there.
    static const std::vector<SimulatedControls::Info> table = {
        {V4L2_CID_USER_CLASS,
         "User Controls",
         V4L2_CTRL_TYPE_CTRL_CLASS,
         0,
         0,
         0,
         0,
         V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY,
         {}},
        {V4L2_CID_BRIGHTNESS,
         "Brightness",
         V4L2_CTRL_TYPE_INTEGER,
         -64,
         64,
         1,
         0,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_CONTRAST,
         "Contrast",
         V4L2_CTRL_TYPE_INTEGER,
         0,
         64,
         1,
         32,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_SATURATION,
         "Saturation",
         V4L2_CTRL_TYPE_INTEGER,
         0,
         128,
         1,
         64,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_HUE, "Hue", V4L2_CTRL_TYPE_INTEGER, -40, 40, 1, 0, V4L2_CTRL_FLAG_SLIDER, {}},
        {V4L2_CID_AUTO_WHITE_BALANCE,
         "White Balance, Automatic",
         V4L2_CTRL_TYPE_BOOLEAN,
         0,
         1,
         1,
         1,
         V4L2_CTRL_FLAG_UPDATE,
         {}},
        {V4L2_CID_GAMMA,
         "Gamma",
         V4L2_CTRL_TYPE_INTEGER,
         72,
         500,
         1,
         100,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_GAIN, "Gain", V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 0, V4L2_CTRL_FLAG_SLIDER, {}},
        {V4L2_CID_POWER_LINE_FREQUENCY,
         "Power Line Frequency",
         V4L2_CTRL_TYPE_MENU,
         0,
         2,
         1,
         1,
         0,
         {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE,
         "White Balance Temperature",
         V4L2_CTRL_TYPE_INTEGER,
         2800,
         6500,
         10,
         4600,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_SHARPNESS,
         "Sharpness",
         V4L2_CTRL_TYPE_INTEGER,
         0,
         6,
         1,
         3,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_BACKLIGHT_COMPENSATION,
         "Backlight Compensation",
         V4L2_CTRL_TYPE_INTEGER,
         0,
         2,
         1,
         1,
         V4L2_CTRL_FLAG_SLIDER,
         {}},
        {V4L2_CID_CAMERA_CLASS,
         "Camera Controls",
         V4L2_CTRL_TYPE_CTRL_CLASS,
         0,
         0,
         0,
         0,
         V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY,
         {}},
        {V4L2_CID_EXPOSURE_AUTO,
         "Auto Exposure",
         V4L2_CTRL_TYPE_MENU,
         0,
         3,
         1,
         V4L2_EXPOSURE_APERTURE_PRIORITY,
         V4L2_CTRL_FLAG_UPDATE,
         {{V4L2_EXPOSURE_MANUAL, "Manual Mode"},
          {V4L2_EXPOSURE_APERTURE_PRIORITY, "Aperture Priority Mode"}}},
        {V4L2_CID_EXPOSURE_ABSOLUTE,
         "Exposure Time, Absolute",
         V4L2_CTRL_TYPE_INTEGER,
         3,
         2047,
         1,
         250,
         0,
         {}},
        {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", V4L2_CTRL_TYPE_INTEGER, 0, 250, 5, 0, 0, {}},
        {V4L2_CID_FOCUS_AUTO,
         "Focus, Automatic Continuous",
         V4L2_CTRL_TYPE_BOOLEAN,
         0,
         1,
         1,
         1,
         V4L2_CTRL_FLAG_UPDATE,
         {}},
        // A zoom motor: the sign is the direction, the size the speed; 0 stops it.
        {V4L2_CID_ZOOM_CONTINUOUS, "Zoom, Continuous", V4L2_CTRL_TYPE_INTEGER, -7, 7, 1, 0, 0, {}},
        {V4L2_CID_AUTO_FOCUS_START,
         "Auto Focus, Start",
         V4L2_CTRL_TYPE_BUTTON,
         0,
         0,
         0,
         0,
         V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE,
         {}},
        {V4L2_CID_AUTO_FOCUS_STATUS,
         "Auto Focus, Status",
         V4L2_CTRL_TYPE_BITMASK,
         0,
         7,
         0,
         0,
         V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE,
         {}},
        {V4L2_CID_PAN_SPEED, "Pan, Speed", V4L2_CTRL_TYPE_INTEGER, -16, 16, 1, 0, 0, {}},
    };
    return table;
}

// Must name every control whose value Tables reads. One that is missing here would change without
// advancing the generation, and frames would keep the old tables. Saturation, hue and sharpness
// are absent because no table uses them.
bool AltersPicture(std::uint32_t id) {
    switch (id) {
        case V4L2_CID_BRIGHTNESS:
        case V4L2_CID_CONTRAST:
        case V4L2_CID_GAMMA:
        case V4L2_CID_GAIN:
        case V4L2_CID_AUTO_WHITE_BALANCE:
        case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
        case V4L2_CID_EXPOSURE_AUTO:
        case V4L2_CID_EXPOSURE_ABSOLUTE:
            return true;
        default:
            return false;
    }
}

// Follows the system call convention, so a handler can fail in one statement: errno carries the
// reason and the result is -1.
int Error(int err) {
    errno = err;
    return -1;
}

// Rounds before clamping, so 254.6 becomes 255 and -0.4 becomes 0, and the narrowing cast cannot
// wrap.
std::uint8_t Clamp8(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

SimulatedControls::SimulatedControls(Options options) : options_(options) {
    Reset();
}

// Lists the requests Ioctl has a case for; any other request ends there in ENOTTY. The two lists
// have to be kept in step.
bool SimulatedControls::IsControlRequest(unsigned long request) {
    switch (request) {
        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL:
        case VIDIOC_QUERYMENU:
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
        case VIDIOC_SUBSCRIBE_EVENT:
        case VIDIOC_UNSUBSCRIBE_EVENT:
        case VIDIOC_DQEVENT:
            return true;
        default:
            return false;
    }
}

// Restores the defaults and drops injected faults and write counts. Subscriptions and events
// already queued are left alone, and no event is sent for values that change here.
void SimulatedControls::Reset() {
    values_.clear();
    faults_.clear();
    writes_.clear();
    wideValue_ = kWideDefault;
    if (!options_.present) {
        return;
    }
    for (const Info& info : Table()) {
        values_[info.id] = info.defaultValue;
    }
    // The values were replaced without going through Write or Adjust, so the cached tables have to
    // be outdated by hand.
    ++pictureGeneration_;
}

// Faults accumulate until Reset. A request or id of 0 acts as a wildcard, and when several entries
// match, the one added first decides.
void SimulatedControls::Fail(unsigned long request, std::uint32_t id, int err) {
    faults_.push_back({request, id, err});
}

// Returns the errno to report, or 0 for no fault, which is why callers can test the result
// directly in an if. An entry for one control applies only when both its request and its id match.
int SimulatedControls::Fault(unsigned long request, std::uint32_t id) const {
    for (const FaultEntry& f : faults_) {
        if ((f.request == 0 || f.request == request) && (f.id == 0 || f.id == id)) {
            return f.err;
        }
    }
    return 0;
}

// Sets a value from outside the ioctl path: no range check, no rounding, no write count and no
// event to subscribers. Unknown ids are ignored, so values_ gains no entry without a description.
void SimulatedControls::Adjust(std::uint32_t id, std::int32_t value) {
    if (Find(id) == nullptr) {
        return;
    }
    values_[id] = value;
    if (AltersPicture(id)) {
        ++pictureGeneration_;
    }
}

// Counts the writes that got as far as Write, including those it then refused. A request stopped
// earlier, by a fault or an unknown id, is not counted.
int SimulatedControls::Writes(std::uint32_t id) const {
    const auto it = writes_.find(id);
    return it == writes_.end() ? 0 : it->second;
}

// An id without a stored value reads as 0, so FlagsOf and Tables can ask for any control without
// checking that it exists.
int SimulatedControls::Value(std::uint32_t id) const {
    const auto it = values_.find(id);
    return it == values_.end() ? 0 : it->second;
}

const SimulatedControls::Info* SimulatedControls::Find(std::uint32_t id) const {
    if (!options_.present) {
        return nullptr;
    }
    for (const Info& info : Table()) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

// The first control with an id strictly above `after`, which need not be a known id itself; 0
// therefore gives the first row. Null marks the end of the table.
const SimulatedControls::Info* SimulatedControls::Next(std::uint32_t after) const {
    if (!options_.present) {
        return nullptr;
    }
    for (const Info& info : Table()) {
        if (info.id > after) {
            return &info;
        }
    }
    return nullptr;
}

// Adds INACTIVE to a manual control while its automatic partner is in charge. With the defaults,
// white balance temperature, absolute exposure and both focus controls are inactive, because auto
// white balance and auto focus are 1 and auto exposure is aperture priority rather than manual.
// Nothing is stored, so the flag cannot drift from the partner's value.
std::uint32_t SimulatedControls::FlagsOf(const Info& info) const {
    bool inactive = false;
    switch (info.id) {
        case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
            inactive = Value(V4L2_CID_AUTO_WHITE_BALANCE) != 0;
            break;
        case V4L2_CID_EXPOSURE_ABSOLUTE:
            inactive = Value(V4L2_CID_EXPOSURE_AUTO) != V4L2_EXPOSURE_MANUAL;
            break;
        case V4L2_CID_FOCUS_ABSOLUTE:
        case V4L2_CID_AUTO_FOCUS_START:
            inactive = Value(V4L2_CID_FOCUS_AUTO) != 0;
            break;
        default:
            break;
    }
    return info.flags | (inactive ? V4L2_CTRL_FLAG_INACTIVE : 0u);
}

bool SimulatedControls::EventsPending(int fd) const {
    const auto it = subscribers_.find(fd);
    return it != subscribers_.end() && !it->second.events.empty();
}

// Removes the subscriptions together with the unread events. The system reuses descriptor numbers,
// so a record kept after a close would pass to the next file opened under that number.
void SimulatedControls::Forget(int fd) {
    subscribers_.erase(fd);
}

// Takes a snapshot of the value and flags as they are now; a later change does not alter an event
// already queued. Callers must therefore store the new value first. The result holds exactly
// sizeof(v4l2_event) bytes, which VIDIOC_DQEVENT copies back whole; pending and sequence stay 0
// until then.
std::vector<std::uint8_t> SimulatedControls::Event(const Info& info, std::uint32_t changes) const {
    v4l2_event e{};
    e.type = V4L2_EVENT_CTRL;
    e.id = info.id;
    e.u.ctrl.changes = changes;
    e.u.ctrl.type = info.type;
    e.u.ctrl.value = Value(info.id);
    e.u.ctrl.flags = FlagsOf(info);
    e.u.ctrl.minimum = info.min;
    e.u.ctrl.maximum = info.max;
    e.u.ctrl.step = info.step;
    e.u.ctrl.default_value = info.defaultValue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&e);
    return {bytes, bytes + sizeof(e)};
}

// Queues one event for each descriptor subscribed to the control. An originFd of -1 matches no
// descriptor, so the feedback rule drops nobody.
void SimulatedControls::Send(int originFd, const Info& info, std::uint32_t changes) {
    const std::vector<std::uint8_t> event = Event(info, changes);
    for (auto& [fd, sub] : subscribers_) {
        if (sub.ids.count(info.id) == 0) {
            continue;
        }
        // The descriptor that made a change is not told of it unless it asked to be.
        if (fd == originFd && sub.feedback.count(info.id) == 0) {
            continue;
        }
        sub.events.push_back(event);
        // A full queue loses its oldest event, so a slow reader still finds the most recent state.
        if (sub.events.size() > kMaxQueuedEvents) {
            sub.events.pop_front();
        }
    }
}

// Checks, normalises and stores one value, then reports the change. `value` is both input and
// output: on success it holds what was actually stored, and on failure it is unchanged. `extended`
// selects between clamping and refusing an integer outside the range.
int SimulatedControls::Write(int fd, std::uint32_t id, std::int32_t& value, bool extended) {
    // Counted before any check, so refused attempts show up in Writes too.
    ++writes_[id];
    const Info* info = Find(id);
    if (info == nullptr) {
        return Error(EINVAL);
    }
    if ((info->flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) {
        return Error(EACCES);
    }
    // uvcvideo (since 6.3; EIO before) refuses a control whose automatic partner is on.
    if ((FlagsOf(*info) & V4L2_CTRL_FLAG_INACTIVE) != 0) {
        return Error(EACCES);
    }
    switch (info->type) {
        case V4L2_CTRL_TYPE_BOOLEAN:
            value = value != 0 ? 1 : 0;
            break;
        case V4L2_CTRL_TYPE_MENU: {
            if (value < info->min || value > info->max) {
                return Error(ERANGE);
            }
            const bool offered = std::any_of(info->menu.begin(), info->menu.end(),
                                             [&](const auto& m) { return m.first == value; });
            if (!offered) {
                return Error(EINVAL);  // a hole in the menu
            }
            break;
        }
        case V4L2_CTRL_TYPE_BUTTON:
            value = 0;
            break;
        default:
            // The control framework clamps into the range and rounds to the step; the
            // old single-control call of this driver refuses a value outside instead.
            if (!extended && (value < info->min || value > info->max)) {
                return Error(ERANGE);
            }
            // Only integer controls get this far, since the class headings and the bitmask are
            // read-only and were refused above. Adding half a step rounds to the nearest one: with
            // minimum 0 and step 5, 123 gives (123 + 2) / 5 * 5 = 125, while 122 gives 120.
            value = std::clamp(value, info->min, info->max);
            if (info->step > 1) {
                const std::int32_t offset = value - info->min;
                value = info->min + (offset + info->step / 2) / info->step * info->step;
                // Rounding up can pass the maximum when the range is not a whole number of steps:
                // 0 to 13 in steps of 5 would turn 13 into 15, and this brings it back to 10.
                if (value > info->max) {
                    value -= info->step;
                }
            }
            break;
    }
    // A button has no value to store, so it leaves before the comparison below, where 0 would look
    // like no change. The INACTIVE check above already ensures that continuous focus is off when a
    // focus run starts.
    if (info->type == V4L2_CTRL_TYPE_BUTTON) {
        if (id == V4L2_CID_AUTO_FOCUS_START && Value(V4L2_CID_FOCUS_ABSOLUTE) != kFocusFound) {
            // One focus run: the lens settles where the scene is sharp; everybody hears.
            values_[V4L2_CID_FOCUS_ABSOLUTE] = kFocusFound;
            values_[V4L2_CID_AUTO_FOCUS_STATUS] = V4L2_AUTO_FOCUS_STATUS_REACHED;
            Send(-1, *Find(V4L2_CID_FOCUS_ABSOLUTE), V4L2_EVENT_CTRL_CH_VALUE);
        }
        return 0;
    }
    // Writing the current value succeeds quietly: no event goes out and the picture tables stay
    // valid.
    if (Value(id) == value) {
        return 0;
    }
    // FlagsOf derives its answer from values_, so the old flags must be recorded before the new
    // value is stored. Turning auto white balance off, for example, sends a value change for that
    // control and a flags change for the temperature, which has just lost INACTIVE.
    std::vector<std::uint32_t> flagsBefore;
    for (const Info& i : Table()) {
        flagsBefore.push_back(FlagsOf(i));
    }
    values_[id] = value;
    if (AltersPicture(id)) {
        ++pictureGeneration_;
    }
    std::size_t n = 0;
    for (const Info& i : Table()) {
        const std::uint32_t flagsNow = FlagsOf(i);
        std::uint32_t changes = 0;
        if (i.id == id) {
            changes |= V4L2_EVENT_CTRL_CH_VALUE;
        }
        // n advances once per row whatever the outcome, keeping flagsBefore aligned with the
        // table.
        if (flagsNow != flagsBefore[n++]) {
            changes |= V4L2_EVENT_CTRL_CH_FLAGS;
        }
        if (changes != 0) {
            // A partner's flags changed because of this descriptor's write, but it is
            // news the writer may not have: every subscriber hears of it.
            Send(i.id == id ? fd : -1, i, changes);
        }
    }
    return 0;
}

// Behaves like ioctl: 0 on success, -1 with errno set on failure. The order of the checks matters:
// a disabled group of requests looks like a driver that lacks it (ENOTTY) even when faults are
// set, then come the faults for all controls, and only then is the argument read.
int SimulatedControls::Ioctl(int fd, unsigned long request, void* arg) {
    const bool extendedRequest = request == VIDIOC_QUERY_EXT_CTRL ||
                                 request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS ||
                                 request == VIDIOC_TRY_EXT_CTRLS;
    if (extendedRequest && !options_.extended) {
        return Error(ENOTTY);
    }
    const bool eventRequest = request == VIDIOC_SUBSCRIBE_EVENT ||
                              request == VIDIOC_UNSUBSCRIBE_EVENT || request == VIDIOC_DQEVENT;
    if (eventRequest && !options_.events) {
        return Error(ENOTTY);
    }
    // A fault for every control hits the request whatever it asks about.
    for (const FaultEntry& f : faults_) {
        if (f.id == 0 && (f.request == 0 || f.request == request)) {
            return Error(f.err);
        }
    }
    switch (request) {
        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL: {
            std::uint32_t asked = request == VIDIOC_QUERYCTRL
                                      ? static_cast<v4l2_queryctrl*>(arg)->id
                                      : static_cast<v4l2_query_ext_ctrl*>(arg)->id;
            const bool next = (asked & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
            // The flags share the word with the id and must be cleared before the lookup. An id of
            // 0 with NEXT_CTRL gives the first control, and each returned id with the flag set
            // again gives the one after it.
            asked &= ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            const Info* info = next ? Next(asked) : Find(asked);
            // The table has no row for the 64-bit control, so only the extended query can find it,
            // either by its id or as the step after the table's last row. The older structure has
            // just 32-bit limits and gets EINVAL.
            if (info == nullptr) {
                return request == VIDIOC_QUERY_EXT_CTRL ? WideQuery(asked, next, arg)
                                                        : Error(EINVAL);
            }
            // Checked against the control that was found, not the id that was passed in: during an
            // enumeration, a fault on contrast strikes when the caller asks for the one after
            // brightness.
            if (const int err = Fault(request, info->id)) {
                return Error(err);
            }
            if (request == VIDIOC_QUERYCTRL) {
                auto* q = static_cast<v4l2_queryctrl*>(arg);
                // Clears the reserved fields as well. The requested id lives in this same
                // structure, which is why it was copied out first.
                std::memset(q, 0, sizeof(*q));
                q->id = info->id;
                q->type = info->type;
                std::snprintf(reinterpret_cast<char*>(q->name), sizeof(q->name), "%s", info->name);
                q->minimum = info->min;
                q->maximum = info->max;
                q->step = info->step;
                q->default_value = info->defaultValue;
                q->flags = FlagsOf(*info);
            } else {
                auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
                std::memset(q, 0, sizeof(*q));
                q->id = info->id;
                q->type = info->type;
                std::snprintf(q->name, sizeof(q->name), "%s", info->name);
                q->minimum = info->min;
                q->maximum = info->max;
                q->step = static_cast<std::uint64_t>(info->step);
                q->default_value = info->defaultValue;
                q->flags = FlagsOf(*info);
                q->elem_size = 4;
                q->elems = 1;
            }
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            const Info* info = Find(m->id);
            if (info == nullptr || info->type != V4L2_CTRL_TYPE_MENU) {
                return Error(EINVAL);
            }
            if (const int err = Fault(request, info->id)) {
                return Error(err);
            }
            // Callers are expected to try every index from minimum to maximum and skip those that
            // fail. For auto exposure, 1 and 3 return a label while 0 and 2 fall through to
            // EINVAL.
            for (const auto& [index, label] : info->menu) {
                if (static_cast<std::uint32_t>(index) == m->index) {
                    std::memset(m->name, 0, sizeof(m->name));
                    std::snprintf(reinterpret_cast<char*>(m->name), sizeof(m->name), "%s", label);
                    return 0;
                }
            }
            return Error(EINVAL);
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            const Info* info = Find(c->id);
            if (info == nullptr) {
                return Error(EINVAL);
            }
            if (const int err = Fault(request, info->id)) {
                return Error(err);
            }
            if (request == VIDIOC_G_CTRL) {
                if ((info->flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0) {
                    return Error(EACCES);
                }
                c->value = Value(info->id);
                return 0;
            }
            // The value is passed by reference, so the caller's structure receives the normalised
            // value, such as 1 for a boolean written as 7.
            return Write(fd, info->id, c->value, false);
        }
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS: {
            auto* list = static_cast<v4l2_ext_controls*>(arg);
            if (list->count > 64 || (list->count > 0 && list->controls == nullptr)) {
                return Error(EINVAL);
            }
            // The 64-bit control goes alone (what the tests ask of it).
            if (list->count == 1 && options_.wide && list->controls[0].id == kWideControl) {
                v4l2_ext_control& c = list->controls[0];
                if (request == VIDIOC_G_EXT_CTRLS) {
                    c.value64 = wideValue_;
                } else if (request == VIDIOC_S_EXT_CTRLS) {
                    // The 64-bit value is kept outside values_, so setting it sends no event and
                    // leaves the picture tables alone. The clamped result goes back to the caller.
                    ++writes_[kWideControl];
                    const std::int64_t asked = c.value64;
                    wideValue_ = std::clamp<std::int64_t>(asked, 0, kWideMaximum);
                    c.value64 = wideValue_;
                }
                return 0;
            }
            // Every control is checked before any is set: the request is all or nothing.
            for (std::uint32_t i = 0; i < list->count; ++i) {
                const Info* info = Find(list->controls[i].id);
                int err = info == nullptr ? EINVAL : Fault(request, info->id);
                if (err == 0 && request == VIDIOC_G_EXT_CTRLS &&
                    (info->flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0) {
                    err = EACCES;
                }
                if (err == 0 && request != VIDIOC_G_EXT_CTRLS &&
                    (info->flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) {
                    err = EACCES;
                }
                if (err != 0) {
                    // An index equal to count tells the caller that a set request was stopped
                    // before anything was written. With three controls and the second one bad, a
                    // set reports 3, while a get or a try reports 1.
                    list->error_idx = request == VIDIOC_S_EXT_CTRLS ? list->count : i;
                    return Error(err);
                }
            }
            for (std::uint32_t i = 0; i < list->count; ++i) {
                v4l2_ext_control& c = list->controls[i];
                if (request == VIDIOC_G_EXT_CTRLS) {
                    c.value = Value(c.id);
                    continue;
                }
                if (request == VIDIOC_TRY_EXT_CTRLS) {
                    continue;
                }
                std::int32_t value = c.value;  // (the kernel's struct is packed)
                // Entries are applied in list order, and Write looks at the flags as they are at
                // that moment. A list may thus turn auto white balance off and set the temperature
                // after it; the other way round, the temperature is refused. error_idx gives the
                // position reached, unlike the count reported for a failed check above.
                if (Write(fd, c.id, value, true) < 0) {
                    list->error_idx = i;
                    return -1;
                }
                c.value = value;
            }
            return 0;
        }
        case VIDIOC_SUBSCRIBE_EVENT:
        case VIDIOC_UNSUBSCRIBE_EVENT: {
            auto* s = static_cast<v4l2_event_subscription*>(arg);
            if (request == VIDIOC_UNSUBSCRIBE_EVENT) {
                if (s->type == V4L2_EVENT_ALL) {
                    subscribers_.erase(fd);
                } else if (auto it = subscribers_.find(fd); it != subscribers_.end()) {
                    it->second.ids.erase(s->id);
                    it->second.feedback.erase(s->id);
                }
                return 0;
            }
            const Info* info = s->type == V4L2_EVENT_CTRL ? Find(s->id) : nullptr;
            if (info == nullptr) {
                return Error(EINVAL);
            }
            if (const int err = Fault(request, info->id)) {
                return Error(err);
            }
            // Creates the descriptor's record on its first subscription. This comes after the
            // checks, so a refused request leaves no empty record behind.
            Subscriber& sub = subscribers_[fd];
            sub.ids.insert(info->id);
            if ((s->flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK) != 0) {
                sub.feedback.insert(info->id);
            }
            // Queued directly rather than through Send, because only the new subscriber needs the
            // starting state. Both change bits are set, since value and flags are equally new to
            // it.
            if ((s->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) != 0) {
                sub.events.push_back(
                    Event(*info, V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS));
            }
            return 0;
        }
        case VIDIOC_DQEVENT: {
            auto* e = static_cast<v4l2_event*>(arg);
            auto it = subscribers_.find(fd);
            if (it == subscribers_.end() || it->second.events.empty()) {
                return Error(ENOENT);
            }
            Subscriber& sub = it->second;
            // The whole structure is copied first, as it would otherwise overwrite pending and
            // sequence. pending is taken after the removal, so the last event reports 0. The
            // sequence number is given on reading, so events dropped from a full queue leave no
            // gap in it.
            std::memcpy(e, sub.events.front().data(), sizeof(*e));
            sub.events.pop_front();
            e->pending = static_cast<std::uint32_t>(sub.events.size());
            e->sequence = sub.sequence++;
            return 0;
        }
        default:
            return Error(ENOTTY);
    }
}

// Describes the 64-bit control. When enumerating, it answers for any id below its own, which makes
// it the entry after the table as long as its id is higher than every row's. Asking for the one
// after it gives EINVAL and ends the enumeration.
int SimulatedControls::WideQuery(std::uint32_t asked, bool next, void* arg) const {
    if (!options_.present || !options_.wide ||
        (next ? asked >= kWideControl : asked != kWideControl)) {
        return Error(EINVAL);
    }
    auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
    std::memset(q, 0, sizeof(*q));
    q->id = kWideControl;
    q->type = V4L2_CTRL_TYPE_INTEGER64;
    std::snprintf(q->name, sizeof(q->name), "%s", "Exposure Time, Nanoseconds");
    q->minimum = 0;
    q->maximum = kWideMaximum;
    q->step = 1;
    q->default_value = kWideDefault;
    q->elem_size = 8;
    q->elems = 1;
    return 0;
}

// Returns the lookup tables for the current values, rebuilding them only if the generation has
// moved since the last build. The YUV and BGR sets carry separate stamps, so alternating between
// them causes no rebuild. The reference points into the object, and a later rebuild overwrites
// what it refers to.
const SimulatedControls::PictureTables& SimulatedControls::Tables(bool yuv) {
    const int k = yuv ? 1 : 0;
    if (tablesGeneration_[k] == pictureGeneration_) {
        return tables_[k];
    }
    tablesGeneration_[k] = pictureGeneration_;
    PictureTables& t = tables_[k];
    // The stored exposure time counts only in manual mode, where 500 doubles the light relative to
    // the neutral 250. In the automatic modes the factor is 1 whatever the stored time.
    const bool manualExposure = Value(V4L2_CID_EXPOSURE_AUTO) == V4L2_EXPOSURE_MANUAL;
    const double exposure =
        manualExposure ? Value(V4L2_CID_EXPOSURE_ABSOLUTE) / kNeutralExposure : 1.0;
    const double gain = 1.0 + Value(V4L2_CID_GAIN) / 50.0;
    const double contrast = Value(V4L2_CID_CONTRAST) / 32.0;
    const double brightness = 2.0 * Value(V4L2_CID_BRIGHTNESS);
    // The exponent is the inverse of the setting: 200 gives 0.5, which lifts a level of 64 to
    // about 128. The lower bound of 1 prevents a division by zero when the control has no value or
    // Adjust stored a 0.
    const double gamma = 100.0 / std::max(1, Value(V4L2_CID_GAMMA));
    // A temperature below neutral tells the camera the light is warm: it makes the
    // picture bluer to make up for it (and redder above).
    const double warmth =
        Value(V4L2_CID_AUTO_WHITE_BALANCE) != 0
            ? 0.0
            : std::clamp((kNeutralTemperature - Value(V4L2_CID_WHITE_BALANCE_TEMPERATURE)) / 1900.0,
                         -1.0, 1.0);
    // Exact comparison works because neutral settings give exact results, such as 32 / 32.0. The
    // lookup tables are not filled in this case and may hold older contents, so users must test
    // identity before reading them.
    t.identity = exposure == 1.0 && gain == 1.0 && contrast == 1.0 && brightness == 0.0 &&
                 gamma == 1.0 && warmth == 0.0;
    if (t.identity) {
        return t;
    }
    // Contrast pivots on mid-grey 128, so it spreads levels without moving the middle. With gain
    // 50, contrast 48 and brightness 10, a level of 100 becomes 200, then 72 * 1.5 + 128 = 236,
    // then 256, clamped to 255. The clamp has to precede pow, which gives NaN for a negative base
    // with a fractional exponent.
    const auto level = [&](double v, double channel) {
        double x = v * exposure * gain * channel;
        x = (x - 128.0) * contrast + 128.0 + brightness;
        x = std::clamp(x, 0.0, 255.0);
        if (gamma != 1.0) {
            x = 255.0 * std::pow(x / 255.0, gamma);
        }
        return x;
    };
    for (int v = 0; v < 256; ++v) {
        if (yuv) {
            // Y in the limited range cameras deliver: 16 is black, 235 white.
            const double full = std::clamp((v - 16) * 255.0 / 219.0, 0.0, 255.0);
            t.lut[0][v] = Clamp8(16.0 + level(full, 1.0) * 219.0 / 255.0);
            // Only white balance moves chroma; exposure, gain and the rest act on luma alone. At
            // 2800 K warmth is about 0.95, so a neutral 128 becomes 151 in U and 105 in V, which
            // is bluer.
            t.lut[1][v] = Clamp8(std::clamp(v + 24.0 * warmth, 16.0, 240.0));
            t.lut[2][v] = Clamp8(std::clamp(v - 24.0 * warmth, 16.0, 240.0));
        } else {
            // At 2800 K with all else neutral, a grey of 100 becomes 128 in blue, 100 in green and
            // 72 in red.
            t.lut[0][v] = Clamp8(level(v, 1.0 + 0.3 * warmth));  // blue
            t.lut[1][v] = Clamp8(level(v, 1.0));                 // green
            t.lut[2][v] = Clamp8(level(v, 1.0 - 0.3 * warmth));  // red
        }
    }
    return t;
}

namespace {

// Runs the tables over `rows` rows of `rowBytes` bytes from `offset`; the byte at x takes
// table roles[x % N]. A whole group of N bytes per step, so that the compiler unrolls it.
template <std::size_t N>
void RunTables(const std::array<std::array<std::uint8_t, 256>, 3>& lut,
               const std::array<int, N>& roles, std::uint8_t* data, std::size_t size,
               std::size_t offset, std::size_t stride, std::size_t rows, std::size_t rowBytes) {
    std::array<const std::uint8_t*, N> table{};
    for (std::size_t k = 0; k < N; ++k) {
        table[k] = lut[static_cast<std::size_t>(roles[k])].data();
    }
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t start = offset + y * stride;
        // Only complete rows are changed, so a truncated buffer is processed as far as it goes.
        // The test uses rowBytes rather than stride, so a last row without its padding still
        // counts.
        if (start + rowBytes > size) {
            return;
        }
        std::uint8_t* p = data + start;
        std::size_t x = 0;
        for (; x + N <= rowBytes; x += N) {
            for (std::size_t k = 0; k < N; ++k) {
                p[x + k] = table[k][p[x + k]];
            }
        }
        // Handles a row that is not a multiple of N. x stands on a group boundary here, so the
        // roles start again at 0: a YUYV row of 6 bytes has one group of 4, and its last two bytes
        // use the Y and U tables.
        for (std::size_t k = 0; x < rowBytes; ++x, ++k) {
            p[x] = table[k][p[x]];
        }
    }
}

}  // namespace

// These are the formats to which ApplyPictureTables assigns luma and chroma roles, so they need
// the tables that Tables builds with yuv set to true.
bool IsYuvPixelFormat(std::uint32_t pixelFormat) {
    return pixelFormat == V4L2_PIX_FMT_YUYV || pixelFormat == V4L2_PIX_FMT_UYVY ||
           pixelFormat == V4L2_PIX_FMT_YUV420 || pixelFormat == V4L2_PIX_FMT_YVU420;
}

// Changes the frame in place. The tables must have been built for the same kind of format, since
// index 0 means luma in one set and blue in the other. A bytesPerLine of 0 means rows without
// padding; padding bytes, where present, are not touched. Formats not listed, compressed ones
// among them, pass through unchanged.
void ApplyPictureTables(const SimulatedControls::PictureTables& tables, std::uint32_t pixelFormat,
                        int width, int height, std::size_t bytesPerLine, std::uint8_t* data,
                        std::size_t size) {
    if (tables.identity || width <= 0 || height <= 0) {
        return;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const auto& lut = tables.lut;
    const auto pass = [&](std::size_t offset, std::size_t stride, std::size_t rows,
                          std::size_t rowBytes, auto roles) {
        RunTables(lut, roles, data, size, offset, stride, rows, rowBytes);
    };
    switch (pixelFormat) {
        case V4L2_PIX_FMT_BGR24:
            pass(0, bytesPerLine != 0 ? bytesPerLine : w * 3, h, w * 3, std::array{0, 1, 2});
            break;
        case V4L2_PIX_FMT_YUYV:
            // Each role is the table index for one byte of the repeating group: 0 for Y, 1 for U,
            // 2 for V. UYVY below has the same samples with chroma first.
            pass(0, bytesPerLine != 0 ? bytesPerLine : w * 2, h, w * 2, std::array{0, 1, 0, 2});
            break;
        case V4L2_PIX_FMT_UYVY:
            pass(0, bytesPerLine != 0 ? bytesPerLine : w * 2, h, w * 2, std::array{1, 0, 2, 0});
            break;
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: {
            const std::size_t stride = bytesPerLine != 0 ? bytesPerLine : w;
            // YVU420 stores the V plane first, so the first chroma plane takes table 2 and the
            // second takes 3 - 2 = 1; for YUV420 it is the reverse. At 640 x 480 without padding,
            // the chroma planes start at 307200 and at 307200 + 320 * 240 = 384000.
            const int u = pixelFormat == V4L2_PIX_FMT_YVU420 ? 2 : 1;
            const std::size_t chroma = stride / 2 * (h / 2);
            pass(0, stride, h, w, std::array{0});
            pass(stride * h, stride / 2, h / 2, w / 2, std::array{u});
            pass(stride * h + chroma, stride / 2, h / 2, w / 2, std::array{3 - u});
            break;
        }
        default:
            break;
    }
}

}  // namespace tl::capture
