# The web front end: built with npm (Vite) into the build tree, then compiled
# into zolt_core as Brotli streams with a perfect-hash index (the asset table).
enable_language(ASM)
find_program(NPM npm REQUIRED)

set(ZOLT_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(ZOLT_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(ZOLT_WEB_GEN ${CMAKE_BINARY_DIR}/generated/web)

# The front end's build writes src/generated from the catalogue. Written here
# too, the globbed file list is already what the build leaves behind; else the
# first build would change it and the next build command would configure again.
execute_process(
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/genconfig.mjs ${CMAKE_SOURCE_DIR}/config/zolt.json
          --ts ${ZOLT_WEB_DIR}/src/generated/config.ts --protocol-ts ${ZOLT_WEB_DIR}/src/generated/protocol.ts
  COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE ZOLT_WEB_SOURCES CONFIGURE_DEPENDS
  ${ZOLT_WEB_DIR}/src/* ${ZOLT_WEB_DIR}/public/* ${ZOLT_WEB_DIR}/index.html
  ${ZOLT_WEB_DIR}/vite.config.ts ${ZOLT_WEB_DIR}/tsconfig.json ${ZOLT_WEB_DIR}/package.json
  ${ZOLT_WEB_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/tools/assets/*.mjs)
list(FILTER ZOLT_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
# Generated from the catalogue, whose headers the build already depends on.
list(FILTER ZOLT_WEB_SOURCES EXCLUDE REGEX "^${ZOLT_WEB_DIR}/src/generated/")

add_custom_command(
  OUTPUT ${ZOLT_WEB_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env ZOLT_WEB_OUT=${ZOLT_WEB_DIST} ${NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${ZOLT_WEB_DIST}/index.html
  WORKING_DIRECTORY ${ZOLT_WEB_DIR}
  DEPENDS ${ZOLT_WEB_SOURCES} ${ZOLT_GENERATED}/zolt/config.h ${ZOLT_GENERATED}/zolt/protocol.h
  COMMENT "Building the web front end"
  VERBATIM)

add_custom_command(
  OUTPUT ${ZOLT_WEB_GEN}/assets_data.cpp ${ZOLT_WEB_GEN}/assets_blob.S ${ZOLT_WEB_GEN}/assets_blob.bin
  COMMAND ${NODE} ${ZOLT_WEB_DIR}/scripts/embed.mjs ${ZOLT_WEB_DIST} ${ZOLT_WEB_GEN}
  DEPENDS ${ZOLT_WEB_DIST}/index.html ${ZOLT_WEB_DIR}/scripts/embed.mjs
  COMMENT "Embedding the web front end"
  VERBATIM)

# The default window icon, rendered beside the front end by its build.
add_custom_command(
  OUTPUT ${ZOLT_WEB_GEN}/window_icon.cpp
  COMMAND ${CMAKE_COMMAND} -DIN=${ZOLT_WEB_DIR}/generated/native/window-icon-32.rgba
          -DOUT=${ZOLT_WEB_GEN}/window_icon.cpp -P ${CMAKE_SOURCE_DIR}/cmake/embed_icon.cmake
  DEPENDS ${ZOLT_WEB_DIST}/index.html ${CMAKE_SOURCE_DIR}/cmake/embed_icon.cmake
  COMMENT "Embedding the window icon"
  VERBATIM)

set_source_files_properties(${ZOLT_WEB_GEN}/assets_blob.S PROPERTIES
  OBJECT_DEPENDS ${ZOLT_WEB_GEN}/assets_blob.bin)
target_sources(zolt_shell PRIVATE ${ZOLT_WEB_GEN}/assets_data.cpp ${ZOLT_WEB_GEN}/assets_blob.S
  ${ZOLT_WEB_GEN}/window_icon.cpp)
