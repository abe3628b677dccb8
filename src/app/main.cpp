#include <cstdio>
#include <cstring>

#include "app/context.h"
#include "foundation/crashlog.h"
#include "runtime/thread.h"
#include "zolt/config.h"

int main(int argc, char** argv) {
  zolt::crashlog::install_panic_hook();
  zolt::runtime::set_current_thread_name("main");

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s %.*s\n", static_cast<int>(zolt::config::kProductName.size()),
                  zolt::config::kProductName.data(),
                  static_cast<int>(zolt::config::kVersion.size()), zolt::config::kVersion.data());
      return 0;
    }
  }

  auto context = zolt::run::context_thread();
  if (!context) {
    std::fprintf(stderr, "run: %s\n", context.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "zolt: no window is built yet; this build only checks its configuration.\n");
  return 0;
}
