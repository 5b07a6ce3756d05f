# Writes a C++ source holding a file's bytes:
# cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_bytes.cmake
# defines tolvane::render::detail::<SYMBOL> (bytes) and <SYMBOL>Size; another
# namespace can be given with -DNAMESPACE=...
if(NOT NAMESPACE)
  set(NAMESPACE tolvane::render::detail)
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; not committed.\n"
"#include <cstddef>\n#include <cstdint>\n"
"namespace ${NAMESPACE} {\n"
"extern const std::uint8_t ${SYMBOL}[] = {\n${bytes}\n};\n"
"extern const std::size_t ${SYMBOL}Size = ${size};\n"
"}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
