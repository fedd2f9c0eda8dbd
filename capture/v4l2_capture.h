#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/capture_framework.h"
#include "capture/v4l2_system.h"

namespace tl::capture {

// The capture framework on V4L2: video capture nodes of one or more system-call seams
// (the kernel, the simulated driver), listed seam by seam in device-number order.
class V4l2Framework final : public CaptureFramework {
  public:
    explicit V4l2Framework(std::vector<V4l2System*> systems);

    int EnumerateDevices(std::vector<DeviceEntry>& devices) override;
    std::unique_ptr<CaptureDevice> Bind(const DeviceEntry& device, int& result) override;
    std::vector<std::string> DeniedDevices() const override;

  private:
    std::vector<V4l2System*> systems_;
    std::vector<std::string> denied_;  // of the last enumeration
};

// Opens one node for capture; nullptr (and a failure in `result`) when the node cannot
// be opened or is no video capture device.
std::unique_ptr<CaptureDevice> OpenV4l2Device(V4l2System& system, const std::string& path,
                                              int& result);

// The component's code for a V4L2 pixel format: YUYV is "YUY2", MJPEG and JPEG are
// "MJPG", BGR24 is 0 (uncompressed RGB), YUV420 is "I420", YVU420 is "YV12"; every
// other format keeps its own four characters.
std::uint32_t FourCCFromV4l2(std::uint32_t pixelFormat);

// Sizes a camera with a stepwise or continuous size range is offered in: the common
// picture sizes that fall on the range's grid, smallest first.
std::vector<std::pair<int, int>> CommonSizesWithin(int minWidth, int maxWidth, int stepWidth,
                                                   int minHeight, int maxHeight, int stepHeight);

}  // namespace tl::capture
