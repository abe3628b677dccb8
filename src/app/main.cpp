/*
 * Names the main thread, answers --version wherever it stands among the arguments without starting
 * the rest, and otherwise runs the program and ends the process with its status.
 */
#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "runtime/thread.h"
#include "zolt/config.h"

int main(int argc, char** argv) {
  zolt::runtime::set_current_thread_name("main");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s %.*s\n", static_cast<int>(zolt::config::kProductName.size()),
                  zolt::config::kProductName.data(),
                  static_cast<int>(zolt::config::kVersion.size()), zolt::config::kVersion.data());
      return 0;
    }
  }
  zolt::app::exit_process(zolt::app::run(argc, argv));
}
