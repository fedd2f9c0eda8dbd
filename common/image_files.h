#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bitmap.h"

namespace tl {

// PNG with libpng's default writer settings. Bgr24, Bgra32 (alpha kept) and Gray8.
std::vector<std::uint8_t> EncodePng(const ImageView& picture);

// A 24-bit BMP file (BITMAPFILEHEADER + BITMAPINFOHEADER, bottom row first as the
// format requires). Bgra32 pictures are written without their alpha; Gray8 pictures
// are written as 8-bit BMPs with a gray palette.
std::vector<std::uint8_t> EncodeBmp(const ImageView& picture);

enum class ImageFileType { Png, Jpg, Bmp };

// Encodes and writes a picture file; throws tl::Error with the reason on failure.
// The file is written to a temporary name beside the target and renamed over it, so
// a failed write never leaves a half-written file under the target's name.
void SaveImageFile(const std::string& path, const ImageView& picture, ImageFileType type,
                   int jpegQuality = 92);

// Encodes a picture and writes it under the first free numbered name of `base` (see
// WriteNewNumberedFile), never replacing a file; returns the name written.
std::string SaveNumberedImageFile(const std::string& base, int digits, int first,
                                  const ImageView& picture, ImageFileType type,
                                  int jpegQuality = 92);

}  // namespace tl
