# Small programs the desktop tests drive: a GTK window with known controls,
# read back through the accessibility bus.
if(ZOLT_BUILD_TESTS)
  add_executable(zolt_a11y_fixture ${CMAKE_SOURCE_DIR}/tests/desktop/fixtures/a11y_fixture.cpp)
  target_link_libraries(zolt_a11y_fixture PRIVATE PkgConfig::ZOLT_SHELL_SYS)
endif()
