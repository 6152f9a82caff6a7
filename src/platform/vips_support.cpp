#include "platform/vips_support.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include <string>

#include "platform/handles.h"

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
  return flat.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
}

void writePixels(const vips::VImage& image, std::uint8_t* destination, std::size_t size) {
  vips::VImage target =
      vips::VImage::new_from_memory(destination, size, image.width(), image.height(), image.bands(), VIPS_FORMAT_UCHAR);
  image.write(target);
}

std::vector<std::uint8_t> packedPixels(const vips::VImage& image) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
                                   static_cast<std::size_t>(image.bands()));
  writePixels(image, pixels.data(), pixels.size());
  return pixels;
}

namespace {

// An anonymous mapping, unmapped when the image that uses it closes.
struct Mapping {
  void* address = MAP_FAILED;
  std::size_t length = 0;

  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (address != MAP_FAILED) munmap(address, length);
  }
};

constexpr std::size_t hugePageSize = std::size_t{2} << 20;
// Below this a bitmap stays on small pages: a huge page would raise the
// resident size of a small image for no gain.
constexpr std::size_t hugePageThreshold = 4 * hugePageSize;

std::unique_ptr<Mapping> mapAnonymous(std::size_t bytes) {
  const bool huge = bytes >= hugePageThreshold;
  // Huge pages need whole pages on a huge-page boundary: map one page more
  // than needed and give back what lies outside the aligned span.
  const std::size_t length = huge ? (bytes + hugePageSize - 1) / hugePageSize * hugePageSize : bytes;
  const std::size_t slack = huge ? hugePageSize : 0;
  void* raw = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto mapping = std::make_unique<Mapping>();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = huge ? (start + hugePageSize - 1) / hugePageSize * hugePageSize : start;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + slack;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  mapping->address = reinterpret_cast<void*>(aligned);
  mapping->length = length;
  // Advice only: without transparent huge pages the mapping works the same.
  if (huge) madvise(mapping->address, length, MADV_HUGEPAGE);
  return mapping;
}

void releaseMapping(VipsImage*, gpointer mapping) { delete static_cast<Mapping*>(mapping); }

}  // namespace

VipsImagePtr newBitmapToFill(int width, int height, int bands, VipsInterpretation interpretation) {
  const std::size_t bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(bands);
  std::unique_ptr<Mapping> mapping = mapAnonymous(std::max<std::size_t>(bytes, 1));
  if (!mapping) return nullptr;
  VipsImagePtr image(vips_image_new_from_memory(mapping->address, bytes, width, height, bands, VIPS_FORMAT_UCHAR));
  if (!image) return nullptr;
  image->Type = interpretation;
  g_signal_connect(image.get(), "postclose", G_CALLBACK(releaseMapping), mapping.release());
  return image;
}

void clearImagingErrors() { vips_error_clear(); }

bool saysOutOfMemory(const vips::VError& error) {
  const std::string_view message = error.what();
  return message.find("vips_tracked: out of memory") != std::string_view::npos ||
         message.find("Insufficient memory (case") != std::string_view::npos;
}

}  // namespace tessaline::platform
