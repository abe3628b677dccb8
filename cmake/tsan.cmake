# ThreadSanitizer build (the "tsan" preset). Tests named *_threads_test run
# there too; the AddressSanitizer build stays the main one.
option(ZOLT_TSAN "Build with ThreadSanitizer" OFF)
if(ZOLT_TSAN)
  if(ZOLT_SANITIZE)
    message(FATAL_ERROR "ZOLT_TSAN and ZOLT_SANITIZE cannot be combined")
  endif()
  # Asio uses standalone fences, which ThreadSanitizer does not model; the
  # controller does not run on Asio.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
