// The permission tests on a Linux desktop: the accessibility bus, the X
// server, the sound server (PulseAudio or PipeWire's PulseAudio service) and
// the desktop entries of the settings programs.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "desktop/uia.h"
#include "desktop/win.h"
#include "engine/audio/mic.h"
#include "surface/permissions.h"

namespace zolt::surface {

namespace {

// The sound server gets this long to answer; the commands run on the main
// thread and the watcher every 5 s.
constexpr auto kSoundWait = std::chrono::milliseconds(400);

struct LoopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFree {
  // Disconnects before dropping the reference, and needs the main loop still alive, as the context
  // works through that loop's API.
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct OperationFree {
  // Cancelling keeps on_source from being called later with a Listing that has gone out of scope,
  // which matters when the deadline cuts the query short.
  void operator()(pa_operation* o) const {
    pa_operation_cancel(o);
    pa_operation_unref(o);
  }
};
struct ObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};

struct Listing {
  std::vector<SoundSource> sources;
  bool done = false;
};

// PulseAudio calls this once per source and then once more with a nonzero eol and no info. That
// last call ends the wait; it carries no source.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol != 0 || info == nullptr) {
    listing->done = true;
    return;
  }
  listing->sources.push_back(
      {info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
}

// Runs the loop until `done` holds or the deadline passes; false at the deadline.
template <class Done>
bool run_until(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Done done) {
  // The condition is tested before each turn, so one that already holds returns without touching
  // the loop. Each turn must go prepare, poll, dispatch, and the time left is passed in
  // microseconds, at most 400000 here. An error in the loop also gives false.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<SoundSource>> sound_sources() {
  // One deadline covers both connecting and listing: if connecting takes 300 ms, the listing has
  // 100 ms left.
  auto deadline = std::chrono::steady_clock::now() + kSoundWait;
  // Declaration order matters: locals are destroyed in reverse, so the operation goes before the
  // listing it writes to, and the context before its loop.
  std::unique_ptr<pa_mainloop, LoopFree> loop(pa_mainloop_new());
  if (!loop) return std::nullopt;
  pa_context* raw = pa_context_new(pa_mainloop_get_api(loop.get()), "Zolt");
  if (raw == nullptr) return std::nullopt;
  std::unique_ptr<pa_context, ContextFree> context(raw);
  // Never starts a server of its own: none running means none to ask.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::nullopt;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool settled = run_until(loop.get(), deadline, [&] {
    state = pa_context_get_state(context.get());
    // A failed or terminated context also ends the wait, so a refused connection does not use up
    // the whole deadline.
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || state != PA_CONTEXT_READY) return std::nullopt;
  Listing listing;
  std::unique_ptr<pa_operation, OperationFree> op(
      pa_context_get_source_info_list(context.get(), on_source, &listing));
  if (!op) return std::nullopt;
  if (!run_until(loop.get(), deadline, [&] { return listing.done; })) return std::nullopt;
  // An empty list means the server answered and has no sources, unlike nullopt, which sends
  // microphone_status to the audio layer.
  return listing.sources;
}

std::string microphone_status() {
  auto sources = sound_sources();
  // The && asks the audio layer for its devices only when no server answered.
  return microphone_value(sources, !sources && !mic::input_device_names().empty());
}

bool microphone_present() {
  return microphone_status() == "granted";
}

bool accessibility_on() {
  return uia::imp::is_trusted();
}

bool screen_works() {
  return win::imp::screen_capture_works();
}

bool ask_permission(std::string_view kind) {
  if (kind == "accessibility") {
    uia::imp::request_permissions();
    // Reads the setting back, so the answer is the resulting state and not merely that a request
    // was made.
    return uia::imp::is_trusted();
  }
  // X11 has no capture grant to ask for: the answer is the test.
  if (kind == "screen") return screen_works();
  return false;
}

std::optional<LaunchedSettings> open_permission_settings(std::string_view kind) {
  auto entries = settings_entries(kind);
  // A kind without entries, such as "screen", ends here without a log line.
  if (entries.empty()) return std::nullopt;
  for (std::string_view id : entries) {
    std::string file = std::string(id) + ".desktop";
    std::unique_ptr<GDesktopAppInfo, ObjectFree> info(g_desktop_app_info_new(file.c_str()));
    // Only an entry that cannot be loaded passes the turn to the next id; a launch that fails
    // below ends the search.
    if (!info) continue;
    LaunchedSettings launched;
    if (const char* wm_class = g_desktop_app_info_get_startup_wm_class(info.get()))
      launched.startup_wm_class = wm_class;
    // Only the file name is kept, since is_settings_app compares it with a process name:
    // /usr/bin/pavucontrol becomes pavucontrol.
    if (const char* exe = g_app_info_get_executable(G_APP_INFO(info.get())))
      launched.executable = std::filesystem::path(exe).filename().string();
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) {
      std::fprintf(stderr, "zolt: %s did not start: %s\n", file.c_str(),
                   error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return std::nullopt;
    }
    return launched;
  }
  // A string_view need not end in a null byte, so its length is passed along.
  std::fprintf(stderr, "zolt: no settings program for %.*s is installed\n",
               static_cast<int>(kind.size()), kind.data());
  return std::nullopt;
}

bool open_sound_settings() {
  return open_permission_settings("microphone").has_value();
}

}  // namespace zolt::surface
