# cmake -DIN=<file> -DOUT=<file.h> -DNAME=<symbol> -P embed_file.cmake
# Writes a C++ header that defines the file's bytes as
#   inline constexpr unsigned char NAME[] = {...};
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Made by the build from ${IN}.\n#pragma once\ninline constexpr unsigned char ${NAME}[] = {\n${bytes}};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
