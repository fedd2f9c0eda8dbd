/*
 * Reads, changes and watches camera controls through the Ioctl call of a V4l2System, keeping no
 * state between calls: what is known about a control comes back in a CameraControl. Listing goes
 * from Iterate or the id probe through Query and FillFrom to Complete, which adds the menu and the
 * current value. Requests try the extended ioctls first and fall back to the old ones where the
 * driver lacks them. PlanControlValues sends nothing to the device; it turns kept text into an
 * ordered list of values for the caller to apply. Failures travel as negated errno values, which
 * ControlErrorText turns into words.
 */
#include "capture/v4l2_controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "capture/capture_framework.h"

namespace tl::capture {

namespace {

// A driver that keeps answering (the same id again, an endless menu) must not hold the
// program: these bound every list.
constexpr int kMaxControls = 1024;
constexpr std::int64_t kMaxMenuIndices = 1024;

// The driver's names sit in fixed arrays, and one that fills its array has no terminating zero.
// strnlen stops at the array's end in that case, where a plain string constructor would read on.
std::string Text(const char* chars, std::size_t size) {
    return std::string(chars, strnlen(chars, size));
}

// The type chosen here steers everything later: Menu and IntegerMenu make ReadMenu ask for
// entries, and Other makes HoldsValue false, so such a control is listed but its value is neither
// read nor planned.
ControlType TypeOf(std::uint32_t v4l2Type) {
    switch (v4l2Type) {
        case V4L2_CTRL_TYPE_INTEGER:
            return ControlType::Integer;
        case V4L2_CTRL_TYPE_BOOLEAN:
            return ControlType::Boolean;
        case V4L2_CTRL_TYPE_MENU:
            return ControlType::Menu;
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            return ControlType::IntegerMenu;
        case V4L2_CTRL_TYPE_BUTTON:
            return ControlType::Button;
        case V4L2_CTRL_TYPE_CTRL_CLASS:
            return ControlType::Class;
        case V4L2_CTRL_TYPE_INTEGER64:
            return ControlType::Integer64;
        case V4L2_CTRL_TYPE_BITMASK:
            return ControlType::Bitmask;
        default:
            return ControlType::Other;  // strings, compound controls
    }
}

// Needs id, type, minimum and maximum, so it runs after FillFrom. Each entry carries its own index
// because holes make list position and index differ: with a range of 0 to 3 and index 2 refused,
// the entries are 0, 1 and 3, and the third entry has index 3.
void ReadMenu(V4l2System& system, int fd, CameraControl& control) {
    control.menu.clear();
    if (control.type != ControlType::Menu && control.type != ControlType::IntegerMenu) {
        return;
    }
    // Caps the requests at kMaxMenuIndices: a range of 0 to 5000 stops at 1023. The loop starts no
    // lower than 0 because the index sent to the driver is unsigned and a negative one would wrap
    // to a huge number.
    const std::int64_t last = std::min(control.maximum, control.minimum + kMaxMenuIndices - 1);
    for (std::int64_t i = std::max<std::int64_t>(0, control.minimum); i <= last; ++i) {
        v4l2_querymenu m{};
        m.id = control.id;
        m.index = static_cast<std::uint32_t>(i);
        // A hole in the menu (an index the camera does not offer) answers EINVAL.
        if (system.Ioctl(fd, VIDIOC_QUERYMENU, &m) < 0) {
            continue;
        }
        ControlMenuEntry entry;
        entry.index = static_cast<std::uint32_t>(i);
        // The name and the value share memory in v4l2_querymenu, so only the control's type tells
        // which was filled. An integer menu's number becomes decimal text, which gives both kinds
        // of menu a label.
        entry.label = control.type == ControlType::Menu
                          ? Text(reinterpret_cast<const char*>(m.name), sizeof(m.name))
                          : std::to_string(static_cast<long long>(m.value));
        control.menu.push_back(std::move(entry));
    }
}

// Fills the description only; menu and value come from Complete. The driver's step is an unsigned
// 64-bit number and is capped at the largest signed one, since a plain cast could turn it
// negative.
void FillFrom(const v4l2_query_ext_ctrl& q, CameraControl& control) {
    control.id = q.id;
    control.type = TypeOf(q.type);
    control.name = Text(q.name, sizeof(q.name));
    control.key = ControlKeyName(control.name);
    control.minimum = q.minimum;
    control.maximum = q.maximum;
    control.step = static_cast<std::int64_t>(
        std::min<std::uint64_t>(q.step, std::numeric_limits<std::int64_t>::max()));
    control.defaultValue = q.default_value;
    control.flags = q.flags;
}

// The same mapping for the old query, whose ranges are 32-bit and widen without loss. Both
// overloads must fill the same fields, as later code does not know which query answered.
void FillFrom(const v4l2_queryctrl& q, CameraControl& control) {
    control.id = q.id;
    control.type = TypeOf(q.type);
    control.name = Text(reinterpret_cast<const char*>(q.name), sizeof(q.name));
    control.key = ControlKeyName(control.name);
    control.minimum = q.minimum;
    control.maximum = q.maximum;
    control.step = q.step;
    control.defaultValue = q.default_value;
    control.flags = q.flags;
}

// How a request asks: the extended query, or the old one for drivers that lack it.
enum class QueryKind { Extended, Plain };

int Query(V4l2System& system, int fd, QueryKind kind, std::uint32_t id, CameraControl& control) {
    if (kind == QueryKind::Extended) {
        v4l2_query_ext_ctrl q{};
        q.id = id;
        if (system.Ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) < 0) {
            return FailureFromErrno(errno);
        }
        FillFrom(q, control);
        return kOk;
    }
    v4l2_queryctrl q{};
    q.id = id;
    if (system.Ioctl(fd, VIDIOC_QUERYCTRL, &q) < 0) {
        return FailureFromErrno(errno);
    }
    FillFrom(q, control);
    return kOk;
}

// A failed read is not an error for the caller: the control stays listed with valueKnown false,
// and its value of 0 then means nothing. Test valueKnown before using value.
void ReadCurrent(V4l2System& system, int fd, CameraControl& control) {
    control.value = 0;
    control.valueKnown = false;
    if (!control.HoldsValue() || control.WriteOnly()) {
        return;
    }
    std::int64_t value = 0;
    if (GetControlValue(system, fd, control.id, value) == kOk) {
        control.value = value;
        control.valueKnown = true;
    }
}

void Complete(V4l2System& system, int fd, CameraControl& control) {
    ReadMenu(system, fd, control);
    ReadCurrent(system, fd, control);
}

// Iterates with V4L2_CTRL_FLAG_NEXT_CTRL. Returns false when the driver cannot iterate
// this way at all (the first request fails), so that the caller tries another way. A
// driver from before the flag answers EINVAL to it, like a driver without controls.
bool Iterate(V4l2System& system, int fd, QueryKind kind, std::vector<CameraControl>& controls) {
    // Id 0 with the flag asks for the first control. If that is 0x00980900, the next request
    // carries 0x80980900 and asks for the first control above it, so the ids must rise for the
    // loop to get anywhere.
    std::uint32_t id = 0;
    for (int n = 0; n < kMaxControls; ++n) {
        CameraControl control;
        // A failure after the first request ends the list with what was found so far, whatever the
        // error, and the enumeration counts as done.
        if (Query(system, fd, kind, id | V4L2_CTRL_FLAG_NEXT_CTRL, control) != kOk) {
            return n > 0;  // EINVAL after the last control
        }
        if (control.id <= id) {
            break;  // a driver that does not move on
        }
        // Moves on before the test for disabled controls; otherwise a disabled one would be asked
        // for again and end the loop as if the driver had stalled.
        id = control.id;
        if (!control.Disabled()) {
            Complete(system, fd, control);
            controls.push_back(std::move(control));
        }
    }
    return true;
}

// Keeps the class bits of an id and drops the control's number within the class: 0x009A0902 gives
// 0x009A0000. The extended requests expect the class of the controls they list.
int ExtClass(std::uint32_t id) {
    return static_cast<int>(id & 0x0FFF0000u);
}

// A 64-bit control answers and takes its value in value64; read as `value` it would be
// cut to its low half. Drivers without the extended query have no 64-bit controls.
bool IsWide(V4l2System& system, int fd, std::uint32_t id) {
    // A failed query counts as not wide. The call may overwrite errno, so use it only where no
    // earlier error still has to be read, as GetControlValue does after a success and
    // SetControlValue before its write.
    v4l2_query_ext_ctrl q{};
    q.id = id;
    return system.Ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) == 0 && q.type == V4L2_CTRL_TYPE_INTEGER64;
}

}  // namespace

