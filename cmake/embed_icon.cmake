# Writes the default window icon (32 x 32 raw RGBA pixels rendered by
# tools/assets) as a C++ array: cmake -DIN=... -DOUT=... -P embed_icon.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
if(NOT digits EQUAL 8192)
  message(FATAL_ERROR "${IN}: a 32 x 32 RGBA icon has 4096 bytes")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp
  "// Generated from the rendered window icon by cmake/embed_icon.cmake. Do not edit.\n"
  "#include \"shell/assets.h\"\n\n"
  "namespace zolt::shell {\n\n"
  "namespace {\nconst std::uint8_t kIcon[4096] = {${bytes}};\n}  // namespace\n\n"
  "std::span<const std::uint8_t, 4096> window_icon() {\n  return std::span<const std::uint8_t, 4096>(kIcon);\n}\n\n"
  "}  // namespace zolt::shell\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
