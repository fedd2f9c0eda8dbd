/*
 * Sizes, compares and copies pixel memory whose rows may end in padding bytes. SetSize and
 * FitBuffer follow the same rule for giving memory back, while equality and CopyPixels reject a
 * differing size or format before they touch a row.
 */
#include "common/bitmap.h"

#include <cstring>
#include <stdexcept>

namespace tl {

void Bitmap::SetSize(int width, int height, PixelFormat format) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("Bitmap size cannot be negative");
    }
    // A Bgr24 row 5 pixels wide takes 15 bytes and is padded to a stride of 16.
    const std::ptrdiff_t stride = StrideFor(format, width);
    const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // The memory first: a picture that finds none keeps its old size and pixels whole,
    // rather than a size its pixels do not have.
    if (bytes != pixels_.size()) {
        if (bytes < pixels_.capacity() / 2) {
            // Swapping with a new vector really frees the memory; assign would keep the old
            // capacity.
            std::vector<std::uint8_t>(bytes, 0).swap(pixels_);
        } else {
            pixels_.assign(bytes, 0);
        }
    }
    width_ = width;
    height_ = height;
    format_ = format;
    stride_ = stride;
}

void FitBuffer(std::vector<std::uint8_t>& buffer, std::size_t size) {
    if (size < buffer.capacity() / 2) {
        // This branch drops the old contents, whereas resize below keeps the leading bytes.
        std::vector<std::uint8_t>(size).swap(buffer);
    } else if (size != buffer.size()) {
        buffer.resize(size);
    }
}

bool operator==(const Bitmap& a, const Bitmap& b) {
    if (a.width_ != b.width_ || a.height_ != b.height_ || a.format_ != b.format_) {
        return false;
    }
    const auto rowBytes = static_cast<std::size_t>(a.width_) * BytesPerPixel(a.format_);
    for (int y = 0; y < a.height_; ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

void CopyPixels(const ImageView& from, const ImageView& to) {
    if (from.width != to.width || from.height != to.height || from.format != to.format) {
        throw std::invalid_argument("CopyPixels: pictures differ in size or format");
    }
    const auto rowBytes = static_cast<std::size_t>(from.width) * BytesPerPixel(from.format);
    // Equal strides allow one block copy, padding included, so both buffers must hold the last
    // row's padding too.
    if (from.stride == to.stride) {
        std::memcpy(to.data, from.data, static_cast<std::size_t>(from.stride) * from.height);
        return;
    }
    for (int y = 0; y < from.height; ++y) {
        std::memcpy(to.Row(y), from.Row(y), rowBytes);
    }
}

}  // namespace tl
