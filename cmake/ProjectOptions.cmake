# Compiler settings shared by every target of the project's own code.

add_library(tl_options INTERFACE)
target_compile_options(tl_options INTERFACE
  -Wall -Wextra -Wshadow -Wpedantic -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough -Werror)
# GCC 12 reports -Wrestrict false positives inside libstdc++ for
# plain std::string concatenation at -O3 (GCC bugs 105329 and 105651); it stays on with
# other compilers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tl_options INTERFACE -Wno-restrict)
endif()

if(TL_SANITIZE)
  string(REPLACE "," ";" _tl_sanitizers "${TL_SANITIZE}")
  set(_tl_flags -fno-omit-frame-pointer)
  foreach(s IN LISTS _tl_sanitizers)
    list(APPEND _tl_flags -fsanitize=${s})
  endforeach()
  if("undefined" IN_LIST _tl_sanitizers)
    list(APPEND _tl_flags -fno-sanitize-recover=undefined)
  endif()
  if("thread" IN_LIST _tl_sanitizers)
    # GCC runs the resolvers of target_clones functions while the program is being
    # relocated, before the thread sanitizer's runtime has started; an instrumented
    # function entry there crashes every program at start-up. Without entry/exit events
    # memory accesses are still checked for races; reports just show shorter stacks.
    add_compile_options(--param=tsan-instrument-func-entry-exit=0)
  endif()
  add_compile_options(${_tl_flags})
  add_link_options(${_tl_flags})
  if("address" IN_LIST _tl_sanitizers OR "leak" IN_LIST _tl_sanitizers)
    # The leak checker of GCC 12 (libsanitizer before LLVM 17) finds a library's
    # thread-local block that the C library allocated at run time (a library dlopen()ed,
    # or needed by one) by a guess: a block that starts 16 bytes into a page is taken to
    # follow the C library's header of 2.19. With ASan's allocator that is the chunk's own
    # header, so the leak check at exit scans a garbage range and its tracer crashes
    # ("DTLS ... Tracer caught signal 11"). Which block lands there depends on the heap's
    # history, so about one process in 128 that loads such a library crashes: on one
    # machine every time, on another never. Linked into every program here, these are
    # loaded at start-up and their thread-local data lives in the static block, which the
    # checker walks correctly: libjpeg (Qt's JPEG plugin needs it) and libsystemd (ALSA's
    # PulseAudio plugins bring it in through libpulse). tests/support/thread_local_modules.h
    # fails a test program that loads any other such library late, so that the next one
    # is found on every machine, not on one in 128.
    foreach(library IN ITEMS libjpeg.so.62 libsystemd.so.0)
      string(MAKE_C_IDENTIFIER "TL_STARTUP_${library}" variable)
      find_library(${variable} NAMES ${library} REQUIRED)
      add_link_options("SHELL:-Wl,--push-state,--no-as-needed ${${variable}} -Wl,--pop-state")
    endforeach()
  endif()
endif()

# Plain-C++ libraries must stay free of Qt so that they can be tested, fuzzed and
# benchmarked without a GUI. They never link Qt, so Qt's include folders are not on
# their include path and an accidental Qt include fails to compile.
function(tl_plain_library name)
  add_library(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tl_options)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(tl_qt_library name)
  add_library(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tl_options)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()
