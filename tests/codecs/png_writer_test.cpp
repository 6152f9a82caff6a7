// PNG output keeps every pixel exactly while storing it in the smallest
// colour type: a decoder (libvips' own PNG loader) must give back the
// pixels the writer was handed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/png/png_writer.h"
#include "platform/imaging/colour.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

// Each case pairs an image with the PNG colour type, bit depth and tRNS presence expected of the
// writer. The test builds the image, hands its raw bytes to codecs::writePng, reads the choice
// back from fixed header offsets, then decodes the file with libvips and requires a pixel
// difference of zero. The images are held as functions because pngCases is filled during static
// initialisation, before main, while libvips work should wait until a test runs.
struct PngCase {
  const char* name;
  std::function<VImage()> make;  // 8-bit RGB or RGBA, straight alpha
  int colourType;
  int bitDepth;
  bool transparency;  // a tRNS chunk
};

// Each band is a separate draw, so a 64 x 48 image has far more than 256 colours and cannot fit a
// palette. The cast clips values outside 0..255.
VImage noise(int width, int height, int bands) {
  std::vector<VImage> planes;
  for (int band = 0; band < bands; ++band) {
    planes.push_back(
        (VImage::gaussnoise(width, height, VImage::option()->set("sigma", 60)) + band * 10).cast(VIPS_FORMAT_UCHAR));
  }
  return VImage::bandjoin(planes);
}

// A width x height image of `count` different colours in stripes.
VImage stripes(int count, bool translucent) {
  VImage index = (VImage::xyz(64, 48)[0] + VImage::xyz(64, 48)[1] * 64) % count;
  // Distinct for every index up to 511.
  VImage r = index % 256;
  // Only index 256 and above gives green 255, since the other branch stays below 128. That
  // separates index 0 from index 256, which share red 0.
  VImage g = (index >= 256).ifthenelse(255, (index * 7) % 128);
  VImage b = (index * 13 + 200) % 256;
  std::vector<VImage> bands = {r, g, b};
  // Two indices in three are opaque; multiples of 3 get an even alpha, such as 0 for index 0 and 6
  // for index 3, so the palette mixes opaque and translucent entries.
  if (translucent) bands.push_back((index % 3).ifthenelse(255, index * 2 % 256));
  return VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR);
}

// The stripe counts sit on the palette limits: 2, 4 and 16 colours just fill 1, 2 and 4 bits, 17
// needs 8 bits, and 257 no longer fits and falls back to RGB.
const PngCase pngCases[] = {
    {"photo_rgb", [] { return noise(64, 48, 3); }, 2, 8, false},
    {"photo_rgba", [] { return noise(64, 48, 4); }, 6, 8, false},
    {"opaque_alpha_dropped", [] { return noise(64, 48, 3).bandjoin_const({255}); }, 2, 8, false},
    {"grey_rgb",
     [] {
       VImage g = noise(64, 48, 1);
       return VImage::bandjoin({g, g, g});
     },
     0, 8, false},
    {"grey_with_alpha",
     [] {
       VImage g = noise(64, 48, 1);
       return VImage::bandjoin({g, g, g, noise(64, 48, 1)});
     },
     4, 8, false},
    {"two_colours", [] { return stripes(2, false); }, 3, 1, false},
    {"four_colours", [] { return stripes(4, false); }, 3, 2, false},
    {"sixteen_colours", [] { return stripes(16, false); }, 3, 4, false},
    {"seventeen_colours", [] { return stripes(17, false); }, 3, 8, false},
    {"palette_with_translucency", [] { return stripes(200, true); }, 3, 8, true},
    {"two_hundred_fifty_six_colours", [] { return stripes(256, false); }, 3, 8, false},
    {"two_hundred_fifty_seven_colours", [] { return stripes(257, false); }, 2, 8, false},
    {"two_grey_levels",
     [] {
       VImage g = (VImage::xyz(64, 48)[0] % 2 * 255).cast(VIPS_FORMAT_UCHAR);
       return VImage::bandjoin({g, g, g});
     },
     3, 1, false},
};

void PrintTo(const PngCase& c, std::ostream* out) { *out << c.name; }

class PngWriter : public ImagingTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngWriter, SmallestColourTypeAndExactlyThePixels) {
  const PngCase& param = GetParam();
  const VImage image = param.make();
  ASSERT_TRUE(image.bands() == 3 || image.bands() == 4);
  std::size_t size = 0;
  // write_to_memory returns a buffer that the caller must release with g_free.
  std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
  const std::vector<std::uint8_t> png =
      codecs::writePng(static_cast<const std::uint8_t*>(memory.get()), image.width(), image.height(), image.bands(), {},
                       8, platform::greyProfileFor);
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes. Bit depth is at 8 + 4 + 4 + 4 +
  // 4 = 24, after the chunk's length and type, the width and the height; colour type follows it.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], param.bitDepth) << "bit depth";
  EXPECT_EQ(png[25], param.colourType) << "colour type";
  const std::string bytes(png.begin(), png.end());
  EXPECT_EQ(bytes.find("tRNS") != std::string::npos, param.transparency);

  // The platform lets libvips read only files; the test reads from memory.
  vips_operation_block_set("VipsForeignLoadPngBuffer", FALSE);
  VImage decoded = VImage::new_from_buffer(bytes, "");
  if (decoded.bands() <= 2) {
    // Grey, with or without alpha, or a palette of greys: back to RGB(A).
    decoded = decoded.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.bands() == 3 && decoded.bands() == 4) {
    EXPECT_EQ(decoded[3].min(), 255);
    decoded = decoded.extract_band(0, VImage::option()->set("n", 3));
  }
  if (image.bands() == 4 && decoded.bands() == 3) {
    EXPECT_EQ(image[3].min(), 255) << "alpha dropped although not opaque";
    decoded = decoded.bandjoin_const({255});
  }
  // libvips would stretch a one-band image across the other's bands when subtracting, so the
  // counts must match before the difference means anything.
  ASSERT_EQ(decoded.bands(), image.bands());
  ASSERT_EQ(decoded.format(), VIPS_FORMAT_UCHAR);
  EXPECT_EQ((decoded.cast(VIPS_FORMAT_INT) - image.cast(VIPS_FORMAT_INT)).abs().max(), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, PngWriter, ::testing::ValuesIn(pngCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tessaline::testing
