// Any bytes as an MJPEG stream file, played as the viewer plays it: every frame the walker
// finds is decoded by the viewer's own decoder. Run with a memory limit
// (scripts/fuzz.sh passes -rss_limit_mb and -malloc_limit_mb): a frame that declares a
// huge picture must be refused from its header, not allocated. A decoded picture never
// exceeds the decoder's limit, and a refused frame leaves the picture before it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/error.h"
#include "viewer/frame_decode.h"
#include "viewer/frame_scan.h"

namespace {

using namespace tl::viewer;

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/viewer_decode_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    {
        FrameWalker walker(path, nullptr);
        static FrameDecoder decoder;
        tl::Bitmap picture;
        while (!walker.AtEnd()) {
            const FrameRead read = walker.ReadNextFrame();
            if (!read.found) {
                break;
            }
            const int widthBefore = picture.Width();
            const int heightBefore = picture.Height();
            try {
                decoder.Decode(read.bytes, picture);
                Check(picture.Width() > 0 && picture.Height() > 0);
                Check(static_cast<std::int64_t>(picture.Width()) * picture.Height() <=
                      tl::kMaxJpegPixels);
            } catch (const tl::Error&) {
                Check(picture.Width() == widthBefore && picture.Height() == heightBefore);
            }
        }
        decoder.Release();
    }
    unlink(path);
    return 0;
}
