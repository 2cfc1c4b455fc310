# Precompiled headers (OB_PCH, on in the test script's build). The standard
# library's common headers, and for test programs the test framework's, are
# compiled once per kind of code (position-independent libraries, programs,
# test programs) in a small host target and reused by every target of that
# kind. A unit whose options do not match the host's reads the headers as text
# instead: the result is the same either way, only slower.
option(OB_PCH "Precompile common headers once and reuse them in every target" OFF)

set(OB_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)

if(OB_PCH)
  set(host_source ${CMAKE_CURRENT_LIST_DIR}/pch-host.cpp)
  add_executable(pch-test-host ${host_source})
  target_link_libraries(pch-test-host PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(pch-test-host PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${OB_PCH_STD_HEADERS})
  target_compile_options(pch-test-host PRIVATE ${OB_TEST_OPTIMIZE})
  add_executable(pch-program-host ${host_source})
  target_precompile_headers(pch-program-host PRIVATE ${OB_PCH_STD_HEADERS})
  add_library(pch-library-host STATIC ${host_source})
  target_precompile_headers(pch-library-host PRIVATE ${OB_PCH_STD_HEADERS})
endif()

# ob_pch_targets(DIR OUT): every target made in DIR and the folders below it.
function(ob_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ob_pch_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# ob_apply_pch(): gives every C++ target of the build the host of its kind;
# test programs (ob_add_test) already have theirs.
function(ob_apply_pch)
  if(NOT OB_PCH)
    return()
  endif()
  ob_pch_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t MATCHES "^pch-")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    # A target built with the sanitizers defines their macros, which the hosts'
    # headers were not made with: it reads the headers as text.
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(options MATCHES "-fsanitize=")
      set_target_properties(${t} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
      continue()
    endif()
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    if(reuse OR own)
      continue()
    endif()
    # Clang refuses a precompiled header made with another default visibility
    # (GCC takes it): under Clang a target that hides its symbols reads the
    # headers as text.
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    if(visibility AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${t} REUSE_FROM pch-program-host)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      target_precompile_headers(${t} REUSE_FROM pch-library-host)
    endif()
  endforeach()
endfunction()
