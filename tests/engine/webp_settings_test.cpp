// The WebP quality scale: every quality asks libwebp for settings it takes,
// a higher quality asks for a higher libwebp quality, and a higher quality
// never gives a smaller file.
#include <gtest/gtest.h>

#include <cstddef>

#include "engine/compression_engine.h"
#include "engine/webp_settings.h"
#include "platform/imaging/drawing.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::webpSettings;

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
  VImage rgb = VImage::bandjoin({red, green, blue}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const platform::Image image = platform::redraw(wrapVips(rgb), 256, 192, false);

  std::size_t previous = 0;
  std::size_t first = 0;
  for (int quality = 1; quality <= 100; ++quality) {
    const std::size_t size = CompressionEngine::encode(image, OutputFormat::webp, quality / 100.0).size();
    EXPECT_GE(size, previous) << "quality " << quality;
    if (quality == 1) first = size;
    previous = size;
  }
  EXPECT_GT(previous, 2 * first);
}

}  // namespace
}  // namespace tessaline::testing
