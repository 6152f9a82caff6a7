#include "platform/imaging/encoders.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <vips/vips8>
#include <webp/encode.h>

#include "platform/imaging/handles.h"
#include "platform/imaging/jpeg_segments.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

Bytes blobBytes(VipsBlob* raw) {
  const VipsBlobPtr blob(raw);
  std::size_t size = 0;
  const void* data = vips_blob_get(blob.get(), &size);
  if (!data || size == 0) {
    throw ImagingError("the encoder produced no bytes");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return Bytes(bytes, bytes + size);
}

Bytes jpegOf(const VImage& source, int quality) {
  VImage image = opaque(source);
  VImage plain = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  Bytes jpeg = blobBytes(plain.jpegsave_buffer(VImage::option()
                                                   ->set("Q", std::clamp(quality, 1, 100))
                                                   ->set("interlace", true)
                                                   ->set("optimize_coding", true)
                                                   ->set("strip", true)));
  // Stripping drops the profile with the rest of the metadata; it goes back
  // in by hand, behind the JFIF segment.
  return withHeaderSegments(jpeg, iccProfile(source));
}

}  // namespace

Bytes encodeJpeg(const Image& image, int quality) {
  return guardLibraries([&] { return jpegOf(vipsImage(image), quality); });
}

Bytes encodeWebpRgba(std::span<const std::uint8_t> rgba, int width, int height, float quality) {
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, quality, &output);
  const WebPPtr<std::uint8_t> owned(output);
  if (size == 0 || !owned) {
    throw ImagingError("libwebp produced no bytes");
  }
  return Bytes(owned.get(), owned.get() + size);
}

}  // namespace tessaline::platform
