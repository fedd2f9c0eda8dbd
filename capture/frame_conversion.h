#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bitmap.h"
#include "common/jpeg_codec.h"

namespace tl::capture {

// Four-character codes, low byte first, as capture formats name their compression.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// Uncompressed 24-bit RGB is code 0.
constexpr std::uint32_t kFourCCRgb = 0;

// The code's four characters, or "RGB" for 0.
std::string FourCCText(std::uint32_t fourcc);

enum class UnpackResult {
    Converted,    // the picture is in the target bitmap
    NotAccepted,  // size or code not accepted, or the JPEG could not be decoded
};

// Turns one camera sample into the Frame bitmap (Bgr24) or, in gray mode, the gray
// bitmap (Gray8). Both targets already have the stream's size; they are not resized.
// Holds the conversion tables (built once) and a reused JPEG decoder, so one converter
// belongs to one capture front end and is used on one thread.
class FrameConverter {
public:
    FrameConverter();

    UnpackResult Unpack(std::uint32_t fourcc, int width, int height, const std::uint8_t* data,
                        std::size_t size, bool gray8, Bitmap& frame, Bitmap& gray);

private:
    JpegDecoder jpeg_;
    Bitmap jpegScratch_;
};

// The second line of the text drawn on a frame that could not be converted:
// "DataSize: <N>  FourCC: <code>".
std::string UnknownCompressionDetail(std::size_t size, std::uint32_t fourcc);

}  // namespace tl::capture
