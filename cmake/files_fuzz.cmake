# Fuzzing of the file requests (tests/desktop/files/files_fuzz.cpp).
#  files_fuzz_replay  built with the project's compiler; ctest runs the seed
#                     corpus through the harness (test files_fuzz_corpus).
#  files_fuzz         a libFuzzer program, built with clang 16 or newer when one
#                     is installed (older clang cannot build std::expected);
#                     ctest runs a short bounded session (test files_fuzz_smoke).
# Fuzz by hand: build/<preset>/files_fuzz build/<preset>/fuzz/found tests/desktop/files/files_fuzz_corpus
if(NOT ZOLT_BUILD_TESTS)
  return()
endif()

set(ZOLT_FILES_FUZZ_HARNESS ${CMAKE_SOURCE_DIR}/tests/desktop/files/files_fuzz.cpp)
set(ZOLT_FILES_FUZZ_CORPUS ${CMAKE_SOURCE_DIR}/tests/desktop/files/files_fuzz_corpus)

add_executable(files_fuzz_replay ${ZOLT_FILES_FUZZ_HARNESS}
               ${CMAKE_SOURCE_DIR}/tests/desktop/files/files_fuzz_replay.cpp)
target_link_libraries(files_fuzz_replay PRIVATE zolt_core)
add_test(NAME files_fuzz_corpus COMMAND files_fuzz_replay ${ZOLT_FILES_FUZZ_CORPUS})
set_tests_properties(files_fuzz_corpus PROPERTIES LABELS unit TIMEOUT 120)

find_program(ZOLT_FUZZ_CLANG NAMES clang++-19 clang++-18 clang++-17 clang++-16)
if(ZOLT_FUZZ_CLANG)
  # The file requests and the text helpers they use, nothing else.
  file(GLOB ZOLT_FILES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/files/files*.cpp)
  list(APPEND ZOLT_FILES_SOURCES ${CMAKE_SOURCE_DIR}/src/foundation/text.cpp)
  file(GLOB ZOLT_FILES_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/files/files*.h)
  list(APPEND ZOLT_FILES_HEADERS ${CMAKE_SOURCE_DIR}/src/foundation/text.h)
  set(fuzzer ${CMAKE_BINARY_DIR}/fuzz/files_fuzz)
  add_custom_command(
    OUTPUT ${fuzzer}
    # libstdc++ 12 hides std::expected from clang 16, which implements everything
    # it needs but still announces the older concepts level.
    COMMAND ${ZOLT_FUZZ_CLANG} -std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L
            -g -O1 -fsanitize=fuzzer,address,undefined
            -I${CMAKE_SOURCE_DIR}/src ${ZOLT_FILES_SOURCES} ${ZOLT_FILES_FUZZ_HARNESS} -o ${fuzzer}
    DEPENDS ${ZOLT_FILES_SOURCES} ${ZOLT_FILES_HEADERS} ${ZOLT_FILES_FUZZ_HARNESS}
    COMMENT "Building files_fuzz with ${ZOLT_FUZZ_CLANG}")
  add_custom_target(files_fuzz ALL DEPENDS ${fuzzer})
  # New inputs go to a folder in the build tree, never into the seed corpus.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/found)
  add_test(NAME files_fuzz_smoke
           COMMAND ${fuzzer} -runs=3000 -seed=1 ${CMAKE_BINARY_DIR}/fuzz/found
                   ${ZOLT_FILES_FUZZ_CORPUS})
  set_tests_properties(files_fuzz_smoke PROPERTIES LABELS unit TIMEOUT 300)
endif()
