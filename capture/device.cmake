# The capture framework seam, the V4L2 backend with its system-call seam, the simulated
# V4L2 driver, the capture graph and the parsing of hot-plug events: plain C++.
tl_plain_library(tl_capture_core STATIC
  v4l2_system.cpp v4l2_capture.cpp v4l2_controls.cpp simulated_v4l2.cpp simulated_controls.cpp video_sample.cpp frame_timing.cpp udev_event.cpp)
target_link_libraries(tl_capture_core PUBLIC tl_common Threads::Threads)

# The capture front end (TVideoImage) and the hot-plug notifier (TUsbClass) on Qt.
if(TL_BUILD_GUI)
  pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
  tl_qt_library(tl_capture STATIC video_image.cpp usb_class.cpp)
  target_link_libraries(tl_capture PUBLIC tl_capture_core tl_frame_conversion tl_common_qt)
  target_link_libraries(tl_capture PRIVATE PkgConfig::UDEV)
endif()

# A command-line probe of the capture devices (tools/capture_probe).
add_executable(capture_probe ${PROJECT_SOURCE_DIR}/tools/capture_probe/main.cpp)
target_link_libraries(capture_probe PRIVATE tl_options tl_capture_core)
