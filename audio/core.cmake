# The plain-C++ part of sound recording: no Qt and no sound server's library, so that the
# timing, the WAV file and the recorder's threads are tested, fuzzed and benchmarked alone.
tl_plain_library(tl_audio STATIC
  sound_source.cpp wav_file.cpp sound_timeline.cpp sound_recorder.cpp simulated_microphone.cpp
  level_meter.cpp drift_resampler.cpp sound_placer.cpp)
# libspeexdsp resamples a microphone whose clock runs off the system's (drift_resampler).
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
target_link_libraries(tl_audio PUBLIC tl_common Threads::Threads PRIVATE PkgConfig::SPEEXDSP)
