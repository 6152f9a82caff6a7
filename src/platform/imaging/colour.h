#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

namespace tessaline::platform {

// Converts the colour bands of `image` to sRGB through its embedded ICC
// profile, or through libvips' standard `standardProfile` ("cmyk", "srgb")
// when it has none. An alpha band passes through unchanged. The intent is
// relative colorimetric when the profile has it, else perceptual, else
// saturation; a profile that offers none of them is an error, never a
// silent pass-through. `depth` is 8 or 16 bits per sample of the result.
// Throws std::runtime_error or vips::VError.
vips::VImage convertToSrgb(const vips::VImage& image, const char* standardProfile, bool blackPointCompensation,
                           int depth);

// What a PNG file says of its colour outside the pixels: the chunks that
// describe it, read before the image data.
struct PngColourChunks {
  bool hasProfile = false;  // iCCP, sRGB or cICP: these take precedence
  std::optional<double> gamma;  // gAMA, the encoding exponent (1/2.2 is 0.45455)
  struct Chromaticities {
    double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
  };
  std::optional<Chromaticities> chromaticities;  // cHRM
};

// The colour chunks of the PNG file open at `descriptor` (read with pread, so
// its position doesn't matter); all empty when the file can't be read or is
// not a PNG.
PngColourChunks readPngColourChunks(int descriptor);

// An ICC profile that says what gAMA and cHRM say, for a grey or an RGB
// image, or nothing when they describe sRGB (gamma 1/2.2 within 1 % and sRGB
// primaries, the values files carry beside an sRGB chunk) or when the chunks
// are absent or out of range.
std::optional<std::string> profileForPngChunks(const PngColourChunks& chunks, bool grey);

}  // namespace tessaline::platform
