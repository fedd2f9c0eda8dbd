#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/v4l2_system.h"

namespace tl::capture {

// The camera's own controls (brightness, exposure, focus, ...) as V4L2 describes them.
// Plain data, so that the dialog, the kept values and the tests share one picture of a
// control whatever answered the questions.

enum class ControlType {
    Integer,
    Boolean,
    Menu,
    IntegerMenu,
    Button,
    Class,
    Integer64,
    Bitmask,
    Other
};

struct ControlMenuEntry {
    std::uint32_t index = 0;  // the value that selects it
    std::string label;        // a menu's text; an integer menu's number as text
};

// The flags of a control (V4L2_CTRL_FLAG_*), which change while the camera runs: a
// control is inactive while its automatic partner is on, grabbed while streaming.
struct CameraControl {
    std::uint32_t id = 0;
    ControlType type = ControlType::Other;
    std::string name;  // as the driver names it ("White Balance, Automatic")
    std::string key;   // the same in lower case with underscores ("white_balance_automatic")
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 0;
    std::int64_t defaultValue = 0;
    std::int64_t value = 0;  // current value; 0 for buttons, classes and unreadable ones
    bool valueKnown = false;
    std::uint32_t flags = 0;
    // Only the entries the driver has: a menu may skip indices.
    std::vector<ControlMenuEntry> menu;

    std::uint32_t ControlClass() const { return id & 0x0FFF0000u; }
    bool Disabled() const;
    bool Inactive() const;
    bool ReadOnly() const;
    bool Grabbed() const;
    bool Volatile() const;
    bool WriteOnly() const;
    // A value of this control can be set and read back (not a heading, not a button).
    bool HoldsValue() const;
};

// What a V4L2_EVENT_CTRL event says about one control.
struct ControlEvent {
    std::uint32_t id = 0;
    bool valueChanged = false;
    bool flagsChanged = false;
    bool rangeChanged = false;
    std::int64_t value = 0;
    std::uint32_t flags = 0;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 0;
    std::int64_t defaultValue = 0;
};

// The name as v4l2-ctl and forums write it: lower case, every run of other characters
// one underscore, none at either end ("Exposure Time, Absolute" -> "exposure_time_absolute").
std::string ControlKeyName(std::string_view name);

// Every name a control with this id has had across kernel versions ("auto_exposure" and
// the older "exposure_auto"): a value kept under any of them belongs to that control,
// whichever name this kernel gives it. Empty for controls that were never renamed.
std::vector<std::string> ControlKeyAliases(std::uint32_t id);

// Controls that start a motor when set (write-only ones, relative moves and speeds:
// "Zoom, Continuous", "Pan, Speed", "Focus, Relative", ...). Setting one again at every
// stream start would drive a pan-tilt head to its end stops, so they are never kept.
bool IsMotionControl(const CameraControl& control);

// Modes that decide whether other controls take a value (automatic exposure, white
// balance, focus, gain, ...): they are set before the values that depend on them.
bool IsAutomaticModeControl(std::uint32_t id);

// The control's value text for messages and the manual ("50 Hz", "-12"); the focus
// status by the names of its bits ("Busy", "Reached", "Failed"; "Idle" for none).
std::string ControlValueText(const CameraControl& control, std::int64_t value);

// --- Talking to the driver (through the system-call seam) ---
// Results in the capture component's convention: 0 = success, negative = -errno.

// Every control of the open device in the driver's order, class headings included:
// VIDIOC_QUERY_EXT_CTRL with V4L2_CTRL_FLAG_NEXT_CTRL, or VIDIOC_QUERYCTRL for drivers
// without it, or (for drivers that cannot iterate at all) the standard user and camera
// ids one by one. Disabled controls are left out. Current values are read.
int EnumerateControls(V4l2System& system, int fd, std::vector<CameraControl>& controls);

// One control's description, flags and current value.
int QueryControl(V4l2System& system, int fd, std::uint32_t id, CameraControl& control);

// VIDIOC_G_EXT_CTRLS (VIDIOC_G_CTRL for drivers without it); 64-bit controls are read
// whole.
int GetControlValue(V4l2System& system, int fd, std::uint32_t id, std::int64_t& value);

// VIDIOC_S_EXT_CTRLS (VIDIOC_S_CTRL for drivers without it; 64-bit controls through
// value64, 32-bit ones clamped to their type); `applied` is what the
// driver holds afterwards (a clamped or stepped value, or the old one when it ignored
// the request), read back; it is the requested value when the control cannot be read.
int SetControlValue(V4l2System& system, int fd, std::uint32_t id, std::int64_t value,
                    std::int64_t& applied);

// V4L2_EVENT_CTRL for each control; a driver without events answers ENOTTY, which is
// returned (the picture works without them).
int SubscribeControlEvents(V4l2System& system, int fd, const std::vector<CameraControl>& controls);

// One pending event; kNothingDone when none is left.
int DequeueControlEvent(V4l2System& system, int fd, ControlEvent& event);

// --- Kept values ---

// A value kept for a control, to be set on the device.
struct PlannedControlValue {
    std::uint32_t id = 0;
    std::string key;  // the control's key today
    std::int64_t value = 0;
};

// Kept values (key, text) matched to the camera's controls and put in the order they
// must be set: automatic modes first, then the values that depend on them. Unknown keys,
// values that are not integers and values of read-only controls and buttons are left
// out silently (hand-edited garbage), and so are controls that move a motor
// (IsMotionControl); values the control cannot take (outside its range,
// a menu index it does not have) go to `refused` as "key=value".
std::vector<PlannedControlValue> PlanControlValues(
    const std::vector<CameraControl>& controls,
    const std::vector<std::pair<std::string, std::string>>& kept,
    std::vector<std::string>& refused);

// What the user knows the failure by ("the control is busy (EBUSY)").
std::string ControlErrorText(int result);

}  // namespace tl::capture