bool CameraControl::Disabled() const {
    return (flags & V4L2_CTRL_FLAG_DISABLED) != 0;
}
bool CameraControl::Inactive() const {
    return (flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
}
bool CameraControl::ReadOnly() const {
    return (flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
}
bool CameraControl::Grabbed() const {
    return (flags & V4L2_CTRL_FLAG_GRABBED) != 0;
}
bool CameraControl::Volatile() const {
    return (flags & V4L2_CTRL_FLAG_VOLATILE) != 0;
}
bool CameraControl::WriteOnly() const {
    return (flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0;
}
// A button only triggers an action, a class is a heading, and the value of an Other control does
// not fit the 64-bit integer used here. ReadCurrent and PlanControlValues skip all three.
bool CameraControl::HoldsValue() const {
    return type != ControlType::Button && type != ControlType::Class && type != ControlType::Other;
}

// A run of other characters becomes one underscore, written only once a further letter or digit
// follows, so none stands at either end: "Exposure Time, Absolute" gives "exposure_time_absolute".
// Bytes outside ASCII count as gaps too. A name without ASCII letters or digits gives an empty
// key, which PlanControlValues passes over.
std::string ControlKeyName(std::string_view name) {
    std::string key;
    bool gap = false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !key.empty()) {
                key += '_';
            }
            key += static_cast<char>(c);
            gap = false;
        } else if (c >= 'A' && c <= 'Z') {
            if (gap && !key.empty()) {
                key += '_';
            }
            key += static_cast<char>(c - 'A' + 'a');
            gap = false;
        } else {
            gap = true;
        }
    }
    return key;
}

