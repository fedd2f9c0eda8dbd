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

// Codes of the packed 4:2:2 and planar 4:2:0 layouts and of Motion-JPEG.
constexpr std::uint32_t kFourCCYuy2 = FourCC('Y', 'U', 'Y', '2');
constexpr std::uint32_t kFourCCYunv = FourCC('Y', 'U', 'N', 'V');
constexpr std::uint32_t kFourCCYuyv = FourCC('Y', 'U', 'Y', 'V');
constexpr std::uint32_t kFourCCI420 = FourCC('I', '4', '2', '0');
constexpr std::uint32_t kFourCCIyuv = FourCC('I', 'Y', 'U', 'V');
constexpr std::uint32_t kFourCCYv12 = FourCC('Y', 'V', '1', '2');
constexpr std::uint32_t kFourCCMjpg = FourCC('M', 'J', 'P', 'G');

// Whether a sample of `size` bytes is a whole picture of the stream's size in the given
// layout. Packed 4:2:2 also takes a sample of more rows than the picture when the row
// count is a multiple of 4 (some drivers pad the height); only the first rows are used.
// Motion-JPEG is accepted here whatever its size: the decoder decides.
// `bytesPerLine` is the driver's row length of the first plane (bytesperline); a value
// shorter than the pixels need (0 among them) means rows without padding. Planar 4:2:0
// chroma rows are then half that long, as V4L2 lays them out.
bool SampleSizeAccepted(std::uint32_t fourcc, int width, int height, std::size_t size,
                        std::ptrdiff_t bytesPerLine = 0);

// Turns one camera sample into the Frame bitmap (Bgr24) or, in gray mode, the gray
// bitmap (Gray8); the other bitmap is left alone. A front end keeps both at the stream's
// size; a target of another size or format is first made the stream's size. A JPEG of
// other dimensions than the stream's is drawn at the top left of the unchanged target:
// it covers only part of it, or is clipped.
// Holds a reused JPEG decoder and scratch picture, so one converter belongs to one capture
// front end and is used on one thread.
class FrameConverter {
  public:
    FrameConverter();

    // NotAccepted leaves the target as it was (a JPEG that fails part way through may
    // have written part of its picture).
    UnpackResult Unpack(std::uint32_t fourcc, int width, int height, const std::uint8_t* data,
                        std::size_t size, bool gray8, Bitmap& frame, Bitmap& gray);
    // The same for a driver that pads its rows to `bytesPerLine` bytes (see
    // SampleSizeAccepted); Motion-JPEG ignores it.
    UnpackResult Unpack(std::uint32_t fourcc, int width, int height, std::ptrdiff_t bytesPerLine,
                        const std::uint8_t* data, std::size_t size, bool gray8, Bitmap& frame,
                        Bitmap& gray);

  private:
    UnpackResult UnpackJpeg(const std::uint8_t* data, std::size_t size, Bitmap& target);

    JpegDecoder jpeg_;
    Bitmap jpegScratch_;
};

// The first line of the text drawn on a frame that could not be converted.
inline constexpr char kUnknownCompressionText[] = "Unknown compression";

// The second line of the text drawn on a frame that could not be converted:
// "DataSize: <N>  FourCC: <code>".
std::string UnknownCompressionDetail(std::size_t size, std::uint32_t fourcc);

}  // namespace tl::capture
