# Frame conversion against libyuv (YUV to 24-bit) and bare TurboJPEG (MJPG) on the same
# buffers.
tl_add_bench(conversion_bench conversion_bench.cpp)
target_link_libraries(conversion_bench PRIVATE tl_frame_conversion yuv PkgConfig::TURBOJPEG)
