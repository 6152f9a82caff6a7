#include "platform/vips_support.h"

#include <string>
#include <vector>

namespace tessaline::platform {

std::string_view iccProfile(const vips::VImage& image) {
  if (vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) == 0) {
    return {};
  }
  const void* data = nullptr;
  std::size_t size = 0;
  if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &size) != 0 || !data) {
    vips_error_clear();
    return {};
  }
  return {static_cast<const char*>(data), size};
}

std::string_view iccColourSpace(const vips::VImage& image) {
  const std::string_view profile = iccProfile(image);
  // The header is 128 bytes; the data colour space sits at offset 16.
  if (profile.size() < 128) {
    return {};
  }
  return profile.substr(16, 4);
}

void stripMetadata(vips::VImage& image, bool keepProfile) {
  std::unique_ptr<gchar*, decltype(&g_strfreev)> fields(vips_image_get_fields(image.get_image()), &g_strfreev);
  std::vector<std::string> names;
  for (gchar** field = fields.get(); field && *field; ++field) {
    names.emplace_back(*field);
  }
  for (const std::string& name : names) {
    if (keepProfile && name == VIPS_META_ICC_NAME) {
      continue;
    }
    // Built-in header fields (width, bands, ...) are not removable; the call
    // leaves them alone.
    vips_image_remove(image.get_image(), name.c_str());
  }
}

}  // namespace tessaline::platform
