#include "platform/imaging/colour.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <lcms2.h>

#include "platform/imaging/handles.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

// What a profile offers for converting from it.
struct InputIntents {
  bool readable = false;             // lcms could parse the profile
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

bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

bool usableProfile(std::string_view profile) {
  if (profile.empty() || profile.size() > maxProfileBytes) {
    return false;
  }
  const ProfilePtr handle(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  return handle != nullptr;
}

bool isDisplayRgbProfile(std::string_view profile) {
  ProfilePtr handle(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  if (!handle || cmsGetColorSpace(handle.get()) != cmsSigRgbData || cmsIsMatrixShaper(handle.get())) {
    return true;
  }
  const InputIntents offered = inputIntents(profile);
  if (!offered.intent) {
    return true;
  }
  const cmsUInt32Number intent = *offered.intent == VIPS_INTENT_RELATIVE     ? INTENT_RELATIVE_COLORIMETRIC
                                 : *offered.intent == VIPS_INTENT_PERCEPTUAL ? INTENT_PERCEPTUAL
                                                                             : INTENT_SATURATION;
  ProfilePtr lab(cmsCreateLab4Profile(nullptr));
  const TransformPtr toLab(
      cmsCreateTransform(handle.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, intent, cmsFLAGS_NOCACHE));
  if (!toLab) {
    return true;
  }
  // Greys from dark to white. A display profile's greys stay within a few
  // units of chroma of neutral (a calibration table's own error); XYB's
  // equal samples are strongly coloured.
  constexpr double maxChroma = 8;
  double lastLightness = -1;
  for (double level : {0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
    const double rgb[3] = {level, level, level};
    cmsCIELab colour{};
    cmsDoTransform(toLab.get(), rgb, &colour, 1);
    if (std::hypot(colour.a, colour.b) > maxChroma || colour.L <= lastLightness) {
      return false;
    }
    lastLightness = colour.L;
  }
  return true;
}

namespace {

std::string savedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) {
    return {};
  }
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
    return {};
  }
  return bytes;
}

// sRGB of the 256 levels of `format` (grey or RGB with equal samples) through
// `profile`, 0-255 per band; empty when lcms can't convert.
std::vector<double> srgbOfLevels(cmsHPROFILE profile, cmsUInt32Number format) {
  const ProfilePtr srgb(cmsCreate_sRGBProfile());
  const TransformPtr transform(
      cmsCreateTransform(profile, format, srgb.get(), TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  if (!transform) {
    return {};
  }
  const int channels = T_CHANNELS(format);
  std::vector<std::uint8_t> levels;
  for (int level = 0; level < 256; ++level) {
    levels.insert(levels.end(), static_cast<std::size_t>(channels), static_cast<std::uint8_t>(level));
  }
  std::vector<double> out(256 * 3);
  cmsDoTransform(transform.get(), levels.data(), out.data(), 256);
  for (double& value : out) value *= 255;
  return out;
}

bool sameLevels(const std::vector<double>& a, const std::vector<double>& b) {
  constexpr double tolerance = 0.2;  // of an 8-bit level
  if (a.empty() || a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::fabs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> greyProfileFor(std::string_view rgbProfile) {
  const ProfilePtr rgb(cmsOpenProfileFromMem(rgbProfile.data(), static_cast<cmsUInt32Number>(rgbProfile.size())));
  if (!rgb || cmsGetColorSpace(rgb.get()) != cmsSigRgbData) {
    return std::nullopt;
  }
  const std::vector<double> wanted = srgbOfLevels(rgb.get(), TYPE_RGB_8);
  const ProfilePtr srgb(cmsCreate_sRGBProfile());
  if (sameLevels(wanted, srgbOfLevels(srgb.get(), TYPE_RGB_8))) {
    return std::string();
  }
  if (!cmsIsMatrixShaper(rgb.get())) {
    return std::nullopt;
  }
  // The red curve stands for all three; the comparison below tells whether
  // it may.
  const auto* red = static_cast<const cmsToneCurve*>(cmsReadTag(rgb.get(), cmsSigRedTRCTag));
  if (!red) {
    return std::nullopt;
  }
  const ProfilePtr grey(cmsCreateGrayProfile(cmsD50_xyY(), red));
  if (!grey || !sameLevels(wanted, srgbOfLevels(grey.get(), TYPE_GRAY_8))) {
    return std::nullopt;
  }
  std::string bytes = savedProfile(grey.get());
  if (bytes.empty()) {
    return std::nullopt;
  }
  return bytes;
}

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
        throw ImagingError("the colour profile offers no intent to convert from");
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

namespace {

using Chromaticities = PngColourChunks::Chromaticities;

constexpr Chromaticities srgbChromaticities{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// A grey or RGB profile of `curve` (the decoding curve, samples to linear
// light) and the chromaticities; empty when they make no profile.
std::string profileOfCurve(const cmsToneCurve* curve, const Chromaticities& c, bool grey) {
  if (!curve) {
    return {};
  }
  const cmsCIExyY white{grey ? srgbChromaticities.whiteX : c.whiteX, grey ? srgbChromaticities.whiteY : c.whiteY, 1.0};
  ProfilePtr profile;
  if (grey) {
    profile.reset(cmsCreateGrayProfile(&white, curve));
  } else {
    const cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
    const cmsToneCurve* curves[3] = {curve, curve, curve};
    profile.reset(cmsCreateRGBProfile(&white, &primaries, const_cast<cmsToneCurve* const*>(curves)));
  }
  return savedProfile(profile.get());  // empty for a degenerate triangle
}

ToneCurvePtr srgbCurve() {
  const double parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return ToneCurvePtr(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

// Whether cICP's coding points are honoured here; `profile` is then the
// profile they describe, or nothing for sRGB itself.
bool honouredCodingPoints(const PngColourChunks::CodingPoints& points, bool grey,
                          std::optional<PngChunkProfile>& profile) {
  profile.reset();
  // Red, green and blue primaries are only for RGB samples at full range.
  if (points.matrix != 0 || points.fullRange != 1) {
    return false;
  }
  Chromaticities c = srgbChromaticities;
  switch (points.primaries) {
    case 1:  // BT.709, sRGB's
      break;
    case 9:  // BT.2020
      c = {0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
      break;
    case 12:  // SMPTE EG 432-1, Display P3
      c = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
      break;
    default:
      return false;
  }
  ToneCurvePtr curve;
  switch (points.transfer) {
    case 13:  // sRGB
      if (points.primaries == 1 || grey) return true;
      curve = srgbCurve();
      break;
    case 1:  // BT.709; BT.601 and BT.2020 (10 and 12 bits) have the same curve
    case 6:
    case 14:
    case 15: {
      // The inverse of the camera's curve, as browsers decode it.
      const double parameters[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      curve.reset(cmsBuildParametricToneCurve(nullptr, 4, parameters));
      break;
    }
    case 4:  // gamma 2.2
      curve.reset(cmsBuildGamma(nullptr, 2.2));
      break;
    case 5:  // gamma 2.8
      curve.reset(cmsBuildGamma(nullptr, 2.8));
      break;
    case 8:  // linear light
      curve.reset(cmsBuildGamma(nullptr, 1.0));
      break;
    default:
      return false;
  }
  std::string icc = profileOfCurve(curve.get(), c, grey);
  if (icc.empty()) {
    return false;
  }
  // Linear samples are kept only in the 8 bits they came in: converted to
  // sRGB (at 16 bits for 16-bit files) they lose nothing in the shadows.
  const bool wider = !grey && points.primaries != 1 && points.transfer != 8;
  profile = PngChunkProfile{std::move(icc), wider};
  return true;
}

}  // namespace

std::optional<PngChunkProfile> profileForPngChunks(const PngColourChunks& chunks, bool grey) {
  std::optional<PngChunkProfile> profile;
  if (chunks.codingPoints && honouredCodingPoints(*chunks.codingPoints, grey, profile)) {
    return profile;
  }
  if (chunks.hasProfile || (!chunks.gamma && !chunks.chromaticities)) {
    return std::nullopt;
  }
  // A gamma of 0 or one beyond any real encoding says nothing usable.
  if (chunks.gamma && (*chunks.gamma < 0.01 || *chunks.gamma > 10)) {
    return std::nullopt;
  }
  const Chromaticities& srgb = srgbChromaticities;
  const Chromaticities c = chunks.chromaticities.value_or(srgb);
  const bool srgbPrimaries = near(c.whiteX, srgb.whiteX, 0.001) && near(c.whiteY, srgb.whiteY, 0.001) &&
                             near(c.redX, srgb.redX, 0.001) && near(c.redY, srgb.redY, 0.001) &&
                             near(c.greenX, srgb.greenX, 0.001) && near(c.greenY, srgb.greenY, 0.001) &&
                             near(c.blueX, srgb.blueX, 0.001) && near(c.blueY, srgb.blueY, 0.001);
  const bool srgbGamma = !chunks.gamma || near(*chunks.gamma, 1 / 2.2, 0.0045);
  if (srgbGamma && (grey || srgbPrimaries)) {
    return std::nullopt;
  }

  // gAMA gives the exponent that encoded the samples; the profile's curve
  // decodes them.
  const ToneCurvePtr curve = chunks.gamma ? ToneCurvePtr(cmsBuildGamma(nullptr, 1.0 / *chunks.gamma)) : srgbCurve();
  std::string icc = profileOfCurve(curve.get(), c, grey);
  if (icc.empty()) {
    return std::nullopt;  // chromaticities that make no profile (a degenerate triangle)
  }
  return PngChunkProfile{std::move(icc), false};
}

}  // namespace tessaline::platform
