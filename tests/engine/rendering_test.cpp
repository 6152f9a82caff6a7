/*
 * Checks what render makes of a source image: the exact size asked for, 8-bit sRGB samples, and
 * either premultiplied colour with alpha or three bands flattened onto white, chosen by its last
 * argument. The tests build pixels with libvips, save them under dir_, read them back with
 * fullImage and render the result, so loading takes part in what they check. Compared colours get
 * a tolerance where JPEG, resampling or a colour conversion may shift them.
 */
#include <gtest/gtest.h>

#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::encode;
using CompressionEngine::fullImage;
using CompressionEngine::render;

class Rendering : public ImagingTest {};

TEST_F(Rendering, GuardRefusesEmptyAndOversizedTargets) {
  const platform::Image image = fullImage(save(quadrants(8, 8), dir_ / "small.png"));
  // Empty and negative sides raise the same kind of error as the last pair, whose sides are valid
  // but make 140,014,000 pixels.
  for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{0, 10}, {10, 0}, {-1, 5}, {14'000, 10'001}}) {
    try {
      render(image, w, h, false);
      FAIL() << w << "x" << h;
    } catch (const CompressionError& error) {
      EXPECT_EQ(error.kind(), CompressionError::Kind::imageTooLarge);
    }
  }
}

TEST_F(Rendering, TargetSizeIsExact) {
  const platform::Image image = fullImage(save(quadrants(1000, 333), dir_ / "wide.png"));
  // 999x333 changes the width by a single pixel and 1200x400 enlarges; rounding a scale factor
  // must not leave either a pixel off.
  for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{500, 167}, {64, 21}, {1, 1}, {999, 333}, {1200, 400}}) {
    const platform::Image rendered = render(image, w, h, false);
    EXPECT_EQ(rendered.width(), w);
    EXPECT_EQ(rendered.height(), h);
    EXPECT_EQ(vipsImage(rendered).bands(), 3);
    EXPECT_EQ(vipsImage(rendered).format(), VIPS_FORMAT_UCHAR);
  }
}

TEST_F(Rendering, WithAlphaColourIsPremultipliedAndTransparencyStays) {
  const platform::Image image = fullImage(save(halfTransparent(200, 100), dir_ / "half.png"));
  const platform::Image rendered = render(image, 100, 50, true);
  ASSERT_EQ(vipsImage(rendered).bands(), 4);
  EXPECT_TRUE(rendered.hasAlpha());
  // Both sample points lie near the outer sides, away from the change between the halves, so
  // resampling does not mix them and the values can be exact.
  EXPECT_EQ(pixel(rendered, 10, 25), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(rendered, 90, 25), (std::vector<double>{255, 0, 0, 255}));
  // Premultiplied: no colour byte above its alpha anywhere.
  VImage colour = vipsImage(rendered).extract_band(0, VImage::option()->set("n", 3));
  // A libvips comparison gives 255 where it holds and 0 elsewhere, so a maximum of 0 means that no
  // sample exceeds its alpha.
  EXPECT_EQ((colour > vipsImage(rendered)[3]).max(), 0);
}

TEST_F(Rendering, WithoutAlphaTransparencyBecomesWhite) {
  const platform::Image image = fullImage(save(halfTransparent(200, 100), dir_ / "half.png"));
  const platform::Image rendered = render(image, 100, 50, false);
  ASSERT_EQ(vipsImage(rendered).bands(), 3);
  EXPECT_EQ(pixel(rendered, 10, 25), (std::vector<double>{255, 255, 255}));
  EXPECT_EQ(pixel(rendered, 90, 25), (std::vector<double>{255, 0, 0}));
}