// The id of these controls stays the same while their name, and so their key, depends on the
// kernel. Values kept under one name can thus be found under another. The order counts:
// PlanControlValues tries the names from left to right.
std::vector<std::string> ControlKeyAliases(std::uint32_t id) {
    switch (id) {
        case V4L2_CID_EXPOSURE_AUTO:
            return {"auto_exposure", "exposure_auto"};
        case V4L2_CID_EXPOSURE_ABSOLUTE:
            return {"exposure_time_absolute", "exposure_absolute"};
        case V4L2_CID_FOCUS_AUTO:
            return {"focus_automatic_continuous", "focus_auto"};
        case V4L2_CID_AUTO_WHITE_BALANCE:
            // Before 5.18 uvcvideo named it after the white balance kind the camera has.
            return {"white_balance_automatic", "white_balance_temperature_auto",
                    "white_balance_component_auto"};
        case V4L2_CID_HUE_AUTO:
            return {"hue_automatic", "hue_auto"};
        case V4L2_CID_EXPOSURE_AUTO_PRIORITY:
            return {"exposure_dynamic_framerate", "exposure_auto_priority"};
        default:
            return {};
    }
}

// Marks the controls that PlanControlValues puts first. While an automatic mode is on, the manual
// value it governs may be inactive, so manual exposure has to be chosen before an exposure time
// can take hold.
bool IsAutomaticModeControl(std::uint32_t id) {
    switch (id) {
        case V4L2_CID_AUTO_WHITE_BALANCE:
        case V4L2_CID_AUTOGAIN:
        case V4L2_CID_HUE_AUTO:
        case V4L2_CID_AUTOBRIGHTNESS:
        case V4L2_CID_CHROMA_AGC:
        case V4L2_CID_EXPOSURE_AUTO:
        case V4L2_CID_EXPOSURE_AUTO_PRIORITY:
        case V4L2_CID_FOCUS_AUTO:
        case V4L2_CID_AUTO_N_PRESET_WHITE_BALANCE:
        case V4L2_CID_ISO_SENSITIVITY_AUTO:
            return true;
        default:
            return false;
    }
}

