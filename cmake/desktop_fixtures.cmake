# Small programs the desktop tests drive: a GTK window with known controls,
# read back through the accessibility bus; a small text editor; another
# client of the clipboard.
if(ZOLT_BUILD_TESTS)
  add_executable(zolt_a11y_fixture ${CMAKE_SOURCE_DIR}/tests/desktop/fixtures/a11y_fixture.cpp)
  target_link_libraries(zolt_a11y_fixture PRIVATE PkgConfig::ZOLT_SHELL_SYS)
  add_executable(zolt_editor_fixture ${CMAKE_SOURCE_DIR}/tests/desktop/fixtures/editor_fixture.cpp)
  target_link_libraries(zolt_editor_fixture PRIVATE PkgConfig::ZOLT_SHELL_SYS)
  add_executable(zolt_clipboard_peer ${CMAKE_SOURCE_DIR}/tests/desktop/fixtures/clipboard_peer.cpp)
  target_link_libraries(zolt_clipboard_peer PRIVATE PkgConfig::ZOLT_SHELL_SYS)
endif()
# A text entry and a password entry that report their contents, for dictation.
if(ZOLT_BUILD_TESTS)
  add_executable(zolt_entry_fixture ${CMAKE_SOURCE_DIR}/tests/engine/fixtures/entry_fixture.cpp)
  target_link_libraries(zolt_entry_fixture PRIVATE PkgConfig::ZOLT_SHELL_SYS)
endif()
