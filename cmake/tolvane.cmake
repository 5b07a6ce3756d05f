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
endfunction()

# Test files spend most of their compile time parsing and generating the same
# library headers, gtest and JSON code again; compiled in batches of about
# TOLVANE_TEST_UNITY_BATCH files they do it once per batch (0: each file on its
# own). A test file's own helpers therefore live in a namespace named for the
# file. A file's batch follows from a hash of its name, so a new test file
# changes one batch rather than shifting every batch after it.
if(NOT DEFINED TOLVANE_TEST_UNITY_BATCH)
  set(TOLVANE_TEST_UNITY_BATCH 8)
endif()

function(tolvane_unity_batches target sources)
  list(LENGTH sources count)
  math(EXPR batches "(${count} + ${TOLVANE_TEST_UNITY_BATCH} - 1) / ${TOLVANE_TEST_UNITY_BATCH}")
  foreach(source ${sources})
    get_filename_component(file ${source} NAME)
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
  target_precompile_headers(tolvane_${name}_tests PRIVATE <gtest/gtest.h>)
  if(TOLVANE_TEST_UNITY_BATCH GREATER 0)
    tolvane_unity_batches(tolvane_${name}_tests "${sources}")
  endif()
  # Listing the tests of a large program on a busy machine can take longer
  # than the default 5 seconds.
  gtest_discover_tests(tolvane_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
