// The WebP quality scale: every quality asks libwebp for settings it takes,
// a higher quality asks for a higher libwebp quality, and a higher quality
// never gives a smaller file. Saturated red strokes keep their colour.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/compression_engine.h"
#include "engine/webp_encoding.h"
#include "engine/webp_settings.h"
#include "platform/imaging/drawing.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::needsSharpYuv;
using CompressionEngine::webpSettings;

// Red strokes one and two pixels wide on a background, each starting on an
// odd column, so that every 2x2 block along them mixes red with the
// background.
VImage redStrokesOn(const std::vector<double>& background) {
  VImage x = VImage::xyz(64, 32)[0];
  VImage strokes = (x == 9) | (x == 21) | (x == 33) | (x == 34) | (x == 47) | (x == 48);
  return strokes.ifthenelse(std::vector<double>{230, 20, 25}, solid(64, 32, background))
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The packed RGBA of an sRGB image, opaque unless it has its own alpha.
std::vector<std::uint8_t> rgbaOf(VImage image) {
  if (image.bands() == 3) image = image.bandjoin_const({255});
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  std::vector<std::uint8_t> rgba(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return rgba;
}

TEST(WebpScale, EveryQualityAsksForSettingsInRangeAndAboveTheQualityBelow) {
  platform::WebpSettings previous = webpSettings(1);
  for (int quality = 1; quality <= 100; ++quality) {
    SCOPED_TRACE(quality);
    const platform::WebpSettings settings = webpSettings(quality);
    EXPECT_GE(settings.quality, 0.0f);
    EXPECT_LE(settings.quality, 100.0f);
    EXPECT_GE(settings.method, 0);
    EXPECT_LE(settings.method, 6);
    EXPECT_GE(settings.snsStrength, 0);
    EXPECT_LE(settings.snsStrength, 100);
    EXPECT_GE(settings.filterStrength, 0);
    EXPECT_LE(settings.filterStrength, 100);
    EXPECT_GE(settings.filterSharpness, 0);
    EXPECT_LE(settings.filterSharpness, 7);
    EXPECT_GE(settings.segments, 1);
    EXPECT_LE(settings.segments, 4);
    if (quality > 1) {
      EXPECT_GT(settings.quality, previous.quality);
    }
    previous = settings;
  }
  EXPECT_EQ(webpSettings(-5).quality, webpSettings(1).quality);
  EXPECT_EQ(webpSettings(250).quality, webpSettings(100).quality);
}

class WebpBytes : public ImagingTest {};

TEST_F(WebpBytes, SaturatedRedStrokesKeepTheirColour) {
  // Averaging the chroma of red and its neighbour for 4:2:0 turns the
  // strokes purple (on blue) or dull (on white and black): red at 110-165.
  for (const std::vector<double>& background :
       std::vector<std::vector<double>>{{25, 50, 200}, {255, 255, 255}, {0, 0, 0}}) {
    SCOPED_TRACE(background[2]);
    const platform::Image image = platform::redraw(wrapVips(redStrokesOn(background)), 64, 32, false);
    const CompressionEngine::Bytes webp = CompressionEngine::encode(image, OutputFormat::webp, 70);
    const platform::Image back = CompressionEngine::fullImage(saveBytes(webp, dir_ / "strokes.webp"));
    for (int x : {9, 21, 33, 34, 47, 48}) {
      SCOPED_TRACE(x);
      const std::vector<double> red = pixel(back, x, 16);
      EXPECT_GT(red[0], 175);
    }
  }
}

TEST_F(WebpBytes, SharpConversionOnlyWhereSaturatedColoursMeet) {
  VImage noise = VImage::gaussnoise(64, 32, VImage::option()->set("sigma", 12)->set("mean", 0)->set("seed", 3));
  VImage ramp = VImage::xyz(64, 32)[0] * 3 + 30 + noise;
  VImage photoLike = VImage::bandjoin({ramp + 40, ramp + 20, ramp})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const struct {
    const char* name;
    VImage image;
    bool sharp;
  } cases[] = {
      {"red on blue", redStrokesOn({25, 50, 200}), true},
      {"red on white", redStrokesOn({255, 255, 255}), true},
      {"red on blue, transparent", redStrokesOn({25, 50, 200}).bandjoin_const({0}), false},
      {"noisy ramp", photoLike, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> rgba = rgbaOf(c.image);
    EXPECT_EQ(needsSharpYuv(rgba, c.image.width(), c.image.height()), c.sharp);
  }
}

TEST_F(WebpBytes, AHigherQualityNeverGivesASmallerFile) {
  // Texture, a gradient and a saturated square in colour, with the noise
  // seeded so that every run encodes the same pixels.
  VImage noise = VImage::gaussnoise(256, 192, VImage::option()->set("sigma", 25)->set("mean", 0)->set("seed", 11));
  VImage base = VImage::xyz(256, 192)[0] * 0.75 + noise;
  VImage square = (VImage::xyz(256, 192)[0] > 110) & (VImage::xyz(256, 192)[1] < 90);
  VImage grey = base.cast(VIPS_FORMAT_UCHAR);
  VImage red = square.ifthenelse(220, grey).cast(VIPS_FORMAT_UCHAR);
  VImage green = square.ifthenelse(30, grey.flip(VIPS_DIRECTION_HORIZONTAL)).cast(VIPS_FORMAT_UCHAR);
  VImage blue = square.ifthenelse(40, grey.flip(VIPS_DIRECTION_VERTICAL)).cast(VIPS_FORMAT_UCHAR);
  VImage rgb =
      VImage::bandjoin({red, green, blue}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const platform::Image image = platform::redraw(wrapVips(rgb), 256, 192, false);

  std::size_t previous = 0;
  std::size_t first = 0;
  for (int quality = 1; quality <= 100; ++quality) {
    const std::size_t size = CompressionEngine::encodeWebP(image, quality).size();
    EXPECT_GE(size, previous) << "quality " << quality;
    if (quality == 1) first = size;
    previous = size;
  }
  EXPECT_GT(previous, 2 * first);
}

}  // namespace
}  // namespace tessaline::testing
