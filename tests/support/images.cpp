#include "support/images.h"

#include <vips/vips8>

#include <mutex>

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
  VImage x = VImage::xyz(width, height)[0];
  VImage y = VImage::xyz(width, height)[1];
  VImage red = x * (255.0 / std::max(1, width - 1));
  VImage green = y * (255.0 / std::max(1, height - 1));
  VImage blue = VImage::black(width, height) + 128;
  VImage image = red.bandjoin({green, blue});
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
    vips_error_clear();
    return {0, 0};
  }
}

}  // namespace tessaline::testing