// These controls start a movement or shift a position instead of holding a setting, so sending a
// kept value again would move the camera. Write-only controls count as well, since they have no
// readable state to restore. PlanControlValues leaves them all out.
bool IsMotionControl(const CameraControl& control) {
    if (control.WriteOnly()) {
        return true;
    }
    switch (control.id) {
        case V4L2_CID_ZOOM_CONTINUOUS:
        case V4L2_CID_PAN_SPEED:
        case V4L2_CID_TILT_SPEED:
        case V4L2_CID_IRIS_RELATIVE:
        case V4L2_CID_PAN_RELATIVE:
        case V4L2_CID_TILT_RELATIVE:
        case V4L2_CID_FOCUS_RELATIVE:
        case V4L2_CID_ZOOM_RELATIVE:
            return true;
        default:
            break;
    }
    // A camera's own extension control by the same name.
    static const char* const kMotionKeys[] = {"zoom_continuous", "pan_speed",    "tilt_speed",
                                              "iris_relative",   "pan_relative", "tilt_relative",
                                              "focus_relative",  "zoom_relative"};
    // Compares the normalized key, so an extension control called "Pan Speed" is caught although
    // its id is none of those above.
    return std::any_of(std::begin(kMotionKeys), std::end(kMotionKeys),
                       [&](const char* key) { return control.key == key; });
}

// The focus status is a set of bits, not a menu: 5 gives "Busy, Failed", and 8, with no named bit,
// gives "8". An unnamed bit beside a named one is dropped, so 9 gives just "Busy".
std::string ControlValueText(const CameraControl& control, std::int64_t value) {
    if (control.id == V4L2_CID_AUTO_FOCUS_STATUS) {
        if (value == 0) {
            return "Idle";
        }
        std::string text;
        const std::pair<std::int64_t, const char*> bits[] = {
            {V4L2_AUTO_FOCUS_STATUS_BUSY, "Busy"},
            {V4L2_AUTO_FOCUS_STATUS_REACHED, "Reached"},
            {V4L2_AUTO_FOCUS_STATUS_FAILED, "Failed"}};
        for (const auto& [bit, name] : bits) {
            if ((value & bit) != 0) {
                text += (text.empty() ? "" : ", ") + std::string(name);
            }
        }
        return text.empty() ? std::to_string(static_cast<long long>(value)) : text;
    }
    // Matches on the entry's index, not its place in the list, because menus can have holes. A
    // value without an entry, or a control without a menu, falls through to the plain number.
    for (const ControlMenuEntry& e : control.menu) {
        if (e.index == value) {
            return e.label;
        }
    }
    return std::to_string(static_cast<long long>(value));
}

