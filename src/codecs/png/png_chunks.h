#pragma once

#include <optional>

namespace tessaline::codecs {

// What a PNG file says of its colour outside the pixels: the chunks that
// describe it, read before the image data.
struct PngColourChunks {
  bool hasProfile = false;  // iCCP or sRGB: these take precedence over gAMA and cHRM
  // cICP, the video coding points (ITU-T H.273): it takes precedence over
  // every other colour chunk.
  struct CodingPoints {
    int primaries, transfer, matrix, fullRange;
  };
  std::optional<CodingPoints> codingPoints;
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

}  // namespace tessaline::codecs
