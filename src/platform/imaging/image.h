#pragma once

#include <cstdint>
#include <memory>

namespace tessaline::platform {

// A decoded or rendered bitmap, opaque outside the platform. Copies are cheap
// and share the pixels, which never change; they go away with the last copy.
class Image {
 public:
  Image();
  ~Image();
  Image(const Image&);
  Image& operator=(const Image&);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;

  std::int64_t width() const;
  std::int64_t height() const;
  // True when the bitmap carries a real alpha channel.
  bool hasAlpha() const;

  // The platform's own view of the pixels (platform/imaging/vips_image.h).
  struct Pixels;
  const Pixels& pixels() const { return *pixels_; }
  explicit Image(std::shared_ptr<const Pixels> pixels);

 private:
  std::shared_ptr<const Pixels> pixels_;
};

}  // namespace tessaline::platform
