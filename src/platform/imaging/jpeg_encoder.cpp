/*
 * Turns a bitmap into JPEG bytes: encodeJpeg unwraps the image inside guardLibraries, and jpegOf
 * brings it to 8-bit samples in one or three bands before codecs::writeJpeg gets the packed pixels
 * and the source's ICC profile.
 */
#include "platform/imaging/jpeg_encoder.h"

#include <vips/vips8>

#include "platform/imaging/imaging.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

Bytes jpegOf(const VImage& source, const JpegSettings& settings) {
  VImage image = opaque(source);
  if (image.bands() != 1 && image.bands() != 3) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.format() != VIPS_FORMAT_UCHAR) {
    image = image.cast(VIPS_FORMAT_UCHAR);
  }
  // `pixels` refers to this memory, so `packed` has to live until writeJpeg returns.
  const MappedBytes packed = packedPixels(image);
  const codecs::JpegPixels pixels{packed.data(), image.width(), image.height(), image.bands()};
  return codecs::writeJpeg(pixels, iccProfile(source), settings);
}

}  // namespace

Bytes encodeJpeg(const Image& image, const JpegSettings& settings) {
  return guardLibraries([&] { return jpegOf(vipsImage(image), settings); });
}

}  // namespace tessaline::platform
