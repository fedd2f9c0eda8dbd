#include "camera/recording_picture.h"

#include "camera/camera_logic.h"
#include "imaging/stretch.h"

namespace tl::camera {

int MakeRecordingPicture(const ImageView& frame, int outputframesize, int currentQuality,
                         Bitmap& picture) {
    const auto& sizes = OutputFrameSizes();
    if (outputframesize < 1 || outputframesize >= static_cast<int>(sizes.size())) {
        picture.SetSize(frame.width, frame.height, frame.format);
        CopyPixels(frame, picture.View());
        return currentQuality;
    }
    const OutputFrameSize& size = sizes[static_cast<std::size_t>(outputframesize)];
    picture.SetSize(size.width, size.height, frame.format);
    imaging::StretchNearest(frame, picture.View());
    return size.quality;
}

}  // namespace tl::camera
