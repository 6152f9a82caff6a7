# libFuzzer build of the decoding pipeline (clang only). With TESSALINE_FUZZ
# every project target is built with coverage instrumentation and ASan+UBSan;
# the harnesses in fuzz/ link libFuzzer's main. Configure with the `fuzz`
# preset and see docs/robustness.md for how the fuzzers are run.
option(TESSALINE_FUZZ "Build the libFuzzer harnesses (requires clang)" OFF)

if(TESSALINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TESSALINE_FUZZ needs clang++ (Debian package clang); configure with the fuzz preset")
  endif()
  target_compile_options(tessaline_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g)
  target_link_options(tessaline_settings INTERFACE -fsanitize=address,undefined)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
