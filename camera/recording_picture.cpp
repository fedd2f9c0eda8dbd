/*
 * Makes the recorded picture by copying or stretching the frame, or takes over the camera's JPEG
 * bytes. Both paths ask RecordsAsInput, so they agree on which indexes keep the input size.
 */
#include "camera/recording_picture.h"

#include "camera/camera_logic.h"
#include "common/mjpeg_frame.h"
#include "imaging/stretch.h"

namespace tl::camera {

int MakeRecordingPicture(const ImageView& frame, int outputframesize, int currentQuality,
                         Bitmap& picture) {
    const auto& sizes = OutputFrameSizes();
    if (RecordsAsInput(outputframesize)) {
        picture.SetSize(frame.width, frame.height, frame.format);
        CopyPixels(frame, picture.View());
        return currentQuality;
    }
    // Only 1 to size - 1 gets here: with five entries, -1, 0 and 5 have returned above, so the
    // index is in range.
    const OutputFrameSize& size = sizes[static_cast<std::size_t>(outputframesize)];
    picture.SetSize(size.width, size.height, frame.format);
    imaging::StretchNearest(frame, picture.View());
    return size.quality;
}

bool RecordsAsInput(int outputframesize) {
    return outputframesize < 1 || outputframesize >= static_cast<int>(OutputFrameSizes().size());
}

bool TakeCameraJpeg(std::span<const std::uint8_t> sample, int outputframesize, int width,
                    int height, std::vector<std::uint8_t>& jpeg) {
    if (sample.empty() || !RecordsAsInput(outputframesize)) {
        // A reused buffer must not keep an earlier frame's bytes.
        jpeg.clear();
        return false;
    }
    return Usable(CompleteMjpegFrame(sample, width, height, jpeg));
}

}  // namespace tl::camera