// Tries the extended iteration, then the plain one, then single ids. Success with an empty list is
// possible and means that the driver knows the request but offered no usable control.
int EnumerateControls(V4l2System& system, int fd, std::vector<CameraControl>& controls) {
    controls.clear();
    if (Iterate(system, fd, QueryKind::Extended, controls)) {
        return kOk;
    }
    controls.clear();
    if (Iterate(system, fd, QueryKind::Plain, controls)) {
        return kOk;
    }
    // A driver from before V4L2_CTRL_FLAG_NEXT_CTRL, or one without controls: the
    // standard ids one by one.
    controls.clear();
    // An error other than ENOTTY still shows that the request exists, so a camera without controls
    // gives kOk and an empty list. The failure at the end is left for a driver that answered
    // ENOTTY to each id.
    bool answered = false;  // the driver knows the request at all
    const auto probe = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t id = first; id < last; ++id) {
            CameraControl control;
            if (Query(system, fd, QueryKind::Plain, id, control) == kOk) {
                answered = true;
                if (!control.Disabled()) {
                    Complete(system, fd, control);
                    controls.push_back(std::move(control));
                }
            } else if (errno != ENOTTY) {
                answered = true;
            }
        }
    };
    probe(V4L2_CID_BASE, V4L2_CID_LASTP1);
    // The upper bound is exclusive, so this asks for 64 ids from the camera class base. Controls
    // outside the two ranges are not found this way.
    probe(V4L2_CID_CAMERA_CLASS_BASE, V4L2_CID_CAMERA_CLASS_BASE + 64);
    return answered ? kOk : FailureFromErrno(ENOTTY);
}

// Fills a local control first, so the caller's copy stays as it was on failure. Only ENOTTY leads
// to the old query; an unknown id keeps its own error. Unlike the enumeration, this also returns
// disabled controls.
int QueryControl(V4l2System& system, int fd, std::uint32_t id, CameraControl& control) {
    CameraControl fresh;
    int result = Query(system, fd, QueryKind::Extended, id, fresh);
    if (result == FailureFromErrno(ENOTTY)) {
        result = Query(system, fd, QueryKind::Plain, id, fresh);
    }
    if (result != kOk) {
        return result;
    }
    Complete(system, fd, fresh);
    control = std::move(fresh);
    return kOk;
}

// Writes value only on success. Only ENOTTY leads to the old request, because any other error is
// the driver's real answer about this control. A successful extended read costs one more query,
// which finds the control's width.
int GetControlValue(V4l2System& system, int fd, std::uint32_t id, std::int64_t& value) {
    v4l2_ext_control c{};
    c.id = id;
    v4l2_ext_controls list{};
    list.ctrl_class = static_cast<std::uint32_t>(ExtClass(id));
    list.count = 1;
    list.controls = &c;
    if (system.Ioctl(fd, VIDIOC_G_EXT_CTRLS, &list) == 0) {
        // 64-bit controls answer in value64, the others in value (the two share memory,
        // so the type decides).
        value = IsWide(system, fd, id) ? static_cast<std::int64_t>(c.value64) : c.value;
        return kOk;
    }
    if (errno != ENOTTY) {
        return FailureFromErrno(errno);
    }
    v4l2_control plain{};
    plain.id = id;
    if (system.Ioctl(fd, VIDIOC_G_CTRL, &plain) < 0) {
        return FailureFromErrno(errno);
    }
    value = plain.value;
    return kOk;
}

int SetControlValue(V4l2System& system, int fd, std::uint32_t id, std::int64_t value,
                    std::int64_t& applied) {
    // Clamps instead of cutting: 3000000000 becomes 2147483647, where dropping the upper bits
    // would give -1294967296. The driver then sees the end of the range and not an unrelated
    // number.
    const auto narrow = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    // The width has to be known before the write, as value and value64 share memory and the driver
    // reads the one that fits the control's type.
    const bool wide = IsWide(system, fd, id);
    v4l2_ext_control c{};
    c.id = id;
    if (wide) {
        c.value64 = value;
    } else {
        c.value = narrow;
    }
    v4l2_ext_controls list{};
    list.ctrl_class = static_cast<std::uint32_t>(ExtClass(id));
    list.count = 1;
    list.controls = &c;
    // The fallback for applied when the control cannot be read back, as with a write-only one. It
    // starts as the value sent and is replaced by what the driver put in its answer.
    std::int64_t written = wide ? value : narrow;
    if (system.Ioctl(fd, VIDIOC_S_EXT_CTRLS, &list) == 0) {
        // the driver returns the value it took
        written = wide ? static_cast<std::int64_t>(c.value64) : c.value;
    } else if (errno == ENOTTY) {
        v4l2_control plain{};
        plain.id = id;
        plain.value = narrow;
        if (system.Ioctl(fd, VIDIOC_S_CTRL, &plain) < 0) {
            return FailureFromErrno(errno);
        }
        written = plain.value;
    } else {
        return FailureFromErrno(errno);
    }
    // What stuck: a driver clamps, rounds to the step, or ignores a value while the
    // control is inactive, and says so only when asked.
    std::int64_t readBack = 0;
    applied = GetControlValue(system, fd, id, readBack) == kOk ? readBack : written;
    return kOk;
}

