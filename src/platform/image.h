#pragma once

#include <cstdint>
#include <utility>

#include <vips/vips8>

namespace tessaline::platform {

// A decoded or rendered bitmap. libvips images are immutable and reference
// counted, so copies are cheap and share pixels; the pixels go away with the
// last copy.
class Image {
 public:
  Image() = default;
  explicit Image(vips::VImage image) : image_(std::move(image)) {}

  std::int64_t width() const { return image_.width(); }
  std::int64_t height() const { return image_.height(); }
  // True when the bitmap carries a real alpha channel.
  bool hasAlpha() const { return image_.has_alpha(); }

  const vips::VImage& vips() const { return image_; }

 private:
  vips::VImage image_;
};

}  // namespace tessaline::platform
