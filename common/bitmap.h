#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tl {

enum class PixelFormat {
    Gray8,  // one byte per pixel, implied gray palette (entry i = RGB(i, i, i))
    Rgb16,  // two bytes per pixel (5-6-5); only the motion detector reads it
    Bgr24,  // the Frame bitmap: blue, green, red
    Bgra32  // the 32-bit working picture: blue, green, red, alpha
};

constexpr int BytesPerPixel(PixelFormat f) {
    switch (f) {
        case PixelFormat::Gray8:
            return 1;
        case PixelFormat::Rgb16:
            return 2;
        case PixelFormat::Bgr24:
            return 3;
        case PixelFormat::Bgra32:
            return 4;
    }
    return 0;
}

// Rows padded to a multiple of four bytes, as bitmaps have always been; a 32-bit
// picture therefore has no padding at all.
constexpr std::ptrdiff_t StrideFor(PixelFormat f, int width) {
    return (static_cast<std::ptrdiff_t>(width) * BytesPerPixel(f) + 3) & ~std::ptrdiff_t{3};
}

// A non-owning look at pixels somebody else owns: what every pixel routine takes.
struct ImageView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next, top row first
    PixelFormat format = PixelFormat::Bgr24;

    std::uint8_t* Row(int y) const { return data + y * stride; }
    bool Empty() const { return data == nullptr || width <= 0 || height <= 0; }
};

// An owning picture: the Frame bitmap (Bgr24), the gray bitmap (Gray8) and the 32-bit
// working picture (Bgra32) are all this type. Rows are stored top row first, each
// padded to four bytes. Pixels of a fresh or resized bitmap are zero (black).
class Bitmap {
  public:
    Bitmap() = default;
    Bitmap(int width, int height, PixelFormat format) { SetSize(width, height, format); }

    // Reallocates only when the byte size changes, so a per-frame SetSize to the same
    // size costs nothing. Contents are unspecified after a size change that keeps the
    // byte count; zero otherwise. Memory goes back when the size falls below half of
    // what is held (a 4K picture held at 640 x 480 would keep 25 MB for nothing).
    void SetSize(int width, int height, PixelFormat format);
    void SetSize(int width, int height) { SetSize(width, height, format_); }
    void SetFormat(PixelFormat format) { SetSize(width_, height_, format); }
    void Clear() { SetSize(0, 0, format_); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    std::ptrdiff_t Stride() const { return stride_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    std::size_t ByteSize() const { return pixels_.size(); }

    std::uint8_t* Data() { return pixels_.data(); }
    const std::uint8_t* Data() const { return pixels_.data(); }
    std::uint8_t* ScanLine(int y) { return pixels_.data() + y * stride_; }
    const std::uint8_t* ScanLine(int y) const { return pixels_.data() + y * stride_; }

    ImageView View() { return {pixels_.data(), width_, height_, stride_, format_}; }
    ImageView View() const {
        // Read-only callers take the view by const; the pointer stays mutable only to
        // keep one view type.
        return {const_cast<std::uint8_t*>(pixels_.data()), width_, height_, stride_, format_};
    }

    // Same size, format and pixels; padding bytes are not compared.
    friend bool operator==(const Bitmap& a, const Bitmap& b);

  private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::Bgr24;
    std::ptrdiff_t stride_ = 0;
    std::vector<std::uint8_t> pixels_;
};

// Resizes a buffer to `size` bytes (new bytes unspecified), with the same rule as a
// bitmap's memory: kept when it still fits, given back when the size falls below half of
// the capacity.
void FitBuffer(std::vector<std::uint8_t>& buffer, std::size_t size);

// Copies pixels between two bitmaps of the same size and format (stride may differ).
void CopyPixels(const ImageView& from, const ImageView& to);

}  // namespace tl
