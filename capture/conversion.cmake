# Frame conversion: camera samples (RGB, packed and planar YUV, Motion-JPEG) into the
# Frame bitmap. Plain C++: tested, benchmarked and fuzzed without Qt.
tl_plain_library(tl_frame_conversion STATIC frame_conversion.cpp conversion_yuv.cpp)
target_link_libraries(tl_frame_conversion PUBLIC tl_common)
