#include "platform/drawing.h"

#include <vips/vips8>

#include "platform/vips_image.h"
#include "platform/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

bool isRgbFamily(VipsInterpretation interpretation) {
  return interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB ||
         interpretation == VIPS_INTERPRETATION_RGB16;
}

// 8-bit RGB (plus alpha when the image has one). `keepProfile` tells whether
// the pixels are still in the image's own RGB profile, which then stays on
// the result; otherwise they are sRGB.
VImage eightBitRgb(VImage image, bool& keepProfile) {
  keepProfile = false;
  const VipsInterpretation interpretation = vips_image_guess_interpretation(image.get_image());
  const std::string_view profileSpace = iccColourSpace(image);

  if (interpretation == VIPS_INTERPRETATION_CMYK && image.bands() >= 4) {
    // The embedded CMYK profile when there is one, else a standard one.
    vips::VOption* options = VImage::option()->set("input_profile", "cmyk")->set("depth", 8);
    if (profileSpace == "CMYK") {
      options->set("embedded", true);
    } else {
      image = image.copy();  // a header of our own: the decoded image is shared
      vips_image_remove(image.get_image(), VIPS_META_ICC_NAME);
    }
    VImage rgb = image.icc_transform("srgb", options);
    vips_image_remove(rgb.get_image(), VIPS_META_ICC_NAME);
    return rgb;
  }

  if (isRgbFamily(interpretation) && image.bands() >= 3) {
    keepProfile = profileSpace == "RGB ";
    if (image.format() == VIPS_FORMAT_USHORT) {
      image = image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    } else if (image.format() != VIPS_FORMAT_UCHAR) {
      image = image.cast(VIPS_FORMAT_UCHAR);
    }
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }

  // Greyscale, Lab, XYZ, linear RGB and the rest: libvips' own conversion
  // to sRGB, which keeps an alpha band.
  VImage rgb = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (rgb.format() != VIPS_FORMAT_UCHAR) {
    rgb = rgb.cast(VIPS_FORMAT_UCHAR);
  }
  return rgb;
}

// Lanczos3 to exactly width x height.
VImage resampled(const VImage& image, int width, int height) {
  if (image.width() == width && image.height() == height) {
    return image;
  }
  const double hscale = static_cast<double>(width) / image.width();
  const double vscale = static_cast<double>(height) / image.height();
  VImage out = image.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (out.width() != width || out.height() != height) {
    // Rounding inside libvips can land one pixel off; edge pixels repeat.
    out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return out;
}

VImage roundedUchar(const VImage& image) {
  if (image.format() == VIPS_FORMAT_UCHAR) {
    return image;
  }
  return image.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
}

VImage redrawn(const VImage& source, std::int64_t width, std::int64_t height, bool withAlpha) {
  bool keepProfile = false;
  VImage image = eightBitRgb(source, keepProfile);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);

  if (withAlpha) {
    if (!image.has_alpha()) {
      image = image.bandjoin_const({255});
    }
    VImage premultiplied = resampled(image.premultiply(), w, h);
    // Lanczos overshoot may leave colour above its alpha; premultiplied
    // colour never exceeds alpha.
    VImage alpha = premultiplied[3];
    VImage colour = premultiplied.extract_band(0, VImage::option()->set("n", 3));
    colour = (colour > alpha).ifthenelse(alpha, colour);
    image = roundedUchar(colour.bandjoin(alpha));
  } else {
    image = resampled(flattenOnWhite(image), w, h);
  }

  VImage out = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  stripMetadata(out, keepProfile);
  return out.copy_memory();
}

std::vector<std::uint8_t> premultipliedSrgbRgbaOf(VImage image) {
  const bool alpha = image.bands() == 4;
  if (!iccProfile(image).empty()) {
    vips::VOption* options = VImage::option()->set("embedded", true)->set("depth", 8);
    if (alpha) {
      VImage straight = roundedUchar(image.unpremultiply());
      image = roundedUchar(straight.icc_transform("srgb", options).premultiply());
    } else {
      image = image.icc_transform("srgb", options);
    }
  }
  if (!alpha) {
    image = image.bandjoin_const({255});
  }
  return packedPixels(image);
}

}  // namespace

Image redraw(const Image& source, std::int64_t width, std::int64_t height, bool withAlpha) {
  return guardLibraries([&] { return wrapVips(redrawn(vipsImage(source), width, height, withAlpha)); });
}

std::vector<std::uint8_t> premultipliedSrgbRgba(const Image& source) {
  return guardLibraries([&] { return premultipliedSrgbRgbaOf(vipsImage(source)); });
}

}  // namespace tessaline::platform
