# The plain-C++ part of sound recording: no Qt and no sound server's library, so that the
# timing, the WAV file and the recorder's threads are tested, fuzzed and benchmarked alone.
tl_plain_library(tl_audio STATIC
  sound_source.cpp wav_file.cpp sound_timeline.cpp sound_recorder.cpp simulated_microphone.cpp
  level_meter.cpp)
target_link_libraries(tl_audio PUBLIC tl_common Threads::Threads)
