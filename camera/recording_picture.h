#pragma once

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

}  // namespace tl::camera
