#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "codecs/png/png_chunks.h"

namespace tessaline::platform {

using codecs::PngColourChunks;

// The largest embedded ICC profile that is read and passed on. Real
// profiles, printers' tables included, stay well under it; a larger one is
// treated as absent, and the bytes a file makes the tool hold stay bounded.
inline constexpr std::size_t maxProfileBytes = std::size_t{4} << 20;

// Whether an embedded profile is kept: no larger than maxProfileBytes, and
// one that lcms can parse. Any other counts as absent, so the image is taken
// as sRGB (or the standard profile of its colour model) and the profile is
// not copied into the output.
bool usableProfile(std::string_view profile);

// Converts the colour bands of `image` to sRGB through its embedded ICC
// profile, or through libvips' standard `standardProfile` ("cmyk", "srgb")
// when it has none. An alpha band passes through unchanged. The intent is
// relative colorimetric when the profile has it, else perceptual, else
// saturation; a profile that offers none of them is an error, never a
// silent pass-through. `depth` is 8 or 16 bits per sample of the result.
// Throws ImagingError or vips::VError.
vips::VImage convertToSrgb(const vips::VImage& image, const char* standardProfile, bool blackPointCompensation,
                           int depth);

// Whether an RGB ICC profile describes display RGB, the samples a screen
// shows: a matrix-shaper profile, or one whose equal red, green and blue make
// greys that lighten as the samples grow. XYB and other encodings whose
// samples are no screen's RGB are not. A profile that lcms can't parse, or
// can't convert from, counts as display RGB: it is passed on as it is.
bool isDisplayRgbProfile(std::string_view profile);

// How greys stored as one sample can say exactly what `rgbProfile` says of
// equal red, green and blue: an empty string when they are sRGB's greys (a
// file without a profile means those), else a grey profile with the RGB
// profile's tone curve; nothing when neither matches every level 0-255
// within a fifth of an 8-bit sRGB level, and the greys have to stay RGB.
std::optional<std::string> greyProfileFor(std::string_view rgbProfile);

// An ICC profile that says what the chunks say, for a grey or an RGB image.
struct PngChunkProfile {
  std::string icc;
  // An RGB image in primaries wider than sRGB's (cICP's BT.2020 or Display
  // P3) keeps this profile; every other image is converted to sRGB by it.
  bool widerThanSrgb = false;
};

// The profile for cICP when it names primaries and a transfer that are
// honoured (BT.709, BT.2020 and Display P3 primaries; the sRGB, BT.709,
// gamma 2.2, gamma 2.8 and linear transfers; RGB at full range), else, as
// if there were no cICP (PQ, HLG, narrow range...), for gAMA and cHRM when
// there is no iCCP or sRGB chunk. Nothing when what decides describes sRGB
// (gamma 1/2.2 within 1 % and sRGB primaries, the values files carry beside
// an sRGB chunk) or is absent or out of range.
std::optional<PngChunkProfile> profileForPngChunks(const PngColourChunks& chunks, bool grey);

}  // namespace tessaline::platform
