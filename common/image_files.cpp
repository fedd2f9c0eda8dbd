/*
 * Turns a picture in memory into a complete PNG, BMP or JPEG byte sequence and passes it to the
 * file writers. Encoding finishes before a writer is called, so a picture that cannot be encoded
 * leaves the disk untouched. PNG output comes from libpng through callbacks that append to a
 * vector, and its errors travel back by longjmp before they become a tl::Error. BMP files are laid
 * out by hand, and JPEG data comes from JpegEncoder.
 */
#include "common/image_files.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/files.h"
#include "common/jpeg_codec.h"

namespace tl {
namespace {

// The io pointer is the vector that EncodePng registers with png_set_write_fn; libpng delivers the
// file in pieces, in order, so appending them builds it.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) {}

// Lives in EncodePng's frame, so the text is still there after the longjmp has left PngError.
struct PngErrorState {
    char message[256] = {};
};

// libpng's own error path: remember the text and return to the setjmp point. Throwing
// from here instead would unwind through C frames built without unwind tables.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    // A text longer than 255 characters is cut and still terminated.
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Runs the whole libpng write between one setjmp and its return, with nothing but
// plain C objects alive in this frame, as a longjmp requires.
bool WritePng(png_structp png, png_infop info, const ImageView& picture, int colorType) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Colour pixels lie in memory blue first while PNG stores red first; libpng swaps them as it
    // writes, leaving the picture itself unchanged.
    if (picture.format != PixelFormat::Gray8) {
        png_set_bgr(png);
    }
    for (int y = 0; y < picture.height; ++y) {
        png_write_row(png, picture.Row(y));
    }
    png_write_end(png, nullptr);
    return true;
}

// Drops warnings; with a null handler libpng would print them to stderr.
void PngWarning(png_structp, png_const_charp) {}

// Lowest byte first on any host: 0x1234 becomes 34 12.
void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const ImageView& picture) {
    if (picture.Empty()) {
        throw Error("PNG: cannot write an empty picture");
    }
    int colorType = 0;
    switch (picture.format) {
        case PixelFormat::Gray8:
            colorType = PNG_COLOR_TYPE_GRAY;
            break;
        case PixelFormat::Bgr24:
            colorType = PNG_COLOR_TYPE_RGB;
            break;
        case PixelFormat::Bgra32:
            colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        case PixelFormat::Rgb16:
            throw Error("PNG: unsupported pixel format");
    }
    std::vector<std::uint8_t> out;
    PngErrorState errorState;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errorState, PngError, PngWarning);
    if (png == nullptr) {
        throw Error("PNG: cannot create the writer");
    }
    png_infop info = png_create_info_struct(png);
    // Frees both structs on every way out, the throws included. It stands before the null test of
    // info so that png is released in that case too.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&png, &info};
    if (info == nullptr) {
        throw Error("PNG: cannot create the writer");
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
    if (!WritePng(png, info, picture, colorType)) {
        throw Error(std::string("PNG: ") + errorState.message);
    }
    return out;
}

std::vector<std::uint8_t> EncodeBmp(const ImageView& picture) {
    if (picture.Empty()) {
        throw Error("BMP: cannot write an empty picture");
    }
    if (picture.format == PixelFormat::Rgb16) {
        throw Error("BMP: unsupported pixel format");
    }
    const bool gray = picture.format == PixelFormat::Gray8;
    const int bits = gray ? 8 : 24;
    // BMP rows fill a multiple of four bytes, so 5 colour pixels need 16 bytes, not 15; the row
    // length relies on StrideFor for this.
    const auto rowBytes = static_cast<std::size_t>(
        StrideFor(gray ? PixelFormat::Gray8 : PixelFormat::Bgr24, picture.width));
    const std::size_t paletteBytes = gray ? 256 * 4 : 0;
    // Also the offset of the first pixel: 54 for colour, 54 + 1024 = 1078 for gray.
    const std::size_t headerBytes = 14 + 40 + paletteBytes;
    const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(picture.height);
    // The zero fill matters: the reserved fields, the compression field (0 is uncompressed), the
    // fourth byte of palette entries and the row padding are never written below.
    std::vector<std::uint8_t> out(headerBytes + imageBytes, 0);

    std::uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h + 2, static_cast<std::uint32_t>(out.size()));
    PutLe32(h + 10, static_cast<std::uint32_t>(headerBytes));
    std::uint8_t* ih = h + 14;
    PutLe32(ih + 0, 40);
    PutLe32(ih + 4, static_cast<std::uint32_t>(picture.width));
    PutLe32(ih + 8, static_cast<std::uint32_t>(picture.height));  // positive: bottom-up
    PutLe16(ih + 12, 1);
    PutLe16(ih + 14, static_cast<std::uint32_t>(bits));
    PutLe32(ih + 20, static_cast<std::uint32_t>(imageBytes));
    PutLe32(ih + 24, 3780);  // 96 dots per inch, in pixels per metre
    PutLe32(ih + 28, 3780);
    if (gray) {
        PutLe32(ih + 32, 256);
        std::uint8_t* pal = ih + 40;
        for (int i = 0; i < 256; ++i) {
            // Entry 200 becomes 200, 200, 200, 0, so a gray pixel's value serves directly as its
            // palette index.
            pal[i * 4 + 0] = pal[i * 4 + 1] = pal[i * 4 + 2] = static_cast<std::uint8_t>(i);
        }
    }

    std::uint8_t* pixels = out.data() + headerBytes;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.Row(y);
        // With a height of 3, source row 0 lands in slot 2, the last one in the file.
        std::uint8_t* dst = pixels + rowBytes * static_cast<std::size_t>(picture.height - 1 - y);
        if (picture.format == PixelFormat::Bgra32) {
            for (int x = 0; x < picture.width; ++x) {
                // Copies blue, green and red, already in BMP order, and skips the alpha byte.
                std::memcpy(dst + x * 3, src + x * 4, 3);
            }
        } else {
            std::memcpy(dst, src, static_cast<std::size_t>(picture.width) * (gray ? 1 : 3));
        }
    }
    return out;
}

// jpegQuality counts for Jpg alone, and the encoder clamps it to 1..100.
void SaveImageFile(const std::string& path, const ImageView& picture, ImageFileType type,
                   int jpegQuality) {
    switch (type) {
        case ImageFileType::Png:
            WriteFileAtomically(path, EncodePng(picture));
            return;
        case ImageFileType::Bmp:
            WriteFileAtomically(path, EncodeBmp(picture));
            return;
        case ImageFileType::Jpg: {
            // Encode returns a view of the encoder's own buffer, so the encoder must live until
            // the write is done.
            JpegEncoder encoder;
            WriteFileAtomically(path, encoder.Encode(picture, jpegQuality));
            return;
        }
    }
}

// The picture is encoded once, before a number is chosen, so a name taken meanwhile costs no
// second encoding.
std::string SaveNumberedImageFile(const std::string& base, int digits, int first,
                                  const ImageView& picture, ImageFileType type, int jpegQuality) {
    switch (type) {
        case ImageFileType::Png:
            return WriteNewNumberedFile(base, digits, first, EncodePng(picture));
        case ImageFileType::Bmp:
            return WriteNewNumberedFile(base, digits, first, EncodeBmp(picture));
        case ImageFileType::Jpg:
            break;
    }
    JpegEncoder encoder;
    return WriteNewNumberedFile(base, digits, first, encoder.Encode(picture, jpegQuality));
}

}  // namespace tl