// One refused control does not stop the others, so a failure here can still leave some
// subscriptions in place. The first error is the one returned.
int SubscribeControlEvents(V4l2System& system, int fd, const std::vector<CameraControl>& controls) {
    int result = kOk;
    for (const CameraControl& control : controls) {
        if (control.type == ControlType::Class) {
            continue;
        }
        v4l2_event_subscription sub{};
        sub.type = V4L2_EVENT_CTRL;
        sub.id = control.id;
        if (system.Ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub) < 0) {
            const int err = errno;
            if (err == ENOTTY) {
                return FailureFromErrno(err);  // no events at all on this driver
            }
            if (result == kOk) {
                result = FailureFromErrno(err);
            }
        }
    }
    return result;
}

// Delivers one event per call, so call it until it returns kNothingDone to empty the queue. ENOENT
// is the driver's answer for an empty queue on a non-blocking descriptor. The event is left
// untouched unless the result is kOk.
int DequeueControlEvent(V4l2System& system, int fd, ControlEvent& event) {
    // Other kinds of event are not subscribed; should one come, it is passed over.
    for (int n = 0; n < kMaxControls; ++n) {
        v4l2_event e{};
        if (system.Ioctl(fd, VIDIOC_DQEVENT, &e) < 0) {
            return errno == ENOENT ? kNothingDone : FailureFromErrno(errno);
        }
        if (e.type != V4L2_EVENT_CTRL) {
            continue;
        }
        event = ControlEvent{};
        event.id = e.id;
        // The change bits are independent, and one event can report several at once, so test each
        // flag by itself.
        event.valueChanged = (e.u.ctrl.changes & V4L2_EVENT_CTRL_CH_VALUE) != 0;
        event.flagsChanged = (e.u.ctrl.changes & V4L2_EVENT_CTRL_CH_FLAGS) != 0;
        event.rangeChanged = (e.u.ctrl.changes & V4L2_EVENT_CTRL_CH_RANGE) != 0;
        // The event carries the control's type, so the right member can be picked without the
        // extra query that GetControlValue needs.
        event.value = e.u.ctrl.type == V4L2_CTRL_TYPE_INTEGER64 ? e.u.ctrl.value64 : e.u.ctrl.value;
        event.flags = e.u.ctrl.flags;
        event.minimum = e.u.ctrl.minimum;
        event.maximum = e.u.ctrl.maximum;
        event.step = e.u.ctrl.step;
        event.defaultValue = e.u.ctrl.default_value;
        return kOk;
    }
    return kNothingDone;
}

namespace {

// The whole text must be one decimal number, with blanks around it and a single sign allowed: "
// -12 " gives -12, while "12px", "0x10", "-" and an empty text give nothing. Leading zeros count
// towards the 18 digits.
std::optional<std::int64_t> ParseKeptInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Up to 18 digits cannot overflow; controls are 32-bit anyway.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Changes ASCII letters only and ignores the locale, which matches how ControlKeyName builds the
// keys that are looked up.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A menu value must be an index the camera listed, so a hole between minimum and maximum is
// refused. The step is not checked: with 0 to 100 in steps of 10, 37 passes here and the driver
// decides what becomes of it.
bool Accepts(const CameraControl& control, std::int64_t value) {
    switch (control.type) {
        case ControlType::Boolean:
            return value == 0 || value == 1;
        case ControlType::Menu:
        case ControlType::IntegerMenu:
            return std::any_of(control.menu.begin(), control.menu.end(),
                               [&](const ControlMenuEntry& e) { return e.index == value; });
        default:
            return value >= control.minimum && value <= control.maximum;
    }
}

}  // namespace

