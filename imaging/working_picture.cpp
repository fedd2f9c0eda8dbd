#include "imaging/working_picture.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tl::imaging {
namespace {

// 24 <-> 32 bits per pixel runs on every frame, so the rows go through SSSE3 byte
// shuffles, 4 pixels a step, where the processor has them (chosen once at run time);
// the plain loops below give the same bytes and do the rest of each row.

void RowTo32Plain(const std::uint8_t* s, std::uint8_t* d, int from, int to) {
    for (int x = from; x < to; ++x) {
        d[x * 4 + 0] = s[x * 3 + 0];
        d[x * 4 + 1] = s[x * 3 + 1];
        d[x * 4 + 2] = s[x * 3 + 2];
        d[x * 4 + 3] = 255;
    }
}

// Target column x shows source column `MirrorSource(x, w)`: w-1 for the first column,
// then w-x, so the leftmost source column is never shown.
inline int MirrorSource(int x, int w) {
    return x == 0 ? w - 1 : w - x;
}

void RowFrom32Plain(const std::uint8_t* s, std::uint8_t* d, int w, bool mirror, int from, int to) {
    for (int x = from; x < to; ++x) {
        const int sx = mirror ? MirrorSource(x, w) : x;
        d[x * 3 + 0] = s[sx * 4 + 0];
        d[x * 3 + 1] = s[sx * 4 + 1];
        d[x * 3 + 2] = s[sx * 4 + 2];
    }
}

__attribute__((target("ssse3"))) void RowTo32Ssse3(const std::uint8_t* s, std::uint8_t* d, int w) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // Each step reads 16 source bytes for 4 pixels (12 bytes): stop while 4 spare bytes
    // remain in the row so the read never passes its end.
    for (; x + 6 <= w; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4),
                         _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
    }
    RowTo32Plain(s, d, x, w);
}

__attribute__((target("ssse3"))) void RowFrom32Ssse3(const std::uint8_t* s, std::uint8_t* d, int w,
                                                     bool mirror) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Four pixels in reverse order: source pixels 3, 2, 1, 0 of the loaded group.
    const __m128i packReversed =
        _mm_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1);
    int x = mirror ? 1 : 0;
    if (mirror) {
        RowFrom32Plain(s, d, w, true, 0, 1);
    }
    // Each step writes 16 bytes of which 12 are pixels; the next step overwrites the
    // rest, and the loop stops while a whole spare pixel group remains in the row.
    for (; x + 6 <= w; x += 4) {
        __m128i out;
        if (mirror) {
            // Target x .. x+3 come from source w-x .. w-x-3, i.e. the group at w-x-3.
            const __m128i in =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (w - x - 3) * 4));
            out = _mm_shuffle_epi8(in, packReversed);
        } else {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
            out = _mm_shuffle_epi8(in, pack);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 3), out);
    }
    RowFrom32Plain(s, d, w, mirror, x, w);
}

bool HaveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

}  // namespace

void CopyTo32Rows(const ImageView& frame, const ImageView& work32, int first, int last) {
    if (work32.width != frame.width || work32.height != frame.height ||
        work32.format != PixelFormat::Bgra32) {
        throw std::invalid_argument("CopyTo32Rows: sizes differ");
    }
    const bool fast = HaveSsse3();
    for (int y = std::max(first, 0); y < std::min(last, frame.height); ++y) {
        if (fast) {
            RowTo32Ssse3(frame.Row(y), work32.Row(y), frame.width);
        } else {
            RowTo32Plain(frame.Row(y), work32.Row(y), 0, frame.width);
        }
    }
}

void CopyTo32(const ImageView& frame, Bitmap& work32) {
    if (work32.Width() != frame.width || work32.Height() != frame.height ||
        work32.Format() != PixelFormat::Bgra32) {
        work32.SetSize(frame.width, frame.height, PixelFormat::Bgra32);
    }
    CopyTo32Rows(frame, work32.View(), 0, frame.height);
}

void CopyFrom32Rows(const ImageView& work32, const ImageView& frame, bool mirror, int first,
                    int last) {
    if (work32.width != frame.width || work32.height != frame.height) {
        throw std::invalid_argument("CopyFrom32: sizes differ");
    }
    const bool fast = HaveSsse3();
    for (int y = std::max(first, 0); y < std::min(last, frame.height); ++y) {
        if (fast) {
            RowFrom32Ssse3(work32.Row(y), frame.Row(y), frame.width, mirror);
        } else {
            RowFrom32Plain(work32.Row(y), frame.Row(y), frame.width, mirror, 0, frame.width);
        }
    }
}

void MapGrayRows(const ImageView& frame, const GrayTable& table, bool mirror, int first, int last) {
    if (frame.format != PixelFormat::Bgr24) {
        throw std::invalid_argument("MapGrayRows: not a 24-bit frame");
    }
    const int w = frame.width;
    if (w <= 0) {
        return;
    }
    // The levels of a row in the order they are written: the mirror reads columns the row
    // has already been written over, so a row's levels are taken out first.
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(w));
    for (int y = std::max(first, 0); y < std::min(last, frame.height); ++y) {
        std::uint8_t* row = frame.Row(y);
        if (mirror) {
            levels[0] = row[MirrorSource(0, w) * 3];
            for (int x = 1; x < w; ++x) {
                levels[static_cast<std::size_t>(x)] = row[(w - x) * 3];
            }
        } else {
            for (int x = 0; x < w; ++x) {
                levels[static_cast<std::size_t>(x)] = row[x * 3];
            }
        }
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            const std::uint32_t c0 = table[levels[static_cast<std::size_t>(x)]];
            const std::uint32_t c1 = table[levels[static_cast<std::size_t>(x) + 1]];
            const std::uint32_t c2 = table[levels[static_cast<std::size_t>(x) + 2]];
            const std::uint32_t c3 = table[levels[static_cast<std::size_t>(x) + 3]];
            const std::uint32_t words[3] = {c0 | (c1 << 24), (c1 >> 8) | (c2 << 16),
                                            (c2 >> 16) | (c3 << 8)};
            std::memcpy(row + x * 3, words, sizeof words);
        }
        for (; x < w; ++x) {
            const std::uint32_t c = table[levels[static_cast<std::size_t>(x)]];
            row[x * 3 + 0] = static_cast<std::uint8_t>(c);
            row[x * 3 + 1] = static_cast<std::uint8_t>(c >> 8);
            row[x * 3 + 2] = static_cast<std::uint8_t>(c >> 16);
        }
    }
}

void CopyFrom32(const ImageView& work32, const ImageView& frame, bool mirror) {
    CopyFrom32Rows(work32, frame, mirror, 0, frame.height);
}

}  // namespace tl::imaging
