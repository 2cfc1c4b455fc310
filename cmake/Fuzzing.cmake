# libFuzzer builds. A fuzz build is a separate build folder configured with clang
# and OB_FUZZ=ON (scripts/fuzz.sh does it):
#
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DOB_FUZZ=ON \
#       -DCMAKE_PROJECT_INCLUDE=$PWD/cmake/Fuzzing.cmake
#
# Included right after project() there, it instruments everything the build
# compiles (coverage for the fuzzer, address and undefined-behaviour checks that
# abort instead of going on). The folders that own fuzz targets include it again
# for ob_add_fuzzer; in an ordinary build that makes no target at all.
include_guard(GLOBAL)

option(OB_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(OB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OB_FUZZ needs clang (libFuzzer); configure with CC=clang-14 CXX=clang++-14")
  endif()
  # The instrumentation must cover the platform layer and the common runtime too,
  # which are added before any folder that owns a fuzz target.
  if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
    message(FATAL_ERROR "OB_FUZZ: pass -DCMAKE_PROJECT_INCLUDE=<source>/cmake/Fuzzing.cmake (scripts/fuzz.sh does)")
  endif()
  set(OB_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(-fsanitize=fuzzer-no-link ${OB_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(${OB_SANITIZE})
  # The list scripts/fuzz.sh runs: one "target corpus-folder" line per fuzzer.
  set(OB_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
  file(WRITE ${OB_FUZZ_LIST} "")
  add_custom_target(fuzzers)
endif()

# ob_add_fuzzer(NAME n SOURCES ... LIBS ... [CORPUS folder])
# A libFuzzer program built only in a fuzz build; CORPUS is its seed folder.
function(ob_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT OB_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
  file(APPEND ${OB_FUZZ_LIST} "${F_NAME} ${F_CORPUS}\n")
endfunction()