// The caller should apply the result in order: automatic modes first, then the other values, each
// group in the order of controls. Values the camera cannot take go to refused as "key=value"; kept
// keys that match no control are silently left out.
std::vector<PlannedControlValue> PlanControlValues(
    const std::vector<CameraControl>& controls,
    const std::vector<std::pair<std::string, std::string>>& kept,
    std::vector<std::string>& refused) {
    refused.clear();
    // The kept text for each key (keys compare without regard to case, as the file's do).
    std::map<std::string, std::string> byKey;
    for (const auto& [key, text] : kept) {
        // emplace keeps the first of two equal keys: "Gain" with 5 followed by "gain" with 9
        // leaves 5.
        byKey.emplace(Lower(key), text);
    }
    std::vector<PlannedControlValue> modes;
    std::vector<PlannedControlValue> values;
    for (const CameraControl& control : controls) {
        // An inactive control is not skipped, because a mode set earlier in the plan may be what
        // makes it active.
        if (!control.HoldsValue() || control.ReadOnly() || control.key.empty() ||
            IsMotionControl(control)) {
            continue;
        }
        // The control's own name first; then the names it had in other kernels.
        std::vector<std::string> names{control.key};
        for (const std::string& alias : ControlKeyAliases(control.id)) {
            if (alias != control.key) {
                names.push_back(alias);
            }
        }
        for (const std::string& name : names) {
            const auto it = byKey.find(name);
            if (it == byKey.end()) {
                continue;
            }
            const std::optional<std::int64_t> value = ParseKeptInteger(it->second);
            if (!value) {
                continue;  // garbage: this value only is ignored
            }
            // A number that does not fit ends the search, while unreadable text lets the next name
            // have its turn. The refusal is reported under the control's present key, even if the
            // value was kept under an older name.
            if (!Accepts(control, *value)) {
                refused.push_back(control.key + "=" +
                                  std::to_string(static_cast<long long>(*value)));
                break;
            }
            PlannedControlValue planned{control.id, control.key, *value};
            (IsAutomaticModeControl(control.id) ? modes : values).push_back(planned);
            break;
        }
    }
    modes.insert(modes.end(), values.begin(), values.end());
    return modes;
}

// Meant for failures only: -13 is negated to 13, which is EACCES. Zero or a positive result ends
// in the general text.
std::string ControlErrorText(int result) {
    switch (-result) {
        case EBUSY:
            return "the camera is busy with it (EBUSY)";
        case EACCES:
            return "it cannot be changed now (EACCES)";
        case EINVAL:
            return "the camera refused it (EINVAL)";
        case ENOTTY:
            return "the driver does not support it (ENOTTY)";
        case ERANGE:
            return "the value is out of range (ERANGE)";
        case ENODEV:
            return "the camera is gone (ENODEV)";
        case EIO:
            return "the camera did not answer (EIO)";
        case EILSEQ:
            return "the camera sent an answer that makes no sense (EILSEQ)";
        case EREMOTE:
            return "another part of the camera owns this control (EREMOTE)";
        case EPIPE:
            return "the camera refused the request (EPIPE)";
        case EPROTO:
            return "the camera reported an error of its own (EPROTO)";
        case ETIMEDOUT:
            return "the camera did not answer in time (ETIMEDOUT)";
        default:
            // Linux error numbers stay below 4096, so anything outside that span is not passed to
            // strerror. The text is copied into a string at once, since strerror may reuse its
            // buffer.
            return result < 0 && result > -4096 ? std::string(std::strerror(-result))
                                                : std::string("it failed");
    }
}

}  // namespace tl::capture
