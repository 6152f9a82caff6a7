/*
 * Turns the bytes into valid UTF-8 before lower-casing them, because g_utf8_strdown needs valid
 * input; g_free releases both GLib buffers on return.
 */
#include "platform/text.h"

#include <memory>

#include <glib.h>

namespace tessaline::platform {

std::string unicodeLowercased(std::string_view text) {
  const auto length = static_cast<gssize>(text.size());
  const std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), length), &g_free);
  const std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(valid.get(), -1), &g_free);
  return lower.get();
}

}  // namespace tessaline::platform
