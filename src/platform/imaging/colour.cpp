#include "platform/imaging/colour.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <cerrno>

#include <lcms2.h>

#include "platform/imaging/handles.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

// What a profile offers for converting from it.
struct InputIntents {
  bool readable = false;  // lcms could parse the profile
  std::optional<VipsIntent> intent;  // the first of relative colorimetric, perceptual, saturation it has
};

InputIntents inputIntents(std::string_view profile) {
  ProfilePtr handle(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  if (!handle) {
    return {};
  }
  constexpr std::array<std::pair<cmsUInt32Number, VipsIntent>, 3> intents = {{
      {INTENT_RELATIVE_COLORIMETRIC, VIPS_INTENT_RELATIVE},
      {INTENT_PERCEPTUAL, VIPS_INTENT_PERCEPTUAL},
      {INTENT_SATURATION, VIPS_INTENT_SATURATION},
  }};
  for (const auto& [lcmsIntent, vipsIntent] : intents) {
    if (cmsIsIntentSupported(handle.get(), lcmsIntent, LCMS_USED_AS_INPUT)) {
      return {true, vipsIntent};
    }
  }
  return {true, std::nullopt};
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

VImage convertToSrgb(const VImage& image, const char* standardProfile, bool blackPointCompensation, int depth) {
  const std::string_view profile = iccProfile(image);
  VipsIntent intent = VIPS_INTENT_RELATIVE;
  bool embedded = false;
  if (!profile.empty()) {
    // A profile that can't be parsed at all is ignored, as libvips and
    // browsers ignore it: the standard profile stands in. One that parses
    // but converts by none of the intents fails the file.
    const InputIntents offered = inputIntents(profile);
    if (offered.readable) {
      if (!offered.intent) {
        throw std::runtime_error("the colour profile offers no intent to convert from");
      }
      intent = *offered.intent;
      embedded = true;
    }
  }
  vips::VOption* options = VImage::option()
                               ->set("input_profile", standardProfile)
                               ->set("embedded", embedded)
                               ->set("intent", intent)
                               ->set("depth", depth);
  if (blackPointCompensation) {
    options->set("black_point_compensation", true);
  }
  VImage srgb = image.icc_transform("srgb", options);
  vips_image_remove(srgb.get_image(), VIPS_META_ICC_NAME);
  return srgb;
}

PngColourChunks readPngColourChunks(int descriptor) {
  PngColourChunks chunks;
  off_t offset = 0;
  // Exactly `size` bytes at `offset`, which then moves past them.
  const auto read = [&](unsigned char* into, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t got = ::pread(descriptor, into + filled, size - filled, offset + static_cast<off_t>(filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      filled += static_cast<std::size_t>(got);
    }
    offset += static_cast<off_t>(size);
    return true;
  };
  unsigned char signature[8];
  if (!read(signature, sizeof signature) || std::memcmp(signature, "\x89PNG\r\n\x1A\n", 8) != 0) {
    return {};
  }
  // Colour chunks come before the image data; a bounded walk finds them.
  for (int count = 0; count < 256; ++count) {
    unsigned char header[8];
    if (!read(header, sizeof header)) {
      break;
    }
    const std::uint32_t length = bigEndian32(header);
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    if (type == "IDAT" || type == "IEND" || length > (1u << 31)) {
      break;
    }
    if (type == "iCCP" || type == "sRGB" || type == "cICP") {
      chunks.hasProfile = true;
    }
    if ((type == "gAMA" && length == 4) || (type == "cHRM" && length == 32)) {
      unsigned char data[32];
      if (!read(data, length)) {
        break;
      }
      if (type == "gAMA") {
        chunks.gamma = bigEndian32(data) / 100000.0;
      } else {
        double v[8];
        for (int i = 0; i < 8; ++i) v[i] = bigEndian32(data + 4 * i) / 100000.0;
        chunks.chromaticities = PngColourChunks::Chromaticities{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
      }
      offset += 4;  // CRC
    } else {
      offset += static_cast<off_t>(length) + 4;
    }
  }
  return chunks;
}

std::optional<std::string> profileForPngChunks(const PngColourChunks& chunks, bool grey) {
  if (chunks.hasProfile || (!chunks.gamma && !chunks.chromaticities)) {
    return std::nullopt;
  }
  // A gamma of 0 or one beyond any real encoding says nothing usable.
  if (chunks.gamma && (*chunks.gamma < 0.01 || *chunks.gamma > 10)) {
    return std::nullopt;
  }
  const PngColourChunks::Chromaticities srgb{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  const PngColourChunks::Chromaticities c = chunks.chromaticities.value_or(srgb);
  const bool srgbPrimaries = near(c.whiteX, srgb.whiteX, 0.001) && near(c.whiteY, srgb.whiteY, 0.001) &&
                             near(c.redX, srgb.redX, 0.001) && near(c.redY, srgb.redY, 0.001) &&
                             near(c.greenX, srgb.greenX, 0.001) && near(c.greenY, srgb.greenY, 0.001) &&
                             near(c.blueX, srgb.blueX, 0.001) && near(c.blueY, srgb.blueY, 0.001);
  const bool srgbGamma = !chunks.gamma || near(*chunks.gamma, 1 / 2.2, 0.0045);
  if (srgbGamma && (grey || srgbPrimaries)) {
    return std::nullopt;
  }

  ToneCurvePtr curve;
  if (chunks.gamma) {
    // gAMA gives the exponent that encoded the samples; the profile's curve
    // decodes them.
    curve.reset(cmsBuildGamma(nullptr, 1.0 / *chunks.gamma));
  } else {
    const double parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    curve.reset(cmsBuildParametricToneCurve(nullptr, 4, parameters));
  }
  if (!curve) {
    return std::nullopt;
  }
  const cmsCIExyY white{grey ? srgb.whiteX : c.whiteX, grey ? srgb.whiteY : c.whiteY, 1.0};
  ProfilePtr profile;
  if (grey) {
    profile.reset(cmsCreateGrayProfile(&white, curve.get()));
  } else {
    const cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    profile.reset(cmsCreateRGBProfile(&white, &primaries, curves));
  }
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) {
    return std::nullopt;  // chromaticities that make no profile (a degenerate triangle)
  }
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace tessaline::platform
