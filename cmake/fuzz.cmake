# Hardening builds, each behind its own option (both OFF by default):
#   QUELM_FUZZ      the libFuzzer target fuzz_core over the core sources, with
#                   ASan and UBSan (clang only); tools/fuzz.sh drives it.
#   QUELM_SANITIZE  every quelm target (quelm_core, the modules) with ASan and
#                   UBSan, for running the Python tests with the sanitizer
#                   runtime preloaded; tools/sanitize.sh drives it.
# Both keep the IEEE flags of quelm_flags: the sanitizers add checks, not
# floating-point liberties.
option(QUELM_FUZZ "Build the libFuzzer target fuzz_core (needs clang)" OFF)
option(QUELM_SANITIZE "Build quelm's targets with AddressSanitizer and UBSan" OFF)

# A double converted to an int out of range is the undefined behaviour that
# matters most here (the 32-bit truncations); gcc leaves that check out of
# "undefined", so it is named.  Float division by zero stays unchecked: it is
# IEEE arithmetic here, not a fault.
set(QUELM_SANITIZER_FLAGS
    -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)

if(QUELM_SANITIZE)
  target_compile_options(quelm_flags INTERFACE ${QUELM_SANITIZER_FLAGS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A module lives in an uninstrumented interpreter: it takes the shared
    # runtime, which the host process preloads.
    target_link_options(quelm_flags INTERFACE ${QUELM_SANITIZER_FLAGS} -shared-libasan)
  else()
    target_link_options(quelm_flags INTERFACE ${QUELM_SANITIZER_FLAGS})
  endif()
endif()

if(QUELM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUELM_FUZZ needs clang's libFuzzer: configure with "
                        "-DCMAKE_CXX_COMPILER=clang++")
  endif()
  # The core sources again, instrumented for coverage, rather than quelm_core.
  add_executable(fuzz_core fuzz/fuzz_core.cpp ${QUELM_CORE_SOURCES})
  target_link_libraries(fuzz_core PRIVATE quelm_flags)
  target_compile_options(fuzz_core PRIVATE -fsanitize=fuzzer ${QUELM_SANITIZER_FLAGS})
  target_link_options(fuzz_core PRIVATE -fsanitize=fuzzer ${QUELM_SANITIZER_FLAGS})
endif()
