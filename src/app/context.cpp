/*
 * Assembles the start-up configuration from compiled-in constants and the shell's default policy
 * and grants, and hands it back as one value. context_thread runs the builder on a second thread
 * and blocks until that thread ends, so the job and the builder can stay on the caller's side
 * without a lock. A thread that cannot be started comes back as an error, while an exception in
 * the builder ends the process.
 */
#include "app/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <system_error>

#include "runtime/panic.h"
#include "shell/assets.h"
#include "surface/session_commands.h"
#include "zolt/config.h"

namespace zolt::app {

std::string plugin_settings_json() {
  // A braced single value becomes a one-element array here, a braced key and value pair an object.
  // The ordered type keeps the keys as inserted, so the text has deep-link before updater.
  nlohmann::ordered_json deep_link = {{"desktop", {{"schemes", {config::kDeepLinkScheme}}}}};
  nlohmann::ordered_json updater = {{"endpoints", {config::kUpdateEndpoint}},
                                    {"pubkey", config::kUpdatePublicKey},
                                    {"windows", {{"installMode", "passive"}}}};
  nlohmann::ordered_json plugins = {{"deep-link", deep_link}, {"updater", updater}};
  return plugins.dump();
}

std::optional<std::string> dev_frontend(const CompiledConfig& config, const char* env) {
#ifdef ZOLT_DEVELOPMENT
  // The null test must come first, as a string_view cannot be made from a null pointer. Just "1"
  // switches it on; "true" gives nullopt.
  if (env != nullptr && std::string_view(env) == "1") return config.dev_url;
#else
  (void)config;
  (void)env;
#endif
  return std::nullopt;
}

AppContext generated_context() {
  AppContext context;
  CompiledConfig& c = context.config;
  c.product_name = config::kProductName;
  c.version = config::kVersion;
  c.identifier = config::kIdentifier;
  c.dev_url = config::kDevServerUrl;
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns"};
  c.plugin_settings = plugin_settings_json();

  PackageInfo& p = context.package;
  p.name = config::kProductName;
  p.version = {config::kVersionMajor, config::kVersionMinor, config::kVersionPatch};
  p.description = config::kDescription;
  p.package_name = config::kPackageName;

  // The defaults must be in place before allow_connect adds to them; assigned later they would
  // drop the sign-in address.
  context.policy = shell::default_policy();
  // The dashboard reaches the sign-in project that supabase.json may name.
  shell::allow_connect(context.policy, surface::public_auth_config()["url"].get<std::string>());
  context.grants = shell::default_grants();
  context.assets = &shell::AssetTable::embedded();
  return context;
}

namespace {
struct ContextJob {
  // Points at the caller's builder, which outlives the thread because context_thread joins before
  // it returns.
  const std::function<AppContext()>* build = nullptr;
  std::optional<AppContext> result;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception that left a thread's start function would terminate the process, so it is
  // reported here.
  try {
    job->result = (*job->build)();
  } catch (...) {
    // The panic hook writes it to crash.log first.
    runtime::report_current_exception(std::source_location::current());
    std::fprintf(stderr, "run: building the generated application context panicked\n");
    // _Exit does not flush the standard streams, so it is done by hand.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return nullptr;
}
}  // namespace

std::expected<AppContext, std::string> context_thread(const std::function<AppContext()>& build) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ContextJob job;
  job.build = &build;
  pthread_t thread;
  // The pthread calls return the error number instead of setting errno, and a refused stack size
  // skips the creation.
  int error = pthread_attr_setstacksize(&attr, kStack);
  if (error == 0) error = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::unexpected(
        "unable to create thread with 8MiB stack: " + std::system_category().message(error) +
        " (os error " + std::to_string(error) + ")");
  }
  pthread_join(thread, nullptr);
  // The result is set by now: the thread either stored it or ended the process.
  return std::move(*job.result);
}

}  // namespace zolt::app
