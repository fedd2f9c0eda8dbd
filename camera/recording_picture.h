#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bitmap.h"

namespace tl::camera {

// The picture a frame is recorded as (the frame pipeline's recording step). With
// "Same as input" (index 0, or an index outside the output frame size list) `picture`
// becomes a copy of the frame and the quality stays `currentQuality`; with a fixed size
// the frame is stretched over the whole of that size, its aspect ratio ignored (a 4:3
// frame comes out 16:9), and the size's quality is returned. The caller stores the
// returned quality in `syncompression` and hands `picture` to the writer; the picture
// keeps no reference to the frame. Runs on the GUI thread: a copy or a nearest-neighbour
// stretch only, the compression is the writer's.
int MakeRecordingPicture(const ImageView& frame, int outputframesize, int currentQuality,
                         Bitmap& picture);

// Whether `outputframesize` records the frame at its own size ("Same as input").
bool RecordsAsInput(int outputframesize);

// The camera's own Motion-JPEG frame as the recorded picture, without decoding and
// compressing it again: for a frame no effect changed, recorded "Same as input" at
// `width` x `height`. True with the complete JPEG in `jpeg` (see CompleteMjpegFrame);
// false when the frame cannot be taken as it is (another size, a broken or unusual
// JPEG, another output size): the caller records the decoded frame instead.
bool TakeCameraJpeg(std::span<const std::uint8_t> sample, int outputframesize, int width,
                    int height, std::vector<std::uint8_t>& jpeg);

}  // namespace tl::camera
