/*
 * Turns a redrawn image into PNG bytes: the ICC profile is read first, then the pixels are brought
 * to packed 8-bit rows and handed to writePng, with guardLibraries around the whole run.
 */
#include "platform/imaging/png_encoder.h"

#include <cstdint>
#include <string_view>

#include <vips/vips8>

#include "codecs/png/png_writer.h"
#include "platform/imaging/colour.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

Bytes pngOf(VImage image, int level) {
  const std::string_view profile = iccProfile(image);
  if (image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR && vips_image_get_data(image.get_image()) != nullptr) {
    // A redrawn opaque bitmap is already packed RGB in memory.
    return codecs::writePng(static_cast<const std::uint8_t*>(vips_image_get_data(image.get_image())), image.width(),
                            image.height(), 3, profile, level, greyProfileFor);
  }
  if (image.bands() == 4) {
    // Dividing by alpha gives fractions, and the cast alone would truncate them, so rounding comes
    // between. A stored 128,128,128,128 goes out as 255,255,255,128.
    image = image.unpremultiply().round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  }
  const MappedBytes pixels = packedPixels(image);
  return codecs::writePng(pixels.data(), image.width(), image.height(), image.bands(), profile, level, greyProfileFor);
}

}  // namespace

Bytes encodePng(const Image& image, int level) {
  return guardLibraries([&] { return pngOf(vipsImage(image), level); });
}

}  // namespace tessaline::platform
