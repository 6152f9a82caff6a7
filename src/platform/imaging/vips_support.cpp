/*
 * Links libvips images to the platform's own memory and errors: it reads and strips metadata,
 * flattens alpha and computes pixels into kernel mappings. A bitmap from newMappedImage owns its
 * mapping through a close signal, so what newBitmapToFill and inOwnMemory return needs no separate
 * cleanup. The memory failure counter is kept per thread; guardVips and guardLibraries compare it
 * before and after their work to tell a memory shortage from other failures.
 */
#include "platform/imaging/vips_support.h"

#include <cstdint>
#include <memory>

#include <string>

#include "platform/imaging/handles.h"
#include "platform/imaging/imaging.h"
#include "platform/os/mapping.h"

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
  // The view points into the image's own metadata, so it must not outlive the image.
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
  const GStringVector fields(vips_image_get_fields(image.get_image()));
  std::vector<std::string> names;
  for (char** field = fields.get(); field && *field; ++field) {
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

vips::VImage flattenOnWhite(const vips::VImage& image) {
  if (!image.has_alpha()) {
    return image;
  }
  vips::VImage flat = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  if (flat.format() == VIPS_FORMAT_UCHAR) {
    return flat;
  }
  // Float input, such as unpremultiply() gives, is still float after flattening. The cast
  // truncates, so 126.6 would become 126 without the rounding and becomes 127 with it.
  return flat.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
}

void writePixels(const vips::VImage& image, std::uint8_t* destination, std::size_t size) {
  // The target wraps `destination` without copying, so the write below computes straight into the
  // caller's memory.
  vips::VImage target =
      vips::VImage::new_from_memory(destination, size, image.width(), image.height(), image.bands(), VIPS_FORMAT_UCHAR);
  image.write(target);
}

MappedBytes packedPixels(const vips::VImage& image) {
  // The factors are widened before multiplying: 50000 x 50000 x 4 is 10,000,000,000, which an int
  // cannot hold.
  MappedBytes pixels(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
                         static_cast<std::size_t>(image.bands()),
                     Contents::unspecified);
  writePixels(image, pixels.data(), pixels.size());
  return pixels;
}

namespace {

void releaseMapping(VipsImage*, gpointer mapping) { delete static_cast<AnonymousMapping*>(mapping); }

}  // namespace

namespace {

// Every caller writes each pixel before any is read.
VipsImagePtr newMappedImage(int width, int height, int bands, VipsBandFormat format) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                            static_cast<std::size_t>(bands) * vips_format_sizeof(format);
  std::unique_ptr<AnonymousMapping> mapping = AnonymousMapping::map(bytes, Contents::unspecified);
  if (!mapping) return nullptr;
  VipsImagePtr image(vips_image_new_from_memory(mapping->address(), bytes, width, height, bands, format));
  if (!image) return nullptr;
  // libvips borrows the mapped memory and does not free it, so the mapping has to outlive the
  // image. From here the image owns it, and postclose deletes it once the image is closed. On the
  // early return above, the unique_ptr still frees it.
  g_signal_connect(image.get(), "postclose", G_CALLBACK(releaseMapping), mapping.release());
  return image;
}

}  // namespace

VipsImagePtr newBitmapToFill(int width, int height, int bands, VipsInterpretation interpretation) {
  VipsImagePtr image = newMappedImage(width, height, bands, VIPS_FORMAT_UCHAR);
  if (image) image->Type = interpretation;
  return image;
}

vips::VImage inOwnMemory(const vips::VImage& image) {
  VipsImagePtr target = newMappedImage(image.width(), image.height(), image.bands(), image.format());
  if (!target) throw std::bad_alloc();
  // STEAL takes over the reference that release() gives up without adding another, so the bitmap
  // is freed if the write throws.
  vips::VImage memory(target.release(), vips::STEAL);
  image.write(memory);
  return memory;
}

void clearImagingErrors() { vips_error_clear(); }

namespace {

thread_local std::uint64_t memoryFailuresHere = 0;

}  // namespace

std::uint64_t imagingMemoryFailuresHere() { return memoryFailuresHere; }

void countImagingMemoryFailureHere() { ++memoryFailuresHere; }

void throwIfThreadsRefused() {
  if (availableThreads(1) > 0) return;
  lowerImagingThreadsToOne();
  throw ThreadsRefused();
}

void requireMemory(std::size_t bytes) {
  // The trial mapping is a temporary and is gone again after this test: a pass shows that the
  // memory was there, but reserves nothing.
  if (!AnonymousMapping::map(bytes)) throw std::bad_alloc();
}

}  // namespace tessaline::platform
