#pragma once
// WindowRegistry: the process-wide list of (label, native window) that code on
// any thread uses to find a program window without waiting for the main thread.
#include <string_view>
#include <vector>

namespace zolt::shell {

// The native window of a program window (the toolkit's window object). The
// registry neither owns nor retains it.
using NativeWindow = void*;

// Adds or replaces the entry of `label`; a replaced label moves to the end.
void register_window(std::string_view label, NativeWindow window);
// The window registered under exactly `label`, or nullptr.
NativeWindow window_by_label(std::string_view label);
// The windows of every overlay label, in registry order.
std::vector<NativeWindow> overlay_windows();
// At least 8 bytes, the first 8 being "overlay-".
bool is_overlay_label(std::string_view label);
// Drops the entry of a window that no longer exists.
void forget_window(NativeWindow window);

}  // namespace zolt::shell
