#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace tl::capture {

// The controls of the simulated camera, as a UVC camera has them: brightness,
// contrast, saturation, hue, gamma, gain, sharpness, backlight compensation, power-line
// frequency, automatic white balance with its temperature, automatic exposure (a menu
// with holes: manual and aperture priority only) with the exposure time, automatic
// focus with the focus distance, a button that focuses once and a read-only focus
// status, and two motors (a continuous zoom and a pan speed). A value for an inactive
// control is refused with EACCES, as uvcvideo does, and a
// change of a value or of a flag sends V4L2_EVENT_CTRL to every descriptor that
// subscribed, except the one that made it.
//
// Not thread-safe: the driver's mutex guards it.
class SimulatedControls {
  public:
    struct Options {
        bool present = true;   // false: a device without any control
        bool extended = true;  // false: no VIDIOC_QUERY_EXT_CTRL and no *_EXT_CTRLS (ENOTTY)
        bool events = true;    // false: no control events (ENOTTY)
        // true: one 64-bit control as well (kWideControl), reached through the extended
        // requests only, as the kernel has it.
        bool wide = false;
    };

    // The 64-bit control: "Exposure Time, Nanoseconds", 0 to 2^40, default 5 s (beyond
    // 32 bits).
    static constexpr std::uint32_t kWideControl = 0x009a0900 + 0x800;  // camera class
    static constexpr std::int64_t kWideMaximum = std::int64_t{1} << 40;
    static constexpr std::int64_t kWideDefault = 5'000'000'000;

    // A lookup per byte of a sample, chosen by what the byte holds: for BGR24 blue,
    // green, red; for the YUV formats Y, U, V.
    struct PictureTables {
        bool identity = true;
        std::array<std::array<std::uint8_t, 256>, 3> lut{};
    };

    // One control's fixed description (the table of the simulated camera).
    struct Info;

    SimulatedControls() : SimulatedControls(Options{}) {}
    explicit SimulatedControls(Options options);

    static bool IsControlRequest(unsigned long request);
    // The kernel's convention: -1 with errno set on failure.
    int Ioctl(int fd, unsigned long request, void* arg);

    // A descriptor was closed: its subscriptions and events go.
    void Forget(int fd);
    bool EventsPending(int fd) const;

    int Value(std::uint32_t id) const;
    std::int64_t WideValue() const { return wideValue_; }
    // The camera changes a value by itself (an automatic mode at work): no event is
    // sent, as uvcvideo sends none for these.
    void Adjust(std::uint32_t id, std::int32_t value);
    // Writes of the control's value so far (taken, ignored or refused).
    int Writes(std::uint32_t id) const;
    // Every control back to its default and the count of writes at 0 (no events: a
    // freshly plugged camera).
    void Reset();
    // From now on `request` (0: every control request) on control `id` (0: on every
    // control) fails with `err`.
    void Fail(unsigned long request, std::uint32_t id, int err);

    // The effect of the controls on the picture for YUV or RGB samples; rebuilt only
    // after a change.
    const PictureTables& Tables(bool yuv);
    // Counts changes that alter the picture.
    std::uint64_t PictureGeneration() const { return pictureGeneration_; }

  private:
    struct Subscriber {
        std::set<std::uint32_t> ids;
        std::set<std::uint32_t> feedback;  // ids subscribed with V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK
        std::deque<std::vector<std::uint8_t>> events;  // v4l2_event bytes
        std::uint32_t sequence = 0;
    };
    const Info* Find(std::uint32_t id) const;
    const Info* Next(std::uint32_t after) const;
    std::uint32_t FlagsOf(const Info& info) const;
    int Fault(unsigned long request, std::uint32_t id) const;
    // Sets a value as a write does and sends the events it causes; -1/errno on failure.
    int Write(int fd, std::uint32_t id, std::int32_t& value, bool extended);
    std::vector<std::uint8_t> Event(const Info& info, std::uint32_t changes) const;
    void Send(int originFd, const Info& info, std::uint32_t changes);

    // The extended requests on the 64-bit control; -1/errno on failure.
    int WideQuery(std::uint32_t asked, bool next, void* arg) const;
    Options options_;
    std::map<std::uint32_t, std::int32_t> values_;
    std::int64_t wideValue_ = kWideDefault;
    std::map<std::uint32_t, int> writes_;
    std::map<int, Subscriber> subscribers_;
    struct FaultEntry {
        unsigned long request;
        std::uint32_t id;
        int err;
    };
    std::vector<FaultEntry> faults_;
    std::uint64_t pictureGeneration_ = 1;
    std::uint64_t tablesGeneration_[2] = {0, 0};
    PictureTables tables_[2];
};

// Runs the tables over one sample of `pixelFormat` in place (rows of `bytesPerLine`,
// padding left alone). Compressed formats are not touched.
void ApplyPictureTables(const SimulatedControls::PictureTables& tables, std::uint32_t pixelFormat,
                        int width, int height, std::size_t bytesPerLine, std::uint8_t* data,
                        std::size_t size);

// True for the formats whose samples hold Y, U and V.
bool IsYuvPixelFormat(std::uint32_t pixelFormat);

}  // namespace tl::capture
