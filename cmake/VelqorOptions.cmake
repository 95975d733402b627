# Compiler settings shared by every target: warnings, symbol visibility,
# sanitizers and the fuzzing switch.
option(VELQOR_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELQOR_TSAN "Build with ThreadSanitizer" OFF)
option(VELQOR_FUZZ "Build the libFuzzer targets under fuzz/ (needs clang)" OFF)
option(VELQOR_BENCHMARKS "Build the benchmarks" ON)
option(VELQOR_WERROR "Treat warnings as errors" OFF)

if(VELQOR_ASAN AND VELQOR_TSAN)
  message(FATAL_ERROR "VELQOR_ASAN and VELQOR_TSAN cannot be combined")
endif()

add_compile_options(-Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden)
# Processor faults inside our own code may become C++ exceptions (see the
# fault translator in foundation/), so every instruction may throw.
add_compile_options(-fnon-call-exceptions)
# g++ 12 reports the inlined copies of std::string assignments as
# overlapping memcpy calls at -O3 (a compiler fault, fixed in 13). Real
# overlapping copies are caught at run time by the ASan build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
# clang checks the lock marks of foundation/locks.h (fields guarded by a
# lock, functions that need one held); CI builds the ThreadSanitizer
# configuration with clang and -Werror, so a broken mark fails the build.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()
if(VELQOR_WERROR)
  add_compile_options(-Werror)
endif()

# Shared libraries must resolve every symbol at link time. Not in the fuzz
# build: clang leaves the sanitizer runtime out of shared libraries (the
# fuzzer program brings it), so their sanitizer symbols stay undefined there.
# Likewise for clang's sanitizer builds (ThreadSanitizer in CI).
if(NOT VELQOR_FUZZ AND NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VELQOR_ASAN OR VELQOR_TSAN)))
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--no-undefined")
endif()

if(VELQOR_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELQOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VELQOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELQOR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Undefined behaviour stops a fuzz run like any other fault (clang would
  # otherwise report it and go on).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
