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
