#include "platform/imaging/drawing.h"

#include <algorithm>

#include <vips/vips8>

#include "platform/imaging/colour.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

bool isRgbFamily(VipsInterpretation interpretation) {
  return interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB ||
         interpretation == VIPS_INTERPRETATION_RGB16;
}

// 16-bit samples to 8 by rounding (v / 257 to nearest), other formats
// rounded and clipped; 8-bit images as they are.
VImage roundedToUchar(const VImage& image) {
  if (image.format() == VIPS_FORMAT_UCHAR) {
    return image;
  }
  if (image.format() == VIPS_FORMAT_USHORT) {
    return (image / 257.0).round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  }
  return image.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
}

// 8-bit RGB (plus alpha when the image has one), whatever it was decoded as.
// `keepProfile` tells whether the pixels are still in the image's own RGB
// profile, which then stays on the result; otherwise they are sRGB.
VImage eightBitRgbOf(VImage image, bool& keepProfile) {
  keepProfile = false;
  const VipsInterpretation interpretation = vips_image_guess_interpretation(image.get_image());
  const std::string_view profileSpace = iccColourSpace(image);
  const bool sixteenBit = image.format() == VIPS_FORMAT_USHORT;

  if (interpretation == VIPS_INTERPRETATION_CMYK && image.bands() >= 4) {
    // The embedded CMYK profile when there is one, else a standard one; with
    // black-point compensation, so that the ink's black becomes sRGB's black
    // instead of a milky grey.
    if (profileSpace != "CMYK") {
      image = image.copy();  // a header of our own: the decoded image is shared
      vips_image_remove(image.get_image(), VIPS_META_ICC_NAME);
    }
    return roundedToUchar(convertToSrgb(image, "cmyk", true, sixteenBit ? 16 : 8));
  }

  if ((interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16) &&
      profileSpace == "GRAY") {
    // Grey through its own profile (its tone curve is not sRGB's).
    return roundedToUchar(convertToSrgb(image, "srgb", false, sixteenBit ? 16 : 8));
  }

  if (isRgbFamily(interpretation) && image.bands() >= 3) {
    if (profileSpace == "RGB " && !isDisplayRgbProfile(iccProfile(image))) {
      // Samples that no screen shows as they are (XYB and its kind): a
      // viewer that ignores the profile would show false colours, and the
      // encoders' YCbCr and chroma subsampling are made for display RGB.
      // Converted at 16 bits: lcms' 8-bit path through such a profile's
      // tables lands half a level off on average.
      return roundedToUchar(convertToSrgb(image, "srgb", false, 16));
    }
    keepProfile = profileSpace == "RGB ";
    return roundedToUchar(image);
  }

  // Greyscale without a profile, Lab, XYZ, linear RGB and the rest: libvips'
  // own conversion to sRGB, which keeps an alpha band. 16-bit grey goes by
  // way of 16-bit RGB, so that it is rounded to 8 bits, not cut.
  if (interpretation == VIPS_INTERPRETATION_GREY16 || (sixteenBit && interpretation == VIPS_INTERPRETATION_B_W)) {
    return roundedToUchar(image.colourspace(VIPS_INTERPRETATION_RGB16));
  }
  return roundedToUchar(image.colourspace(VIPS_INTERPRETATION_sRGB));
}

// The same, always marked as 8-bit sRGB. A 16-bit conversion leaves its
// result marked 16-bit after the rounding to 8 bits, and premultiplying and
// flattening take their maximum alpha from that mark: they would divide an
// 8-bit alpha by 65535.
VImage eightBitRgb(const VImage& image, bool& keepProfile) {
  return eightBitRgbOf(image, keepProfile).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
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
    image = roundedToUchar(colour.bandjoin(alpha));
  } else {
    image = resampled(flattenOnWhite(image), w, h);
  }

  VImage out = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  stripMetadata(out, keepProfile);
  return inOwnMemory(out);
}

MappedBytes premultipliedSrgbRgbaOf(VImage image) {
  const bool alpha = image.bands() == 4;
  if (!iccProfile(image).empty()) {
    if (alpha) {
      VImage straight = roundedToUchar(image.unpremultiply());
      image = roundedToUchar(convertToSrgb(straight, "srgb", false, 8).premultiply());
    } else {
      image = convertToSrgb(image, "srgb", false, 8);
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

MappedBytes premultipliedSrgbRgba(const Image& source) {
  return guardLibraries([&] { return premultipliedSrgbRgbaOf(vipsImage(source)); });
}

void straightenAlpha(std::uint8_t* rgba, std::size_t pixelCount) {
  for (std::size_t i = 0; i < pixelCount; ++i) {
    std::uint8_t* pixel = rgba + i * 4;
    const unsigned alpha = pixel[3];
    if (alpha == 0 || alpha == 255) {
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const unsigned value = (pixel[c] * 255u + alpha / 2) / alpha;
      pixel[c] = static_cast<std::uint8_t>(std::min(255u, value));
    }
  }
}

}  // namespace tessaline::platform
