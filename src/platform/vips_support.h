#pragma once

#include <memory>
#include <string_view>

#include <vips/vips8>

namespace tessaline::platform {

// Owns one reference to a libvips blob.
struct BlobUnref {
  void operator()(VipsBlob* blob) const {
    if (blob) vips_area_unref(VIPS_AREA(blob));
  }
};
using BlobPtr = std::unique_ptr<VipsBlob, BlobUnref>;

// The embedded ICC profile's bytes, or an empty view.
std::string_view iccProfile(const vips::VImage& image);

// The profile's colour space signature ("RGB ", "GRAY", "CMYK", "Lab "...),
// or an empty view when the image has no well-formed profile.
std::string_view iccColourSpace(const vips::VImage& image);

// Removes every metadata item from `image` (a fresh header that nobody else
// holds), keeping the ICC profile only when `keepProfile`.
void stripMetadata(vips::VImage& image, bool keepProfile);

}  // namespace tessaline::platform