TEST_F(Rendering, DownscaledEdgesOfTransparencyShowNoDarkFringe) {
  // White dots on fully transparent black: resampling straight colour
  // would pull the edges towards black.
  VImage alpha = (VImage::xyz(101, 101)[0] % 4 == 0).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
  // Alpha is 255 where x is a multiple of 4, which makes opaque columns one pixel wide. Going from
  // 101 to 37 pixels, an output pixel spans about 2.7 source columns, so opaque and transparent
  // mix.
  VImage rgba = solid(101, 101, {255, 255, 255}).bandjoin(alpha);
  // The join leaves white under the transparent pixels, which would hide a fringe, so they are set
  // to black.
  rgba = (alpha == 0)
             .ifthenelse(std::vector<double>{0, 0, 0, 0}, rgba)
             .cast(VIPS_FORMAT_UCHAR)
             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  ASSERT_EQ(rgba.bands(), 4);
  const platform::Image image = fullImage(save(rgba, dir_ / "dots.png"));
  const platform::Image rendered = render(image, 37, 37, true);
  // PNG stores straight alpha, so the round trip divides the premultiplied colour by its alpha
  // again.
  const platform::Image decoded = fullImage(saveBytes(encode(rendered, OutputFormat::png, 100), dir_ / "out.png"));
  // Where a pixel shows at all, its straight colour is white.
  VImage visible = vipsImage(decoded)[3] > 32;
  // Fainter pixels are left out because the division magnifies rounding: at alpha 33 an error of
  // one becomes 255/33, about 7.7 levels, just within the limit of 8.
  VImage darkness = visible.ifthenelse(255 - vipsImage(decoded).extract_band(0, VImage::option()->set("n", 3)), 0);
  EXPECT_LE(darkness.max(), 8);
}

TEST_F(Rendering, GreyBecomesSrgb) {
  VImage grey = (VImage::xyz(64, 64)[0] * 4)
                    .cast(VIPS_FORMAT_UCHAR)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  const platform::Image image = fullImage(save(grey, dir_ / "grey.jpg", "[Q=95]"));
  // Loading keeps the single grey band, so the three bands below come from render.
  EXPECT_EQ(vipsImage(image).bands(), 1);
  const platform::Image rendered = render(image, 32, 32, false);
  EXPECT_EQ(vipsImage(rendered).bands(), 3);
  const auto p = pixel(rendered, 16, 16);
  EXPECT_NEAR(p[0], p[1], 2);
  EXPECT_NEAR(p[1], p[2], 2);
}

TEST_F(Rendering, SixteenBitBecomesEightBit) {
  // 65535 / 257 is 255 and 32896 / 257 is 128, the values expected below.
  VImage deep = (VImage::black(16, 16, VImage::option()->set("bands", 3)) + std::vector<double>{65535, 32896, 0})
                    .cast(VIPS_FORMAT_USHORT)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const platform::Image image = fullImage(save(deep, dir_ / "deep.png"));
  const platform::Image rendered = render(image, 16, 16, false);
  EXPECT_EQ(vipsImage(rendered).format(), VIPS_FORMAT_UCHAR);
  const auto p = pixel(rendered, 8, 8);
  EXPECT_NEAR(p[0], 255, 1);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_NEAR(p[2], 0, 1);
}

// CMYK JPEGs as libvips writes them (Adobe-inverted), with no profile: the
// standard CMYK profile applies and the colours come out right way round.
TEST_F(Rendering, CmykBecomesSrgb) {
  VImage cmyk = VImage::black(32, 16, VImage::option()->set("bands", 4));
  // No cyan or black with full magenta and yellow prints red; no ink at all leaves white.
  VImage red = (cmyk + std::vector<double>{0, 255, 255, 0}).cast(VIPS_FORMAT_UCHAR);
  VImage white = (cmyk + std::vector<double>{0, 0, 0, 0}).cast(VIPS_FORMAT_UCHAR);
  VImage both = red.join(white, VIPS_DIRECTION_HORIZONTAL)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  const platform::Image image = fullImage(save(both, dir_ / "print.jpg", "[Q=95,strip]"));
  // Doubling the width moves the edge between red and white to x = 32, 24 pixels from both
  // samples.
  const platform::Image rendered = render(image, 64, 16, false);
  ASSERT_EQ(vipsImage(rendered).bands(), 3);
  const auto r = pixel(rendered, 8, 8);
  // The bounds are loose since the exact red depends on the profile. Inverted inks would still
  // fail, as white would come out dark.
  EXPECT_GT(r[0], 180);
  EXPECT_LT(r[1], 80);
  EXPECT_LT(r[2], 80);
  const auto w = pixel(rendered, 56, 8);
  EXPECT_GT(w[0], 235);
  EXPECT_GT(w[1], 235);
  EXPECT_GT(w[2], 235);
}

}  // namespace
}  // namespace tessaline::testing
