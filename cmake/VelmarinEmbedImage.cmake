# VelmarinEmbedImage.cmake - cmake -DIMAGE=FILE -DOUTPUT=FILE.cpp -P this:
# writes the image's bytes as the array that src/platform/module_wasm.cpp serves.
file(READ "${IMAGE}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the reference-data image by cmake/VelmarinEmbedImage.cmake; do not edit.\n"
  "#include <cstddef>\n"
  "extern \"C\" {\n"
  "extern const unsigned char velmarin_image_bytes[];\n"
  "extern const std::size_t velmarin_image_size;\n"
  "alignas(16) const unsigned char velmarin_image_bytes[] = {\n${bytes}\n};\n"
  "const std::size_t velmarin_image_size = ${size};\n"
  "}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
