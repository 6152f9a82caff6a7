#pragma once

// Small images made with libvips for the imaging tests, and ways to look at
// what the pipeline produced through the platform's libvips view of an image.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "engine/compression_engine.h"
#include "engine/output_format.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/vips_image.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace tessaline {
// A format parameter prints as its name in the test list.
inline void PrintTo(OutputFormat format, std::ostream* out) { *out << rawValue(format); }
}  // namespace tessaline

namespace tessaline::testing {

using vips::VImage;

// Starts libvips for every imaging test.
class ImagingTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::startImaging("tessaline-tests"); }
  TempDir dir_;
};

using platform::vipsImage;
using platform::wrapVips;

// A uniform image of `bands` values.
inline VImage solid(int width, int height, const std::vector<double>& values) {
  VImage black = VImage::black(width, height, VImage::option()->set("bands", static_cast<int>(values.size())));
  return (black + values).cast(VIPS_FORMAT_UCHAR);
}

// A width x height sRGB image whose four quadrants are red (top left), green
// (top right), blue (bottom left) and white (bottom right).
inline VImage quadrants(int width, int height) {
  const int hw = width / 2;
  const int hh = height / 2;
  VImage top = solid(hw, hh, {255, 0, 0}).join(solid(width - hw, hh, {0, 255, 0}), VIPS_DIRECTION_HORIZONTAL);
  VImage bottom = solid(hw, height - hh, {0, 0, 255})
                      .join(solid(width - hw, height - hh, {255, 255, 255}), VIPS_DIRECTION_HORIZONTAL);
  return top.join(bottom, VIPS_DIRECTION_VERTICAL)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// RGBA: the left half fully transparent black, the right half opaque red.
inline VImage halfTransparent(int width, int height) {
  const int hw = width / 2;
  return solid(hw, height, {0, 0, 0, 0})
      .join(solid(width - hw, height, {255, 0, 0, 255}), VIPS_DIRECTION_HORIZONTAL)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

inline std::filesystem::path save(const VImage& image, const std::filesystem::path& path,
                                  const std::string& options = "") {
  image.write_to_file((path.string() + options).c_str());
  return path;
}

// The pixel at (x, y) of a platform image.
inline std::vector<double> pixel(const platform::Image& image, int x, int y) { return vipsImage(image).getpoint(x, y); }

// The embedded ICC profile, or an empty string.
inline std::string profileOf(const platform::Image& image) {
  const VipsImage* raw = vipsImage(image).get_image();
  if (vips_image_get_typeof(raw, VIPS_META_ICC_NAME) == 0) return {};
  const void* data = nullptr;
  std::size_t size = 0;
  vips_image_get_blob(raw, VIPS_META_ICC_NAME, &data, &size);
  return {static_cast<const char*>(data), size};
}

}  // namespace tessaline::testing
