# The helpers that tests and benchmarks share (tests/support): child
# processes, a private X server and D-Bus session, the dev server, a keyring,
# a local wss:// backend. Included by tests/ and bench/, whichever comes first.
include_guard(GLOBAL)

file(GLOB ZOLT_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER ZOLT_TEST_SUPPORT EXCLUDE REGEX "_test\\.cpp$")
add_library(zolt_test_support STATIC ${ZOLT_TEST_SUPPORT})
target_include_directories(zolt_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zolt_test_support PUBLIC zolt_core
  PkgConfig::ZOLT_FOUNDATION_SYS PkgConfig::ZOLT_DESKTOP_SYS PkgConfig::ZOLT_ENGINE_SYS
  PkgConfig::ZOLT_SHELL_SYS)
target_compile_definitions(zolt_test_support PUBLIC
  ZOLT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZOLT_BINARY_DIR="${CMAKE_BINARY_DIR}")
# Like the WebSocket client itself, the server that instantiates Beast's TLS
# stream takes GCC minutes to optimise under sanitizers.
if(ZOLT_SANITIZE)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/tls_server.cpp
    PROPERTIES COMPILE_OPTIONS -O0)
endif()
