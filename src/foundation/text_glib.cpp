/*
 * Hands lower-casing and the letter-or-digit test to GLib's Unicode functions; the lowered text is
 * copied into a std::string and GLib's own buffer freed.
 */
#include <glib.h>

#include <memory>

#include "foundation/text.h"

namespace zolt::text {

std::string lower_full(std::string_view text) {
  if (text.empty()) return {};
  std::unique_ptr<gchar, decltype(&g_free)> down(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return down ? std::string(down.get()) : std::string(text);
}

bool is_alnum(char32_t c) {
  return g_unichar_isalnum(static_cast<gunichar>(c)) != 0;
}

}  // namespace zolt::text
