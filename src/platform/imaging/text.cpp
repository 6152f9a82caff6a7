/*
 * Lower-cases text in two GLib steps, repair and then case mapping, because g_utf8_strdown expects
 * valid UTF-8.
 */
#include "platform/imaging/text.h"

#include <glib.h>

#include "platform/imaging/handles.h"

namespace tessaline::platform {

std::string unicodeLowercased(std::string_view text) {
  const auto length = static_cast<gssize>(text.size());
  const GlibPtr<gchar> valid(g_utf8_make_valid(text.data(), length));
  const GlibPtr<gchar> lower(g_utf8_strdown(valid.get(), -1));
  return lower.get();
}

}  // namespace tessaline::platform
