// The HEIC quality scale: every quality has settings of its own and a file of
// its own, a higher quality never asks for a coarser encoding, and never
// gives a smaller file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "engine/heic_settings.h"
#include "platform/imaging/drawing.h"
#include "platform/imaging/heic_encoder.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

TEST(HeicScale, EveryQualityHasSettingsOfItsOwnAndNoneIsCoarserThanALowerOne) {
  std::set<std::tuple<std::string, std::string, std::string, std::string, double>> seen;
  platform::HeicSettings previous = CompressionEngine::heicSettings(1);
  for (int quality = 1; quality <= 100; ++quality) {
    const platform::HeicSettings settings = CompressionEngine::heicSettings(quality);
    SCOPED_TRACE(quality);
    EXPECT_GE(settings.crf, 0);
    EXPECT_LE(settings.crf, 51);
    EXPECT_TRUE(seen.emplace(settings.preset, settings.tune, settings.chroma, settings.x265, settings.crf).second)
        << "repeated";
    const bool sameChroma = std::string(settings.chroma) == previous.chroma;
    if (quality > 1 && sameChroma) {
      EXPECT_LT(settings.crf, previous.crf);
    } else if (quality > 1) {
      // Full-resolution chroma only ever comes in at the top of the scale.
      EXPECT_EQ(std::string(settings.chroma), "444");
      EXPECT_EQ(std::string(previous.chroma), "420");
    }
    previous = settings;
  }
  EXPECT_EQ(std::string(CompressionEngine::heicSettings(70).chroma), "420");
}

class HeicBytes : public ImagingTest {};

TEST_F(HeicBytes, EveryQualityGivesAFileOfItsOwnAndAHigherOneNeverASmallerFile) {
  // Texture and edges: noise over a gradient, with a bright square. The
  // noise is seeded: x265 does not promise monotone sizes. On images of a
  // few thousand pixels, whose whole file is about 500 bytes, one quality
  // step can give 2 to 4 bytes less (96 x 64 pixels: 481 to 479 bytes from
  // quality 11 to 12), more often since x265 quantises by rate and
  // distortion; from a few tens of thousands of pixels on, a step changes
  // the file by several per cent and the order holds.
  VImage noise = VImage::gaussnoise(256, 192, VImage::option()->set("sigma", 25)->set("mean", 0)->set("seed", 7));
  VImage base = VImage::xyz(256, 192)[0] * 0.75 + noise;
  VImage square = (VImage::xyz(256, 192)[0] > 110) & (VImage::xyz(256, 192)[1] < 90);
  VImage grey = (square.ifthenelse(230, base)).cast(VIPS_FORMAT_UCHAR);
  VImage rgb = VImage::bandjoin({grey, grey.flip(VIPS_DIRECTION_HORIZONTAL), grey.flip(VIPS_DIRECTION_VERTICAL)})
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const platform::Image image = platform::redraw(platform::wrapVips(rgb), 256, 192, false);
  // x265 codes a still at whole quantiser steps; settings that differ only
  // between two steps once gave the same file for several qualities.
  platform::Bytes previous;
  for (int quality = 1; quality <= 100; ++quality) {
    const platform::Bytes file = platform::encodeHeic(image, CompressionEngine::heicSettings(quality));
    EXPECT_GE(file.size(), previous.size()) << "quality " << quality;
    EXPECT_TRUE(file != previous) << "quality " << quality << " gives the same file as the one below";
    previous = file;
  }
}

}  // namespace
}  // namespace tessaline::testing
