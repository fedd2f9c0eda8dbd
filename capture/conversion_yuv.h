#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bitmap.h"

namespace tl::capture {

// The lookup tables of the YUV conversion. They fold the luma offset 16 and the chroma
// offset 128 into the constants, so a colour channel is one or two table reads, a sum,
// a division by 256 and a clamp:
//   Blue  = Clip((ValueY_298[Y] + ValueU_516[U]) / 256)
//   Green = Clip((ValueY_298[Y] + ValueU_100[U] + ValueV_208[V]) / 256)
//   Red   = Clip((ValueY_298[Y] + ValueV_409[V]) / 256)
// with the division truncating toward zero.
struct YuvTables {
    std::array<int, 256> ValueY_298{};  // Round(i * 298.082)
    std::array<int, 256> ValueU_100{};  // Round(i * -100.291)
    std::array<int, 256> ValueU_516{};  // Round(i * 516.412 - 70870.016)
    std::array<int, 256> ValueV_409{};  // Round(i * 408.583 - 57067.776)
    std::array<int, 256> ValueV_208{};  // Round(i * -208.12 + 34707.456)

    // Indices -1023..1024 stored from offset 0: 0 below zero, identity on 0..255, 255 above.
    static constexpr int kClipLow = -1023;
    static constexpr int kClipHigh = 1024;
    std::array<std::uint8_t, kClipHigh - kClipLow + 1> ValueClip{};

    std::uint8_t Clip(int v) const { return ValueClip[static_cast<std::size_t>(v - kClipLow)]; }
};

// Built on first use and never changed afterwards, so every converter and thread may
// share them.
const YuvTables& ConversionTables();

// Which implementation converts YUV to 24-bit pixels. Both give identical bytes; the
// AVX2 one exists because the table method does not vectorise.
enum class YuvPath {
    Table,  // the table method, pixel by pixel
    Avx2,   // exact integer arithmetic in 32-bit lanes; only where the CPU has AVX2
};

bool Avx2Supported();
// Avx2 where the CPU supports it, else Table.
YuvPath FastestYuvPath();

// Packed 4:2:2 (bytes Y0 U Y1 V per pixel pair), `to.height` rows of 2 * `to.width` bytes
// `srcStride` apart, into a Bgr24 picture, top row first. An odd last pixel of a row
// takes the chroma of the pair before it (neutral gray chroma in a one-pixel row).
void PackedYuvToBgr24(const std::uint8_t* src, std::ptrdiff_t srcStride, const ImageView& to,
                      YuvPath path);

// Planar 4:2:0: a luma plane of `to.width` x `to.height` bytes and two chroma planes of
// (width / 2) x (height / 2) bytes. Pixel (x, y) takes chroma (x / 2, y / 2); in a picture
// of odd size the last column and row take the chroma column or row before them, and a
// picture one pixel wide or high (no chroma at all) comes out gray-chroma.
void PlanarYuvToBgr24(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                      const ImageView& to, YuvPath path);
// The same with rows `lumaStride` apart in the luma plane and `chromaStride` apart in
// the chroma planes (a driver's padded rows).
void PlanarYuvToBgr24(const std::uint8_t* luma, std::ptrdiff_t lumaStride, const std::uint8_t* u,
                      const std::uint8_t* v, std::ptrdiff_t chromaStride, const ImageView& to,
                      YuvPath path);

// Gray = (100 R + 128 G + 28 B + 127) / 256, from the gray tables GrayConvR/G/B.
void Bgr24ToGray(const std::uint8_t* src, std::ptrdiff_t srcStride, const ImageView& to);
// The luma bytes of packed 4:2:2 rows.
void PackedYuvToGray(const std::uint8_t* src, std::ptrdiff_t srcStride, const ImageView& to);

}  // namespace tl::capture
