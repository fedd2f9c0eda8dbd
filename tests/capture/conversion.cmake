# Frame conversion against its own table-method transcription, libyuv and libjpeg-turbo.
tl_add_test(conversion_test LABELS capture unit
  SOURCES conversion_yuv_test.cpp conversion_unpack_test.cpp
  LIBS tl_frame_conversion yuv)
