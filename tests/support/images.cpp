/*
 * Makes test images with libvips and reads back their sizes, raw bytes and checksums. Each
 * function that uses libvips calls startVips first, so callers need no set-up and may call them in
 * any order. Both image writers create the parent folder and leave the choice of format to the
 * path's extension.
 */
#include "support/images.h"

#include <libdeflate.h>
#include <vips/vips8>

#include <fstream>
#include <mutex>

#include "support/temp_dir.h"

namespace tessaline::testing {
namespace {

void startVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("tessaline-tests");
    // A file read twice by name may have changed in between; a cached
    // image would answer for the old one.
    vips_cache_set_max(0);
  });
}

}  // namespace

void writeTestImage(const std::filesystem::path& path, int width, int height, bool alpha) {
  startVips();
  using vips::VImage;
  // Each pixel of xyz holds its own coordinates, band 0 the column and band 1 the row.
  VImage x = VImage::xyz(width, height)[0];
  VImage y = VImage::xyz(width, height)[1];
  // Scales the last column to 255; the max keeps a one-pixel width from dividing by zero.
  VImage red = x * (255.0 / std::max(1, width - 1));
  VImage green = y * (255.0 / std::max(1, height - 1));
  VImage blue = VImage::black(width, height) + 128;
  VImage image = red.bandjoin({green, blue});
  // The half rounds down: at width 5, columns 0 and 1 are transparent and 2 to 4 opaque.
  if (alpha) image = image.bandjoin((x >= width / 2).ifthenelse(255, 0));
  image = image.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  std::filesystem::create_directories(path.parent_path());
  image.write_to_file(path.c_str());
}

std::pair<int, int> storedSize(const std::filesystem::path& path) {
  startVips();
  try {
    const vips::VImage image = vips::VImage::new_from_file(path.c_str());
    return {image.width(), image.height()};
  } catch (const vips::VError&) {
    // libvips keeps error text in a shared buffer, where it would otherwise show up in a later
    // failure's message.
    vips_error_clear();
    return {0, 0};
  }
}

void writeNoiseImage(const std::filesystem::path& path, int width, int height) {
  startVips();
  vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 80.0));
  // Turned and mirrored copies give three differing bands from one noise image. Both operations
  // keep width and height, which bandjoin needs to pair the pixels.
  noise = noise.bandjoin({noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)}).cast(VIPS_FORMAT_UCHAR);
  std::filesystem::create_directories(path.parent_path());
  noise.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).write_to_file(path.c_str());
}

std::filesystem::path saveBytes(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path) {
  // The unnamed stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  const std::string content = readFile(path);
  return {content.begin(), content.end()};
}

std::uint32_t crc32(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

}  // namespace tessaline::testing
