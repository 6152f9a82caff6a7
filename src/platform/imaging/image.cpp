/*
 * Implements a value-like handle on immutable pixels: copies share one block through a shared_ptr,
 * and a move leaves the source on a common empty block. Other platform code enters through
 * wrapVips and reads back through vipsImage.
 */
#include "platform/imaging/image.h"

#include <utility>

#include "platform/imaging/vips_image.h"

namespace tessaline::platform {

namespace {

// Built on first use and then shared, so later default constructions and moves only copy a
// pointer.
const std::shared_ptr<const Image::Pixels>& emptyPixels() {
  static const auto empty = std::make_shared<const Image::Pixels>();
  return empty;
}

}  // namespace

Image::Image() : pixels_(emptyPixels()) {}
// The pointer must not be null, because the accessors dereference it unchecked.
Image::Image(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {}
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
// A moved-from image is an empty one, never a null pointer.
Image::Image(Image&& other) noexcept : pixels_(std::exchange(other.pixels_, emptyPixels())) {}
Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) pixels_ = std::exchange(other.pixels_, emptyPixels());
  return *this;
}

std::int64_t Image::width() const { return pixels_->image.width(); }
std::int64_t Image::height() const { return pixels_->image.height(); }
bool Image::hasAlpha() const { return pixels_->image.has_alpha(); }

// The reference is borrowed and holds only while some Image still shares these pixels.
const vips::VImage& vipsImage(const Image& image) { return image.pixels().image; }

Image wrapVips(vips::VImage image) {
  return Image(std::make_shared<const Image::Pixels>(Image::Pixels{std::move(image)}));
}

}  // namespace tessaline::platform
