# The sound server's client on libpulse (PulseAudio, or PipeWire's pulse server): plain
# C++ behind the SoundServer interface of sound_source.h.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
tl_plain_library(tl_audio_pulse STATIC pulse_server.cpp)
target_link_libraries(tl_audio_pulse PUBLIC Threads::Threads PRIVATE PkgConfig::PULSE)
