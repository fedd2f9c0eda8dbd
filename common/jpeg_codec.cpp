#include "common/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "common/error.h"

namespace tl {
namespace {

int TurboPixelFormat(PixelFormat f) {
    switch (f) {
        case PixelFormat::Gray8:
            return TJPF_GRAY;
        case PixelFormat::Bgr24:
            return TJPF_BGR;
        case PixelFormat::Bgra32:
            return TJPF_BGRX;
        case PixelFormat::Rgb16:
            break;
    }
    throw Error("JPEG: unsupported pixel format");
}

std::string TurboError(void* handle) {
    return std::string("JPEG: ") + tjGetErrorStr2(static_cast<tjhandle>(handle));
}

}  // namespace

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {
    if (handle_ == nullptr) {
        throw Error("JPEG: cannot create the compressor");
    }
}

JpegEncoder::~JpegEncoder() {
    tjDestroy(static_cast<tjhandle>(handle_));
}

std::span<const std::uint8_t> JpegEncoder::Encode(const ImageView& picture, int quality) {
    if (picture.Empty()) {
        throw Error("JPEG: cannot compress an empty picture");
    }
    const bool gray = picture.format == PixelFormat::Gray8;
    const int subsampling = gray ? TJSAMP_GRAY : TJSAMP_420;
    // Compress straight into our own buffer sized for the worst case: no reallocation
    // inside the library and no copy afterwards. The buffer keeps its size between
    // calls so that growing it back does not clear megabytes on every frame.
    const unsigned long capacity = tjBufSize(picture.width, picture.height, subsampling);
    if (out_.size() < capacity) {
        out_.resize(capacity);
    }
    unsigned char* dest = out_.data();
    unsigned long size = capacity;
    const int rc = tjCompress2(static_cast<tjhandle>(handle_), picture.data, picture.width,
                               static_cast<int>(picture.stride), picture.height,
                               TurboPixelFormat(picture.format), &dest, &size, subsampling,
                               std::clamp(quality, 1, 100), TJFLAG_NOREALLOC);
    if (rc != 0) {
        throw Error(TurboError(handle_));
    }
    return {out_.data(), size};
}

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {
    if (handle_ == nullptr) {
        throw Error("JPEG: cannot create the decompressor");
    }
}

JpegDecoder::~JpegDecoder() {
    tjDestroy(static_cast<tjhandle>(handle_));
}

JpegInfo JpegDecoder::ReadInfo(const std::uint8_t* data, std::size_t size) {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (data == nullptr || size == 0 ||
        tjDecompressHeader3(static_cast<tjhandle>(handle_), data, size, &width, &height,
                            &subsampling, &colorspace) != 0) {
        throw Error(data == nullptr || size == 0 ? std::string("JPEG: no data")
                                                 : TurboError(handle_));
    }
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxJpegPixels) {
        throw Error("JPEG: a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than the decoder takes");
    }
    return {width, height};
}

void JpegDecoder::Decode(const std::uint8_t* data, std::size_t size, Bitmap& into,
                         PixelFormat format) {
    const JpegInfo info = ReadInfo(data, size);
    into.SetSize(info.width, info.height, format);
    DecodeChecked(data, size, into.View());
}

void JpegDecoder::DecodeInto(const std::uint8_t* data, std::size_t size, const ImageView& into) {
    const JpegInfo info = ReadInfo(data, size);
    if (info.width != into.width || info.height != into.height) {
        throw Error("JPEG: picture size differs from the target");
    }
    DecodeChecked(data, size, into);
}

void JpegDecoder::DecodeChecked(const std::uint8_t* data, std::size_t size, const ImageView& into) {
    // A progressive picture may carry any number of scans, each a pass over all of it;
    // real encoders write about ten, a hostile file thousands. The library refuses more
    // than 500, which bounds the time a small file can cost.
    const int rc = tjDecompress2(static_cast<tjhandle>(handle_), data, size, into.data, into.width,
                                 static_cast<int>(into.stride), into.height,
                                 TurboPixelFormat(into.format), TJFLAG_LIMITSCANS);
    // A warning (for example a truncated last scan) still leaves a usable picture;
    // only a fatal error fails the decode.
    if (rc != 0 && tjGetErrorCode(static_cast<tjhandle>(handle_)) == TJERR_FATAL) {
        throw Error(TurboError(handle_));
    }
}

std::vector<std::uint8_t> EncodeJpeg(const ImageView& picture, int quality) {
    JpegEncoder encoder;
    const auto bytes = encoder.Encode(picture, quality);
    return {bytes.begin(), bytes.end()};
}

Bitmap DecodeJpeg(const std::vector<std::uint8_t>& data) {
    JpegDecoder decoder;
    Bitmap bitmap;
    decoder.Decode(data.data(), data.size(), bitmap);
    return bitmap;
}

}  // namespace tl
