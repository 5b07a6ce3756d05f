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
  target_link_libraries(tolvane_${name}_tests PRIVATE tolvane_${name} ${ARG_DEPS}
                        GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(tolvane_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(tolvane_${name}_tests PRIVATE
    TOLVANE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(tolvane_${name}_tests PRIVATE <gtest/gtest.h>)
  gtest_discover_tests(tolvane_${name}_tests DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
