#pragma once
// The program windows built at start-up (card, dashboard, jobs, history, job
// chip), the openers that bring the jobs, history and dashboard windows
// forward, and the job chip's placement.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/win.h"
#include "shell/shell.h"

namespace zolt::surface {

struct AppState;

// The builder settings of a program window by label ("overlay-0" and the
// other overlay labels share one row); nothing for an unknown label.
std::optional<shell::WindowOptions> window_options(std::string_view label);

// Records the shell window `label` as a program window, in the window
// bookkeeping and under its label; its native window, or nullptr when the
// shell has none. Main thread.
shell::NativeWindow register_program_window(shell::Shell& app, std::string_view label);

std::expected<void, std::string> build_card_window(shell::Shell& app);
std::expected<void, std::string> build_dashboard_window(shell::Shell& app, bool visible);
std::expected<void, std::string> build_jobs_window(shell::Shell& app);
std::expected<void, std::string> build_history_window(shell::Shell& app);
std::expected<void, std::string> build_jobchip_window(shell::Shell& app);

// Bring a window forward (unminimize, show, focus); with a job, then emit
// "zolt://focus-job" {"job"} to every window. Nothing when the window does not
// exist. Any thread.
void open_dashboard(shell::Shell& app, const std::optional<std::string>& job);
void open_jobs(shell::Shell& app, const std::optional<std::string>& job);
// Builds the history window when it is missing, brings it forward and emits
// "zolt://history-changed" {}.
void open_history(shell::Shell& app);

struct ChipFrame {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ChipFrame&) const = default;
};
// The job chip's frame for a content size: clamped to 40..480 by 40..640,
// 32 points in from the right and bottom edges of the main display's visible
// frame (right 1920, bottom 1040 without a display).
ChipFrame jobchip_frame(const std::optional<win::imp::VisibleFrame>& main, double width,
                        double height);
// The job chip's frame while it shows; nothing while it is hidden or has
// not been built. Any thread.
std::optional<ChipFrame> jobchip_shown();
// Body of jobchip_layout: hides the chip, or places and shows it.
void jobchip_layout(bool visible, double width, double height);

// Registers the bodies of jobchip_layout, open_jobs and open_history.
void register_window_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
