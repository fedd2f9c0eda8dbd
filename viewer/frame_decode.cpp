/*
 * Decodes a frame into a spare bitmap, swapped in on success.
 */
#include "viewer/frame_decode.h"

#include <utility>

namespace tl::viewer {

void FrameDecoder::Decode(std::span<const std::uint8_t> frame, Bitmap& picture) {
    decoder_.Decode(frame.data(), frame.size(), aside_, PixelFormat::Bgr24);
    // The replaced picture becomes the next call's decode target.
    std::swap(picture, aside_);
}

}  // namespace tl::viewer
