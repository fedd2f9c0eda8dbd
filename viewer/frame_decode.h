#pragma once

// Decoding the frames of an MJPEG stream file for display. Every byte of such a file may
// come from anywhere (the viewer opens any downloaded .mjpeg), so a frame that declares a
// huge picture, or cannot be decoded at all, is refused without touching the picture on
// show.

#include <cstdint>
#include <span>

#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl::viewer {

class FrameDecoder {
  public:
    // Throws tl::Error when the JPEG library cannot be set up.
    FrameDecoder() = default;

    // Decodes one frame into `picture` (Bgr24). The frame is decoded aside first, so that
    // on failure `picture` still holds the previous frame. Throws tl::Error for a frame
    // that is not a JPEG, cannot be decoded or holds more than kMaxJpegPixels pixels.
    void Decode(std::span<const std::uint8_t> frame, Bitmap& picture);

    // Gives back the memory of the picture decoded aside.
    void Release() { aside_ = Bitmap(); }

  private:
    JpegDecoder decoder_;
    Bitmap aside_;
};

}  // namespace tl::viewer
