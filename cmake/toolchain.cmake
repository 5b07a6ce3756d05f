# Compiler launcher, linker and warning settings shared by every target.
find_program(TOLVANE_CCACHE ccache)
if(TOLVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TOLVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TOLVANE_CCACHE})
endif()

find_program(TOLVANE_MOLD mold)
if(TOLVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Debug info is large and slows links; keep it small unless a debug build asks.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O2)
endif()

if(TOLVANE_SANITIZE)
  add_compile_options(-fsanitize=${TOLVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${TOLVANE_SANITIZE})
endif()
