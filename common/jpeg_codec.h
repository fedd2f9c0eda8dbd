#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bitmap.h"

namespace tl {

// JPEG compression with libjpeg-turbo. One encoder keeps its library handle and its
// output buffer between calls, so compressing one frame after another allocates
// nothing once the first frame has set the size.
class JpegEncoder {
  public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Compresses a Bgr24, Bgra32 or Gray8 picture at quality 1..100 (clamped) with
    // 4:2:0 chroma subsampling for colour pictures. The returned bytes stay valid
    // until the next call. Throws tl::Error on failure.
    std::span<const std::uint8_t> Encode(const ImageView& picture, int quality);

  private:
    void* handle_;
    std::vector<std::uint8_t> out_;
};

struct JpegInfo {
    int width = 0;
    int height = 0;
};

// The largest picture the decoder takes on, in pixels: 8192 x 8192, beyond every camera
// and recording size. A JPEG header is a few bytes and may declare up to 65535 x 65535
// pixels (12.9 GB as BGR); such a picture is refused as soon as its header is read,
// before anything is allocated for it, so a hostile file or camera sample costs nothing.
inline constexpr std::int64_t kMaxJpegPixels = std::int64_t{8192} * 8192;

class JpegDecoder {
  public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the size from the header; throws tl::Error when the data is not a JPEG or
    // when the picture has more than kMaxJpegPixels pixels.
    JpegInfo ReadInfo(const std::uint8_t* data, std::size_t size);

    // Decodes into `into`, resizing it to the picture's size in the requested format
    // (Bgr24, Bgra32 or Gray8). Throws tl::Error on data that cannot be decoded;
    // `into` then holds whatever the decoder produced before it gave up, or is untouched
    // when the header was refused (not a JPEG, or too large).
    void Decode(const std::uint8_t* data, std::size_t size, Bitmap& into,
                PixelFormat format = PixelFormat::Bgr24);

    // Decodes into an existing picture of exactly the JPEG's size.
    void DecodeInto(const std::uint8_t* data, std::size_t size, const ImageView& into);

  private:
    void DecodeChecked(const std::uint8_t* data, std::size_t size, const ImageView& into);
    void* handle_;
};

// Convenience wrappers for one-off use.
std::vector<std::uint8_t> EncodeJpeg(const ImageView& picture, int quality);
Bitmap DecodeJpeg(const std::vector<std::uint8_t>& data);

}  // namespace tl
