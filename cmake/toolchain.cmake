# Compiler launcher, linker and warning settings shared by every target.
# ccache unless a launcher is given (scripts/check-unity.sh gives its own).
find_program(TOLVANE_CCACHE ccache)
if(TOLVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${TOLVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TOLVANE_CCACHE})
endif()

find_program(TOLVANE_MOLD mold)
if(TOLVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Release builds optimise at -O2, the level the program and its benchmarks
# have always been built at (an -O2 used to follow the build type's -O3 on
# every command line); -O3 would cost compile time on every file.
foreach(lang C CXX)
  string(REPLACE "-O3" "-O2" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
endforeach()

if(TOLVANE_SANITIZE)
  add_compile_options(-fsanitize=${TOLVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${TOLVANE_SANITIZE})
endif()
