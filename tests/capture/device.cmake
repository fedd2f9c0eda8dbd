tl_add_test(capture_v4l2_test LABELS capture threads
  SOURCES v4l2_capture_test.cpp
  LIBS tl_capture_core tl_frame_conversion)
tl_add_test(capture_video_sample_test LABELS capture threads
  SOURCES video_sample_test.cpp frame_timing_test.cpp
  LIBS tl_capture_core)
tl_add_test(capture_udev_event_test LABELS capture unit
  SOURCES udev_event_test.cpp
  LIBS tl_capture_core)
if(TARGET tl_capture)
  tl_add_test(capture_video_image_test QT LABELS capture threads
    SOURCES video_image_test.cpp
    LIBS tl_capture)
  tl_add_test(capture_usb_class_test QT LABELS capture gui
    SOURCES usb_class_test.cpp
    LIBS tl_capture)
endif()
tl_add_test(capture_v4l2_controls_test LABELS capture threads
  SOURCES v4l2_controls_test.cpp
  LIBS tl_capture_core tl_frame_conversion)
