# tolvane_library(<name> [DEPS targets...]): one static library from every .cpp
# under src/<name>/, with src/ as the include root. New files need no edit here.
function(tolvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    return()  # a library whose first code has not arrived yet
  endif()
  set(deps "")
  foreach(dep ${ARG_DEPS})
    # Skip our own libraries that have no code yet; keep everything else.
    if(dep MATCHES "^tolvane_" AND NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND deps ${dep})
  endforeach()
  add_library(tolvane_${name} STATIC ${sources})
  target_include_directories(tolvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tolvane_${name} PUBLIC ${deps})
  tolvane_precompile(tolvane_${name} ${TOLVANE_PCH_HEADERS})
  if(TOLVANE_UNITY_BATCH GREATER 0)
    tolvane_unity_batches(tolvane_${name} "${sources}" ${TOLVANE_UNITY_BATCH} PATH)
  endif()
endfunction()

# tolvane_unity_alone(<files relative to this folder>...): files that can't
# share a unity batch with others (a helper whose name another file also
# uses, a macro or using-directive that would reach the next file); each is
# compiled on its own. Call it in the library's CMakeLists.txt.
function(tolvane_unity_alone)
  foreach(file ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "tolvane_unity_alone: no file ${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Unity builds. A library's or a test program's files spend most of their
# compile time parsing and generating the same headers (the standard library,
# fmt, nlohmann/json, gtest, our own); compiled in batches of about N files
# they do it once per batch. TOLVANE_UNITY_BATCH is N for the libraries,
# TOLVANE_TEST_UNITY_BATCH for the test programs; 0 compiles each file on its
# own. A file's batch follows from a hash of its name (a library file's path
# below src/<lib>/), so a new file changes one batch rather than shifting every
# batch after it. Files in one batch share a translation unit: helpers in
# anonymous namespaces, static functions, macros and using-directives of one
# file are seen by the next. Test files keep their helpers in a namespace
# named for the file; a library file that collides is listed in its
# CMakeLists.txt with tolvane_unity_alone() (docs/ARCHITECTURE.md, "Unity
# builds", says how to find them).
set(TOLVANE_UNITY_BATCH 8 CACHE STRING "Library files per unity batch (0: each file on its own)")
set(TOLVANE_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity batch (0: each file on its own)")
# Test code is large, straight-line and run once: -O1 compiles it in about a
# quarter less CPU time than -O2 for no time a test run would notice.
set(TOLVANE_TEST_OPTIMIZE -O1 CACHE STRING "Optimisation of the test programs' own code (empty: the build type's)")
option(TOLVANE_PCH "Precompile the heavy headers every library and test program uses" ON)

# Headers nearly every library file includes, compiled once per library.
set(TOLVANE_PCH_HEADERS
    <algorithm> <array> <cmath> <cstdint> <cstring> <expected> <filesystem> <fstream> <functional>
    <limits> <map> <memory> <mutex> <optional> <span> <string> <string_view> <unordered_map>
    <utility> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)

function(tolvane_precompile target)
  if(TOLVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# tolvane_unity_batches(<target> <sources> <batch size> [PATH]): PATH hashes a
# file's path below its library folder instead of its bare name.
function(tolvane_unity_batches target sources size)
  list(LENGTH sources count)
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  foreach(source ${sources})
    if(ARGN STREQUAL "PATH")
      file(RELATIVE_PATH file ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    else()
      get_filename_component(file ${source} NAME)
    endif()
    string(MD5 hash ${file})
    string(SUBSTRING ${hash} 0 6 hash)
    math(EXPR batch "0x${hash} % ${batches}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${target}_${batch})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# tolvane_tests(<name> [DEPS targets...]): one GoogleTest binary for a library,
# from every .cpp under tests/<name>/.
function(tolvane_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tolvane_${name}_tests ${sources})
  target_link_libraries(tolvane_${name}_tests PRIVATE tolvane_${name} ${ARG_DEPS} tolvane_test_main)
  target_include_directories(tolvane_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(tolvane_${name}_tests PRIVATE
    TOLVANE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The test programs' own code is compiled at TOLVANE_TEST_OPTIMIZE (after
  # the build type's level, so it wins); the libraries they test keep theirs.
  target_compile_options(tolvane_${name}_tests PRIVATE ${TOLVANE_TEST_OPTIMIZE})
  tolvane_precompile(tolvane_${name}_tests <gtest/gtest.h> ${TOLVANE_PCH_HEADERS})
  if(TOLVANE_TEST_UNITY_BATCH GREATER 0)
    tolvane_unity_batches(tolvane_${name}_tests "${sources}" ${TOLVANE_TEST_UNITY_BATCH})
  endif()
  # Listing the tests of a large program on a busy machine can take longer
  # than the default 5 seconds.
  gtest_discover_tests(tolvane_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
