# Writes OUTPUT, a C++ file defining EMBEDDED_<NAME> and EMBEDDED_<NAME>_SIZE from INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(TOUPPER ${NAME} upper)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <cstdint>\n"
  "extern const uint8_t EMBEDDED_${upper}[];\nextern const size_t EMBEDDED_${upper}_SIZE;\n"
  "const uint8_t EMBEDDED_${upper}[] = {\n${bytes}0};\nconst size_t EMBEDDED_${upper}_SIZE = ${size};\n")
