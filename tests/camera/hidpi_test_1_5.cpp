/*
 * Runs the header's shared live picture check as this program's one test.
 */
#include "hidpi_test.h"

namespace tl::camera {
namespace {

TEST(LivePictureOnAScreenScaledBy1_5, IsDrawnInTheScreensOwnPixels) {
    hidpi_test::CheckTheLivePictureIsInTheScreensOwnPixels();
}

}  // namespace
}  // namespace tl::camera
