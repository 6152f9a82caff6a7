#pragma once

// Inside the platform (and for tests that look at pixels): the libvips image
// behind a platform::Image.

#include <vips/vips8>

#include "platform/imaging/image.h"

namespace tessaline::platform {

struct Image::Pixels {
  vips::VImage image;
};

// The libvips image of `image`; an empty VImage for a default Image.
const vips::VImage& vipsImage(const Image& image);

// Wraps a libvips image, sharing its pixels.
Image wrapVips(vips::VImage image);

}  // namespace tessaline::platform
