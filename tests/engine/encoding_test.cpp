/*
 * Compresses small pictures and reads the results back, to check transparency, colour,
 * orientation, file structure, quality and the kind reported for a failure. The tests that run
 * once per output format go through compressFile, as a batch run does, and look at the pixels
 * fullImage loads from the written file. Others call render and then encode, and study the bytes
 * in memory. Inputs are mostly drawn in code and saved under dir_ first, so the loader takes part
 * in these tests too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "batch/file_pipeline.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::Bytes;
using CompressionEngine::encode;
using CompressionEngine::fullImage;
using CompressionEngine::render;

std::string testName(OutputFormat format) { return std::string(rawValue(format)); }

// The output of one file through the batch run's own pipeline, at full size.
std::filesystem::path compressInto(const std::filesystem::path& folder, const std::filesystem::path& input,
                                   OutputFormat format, int quality = 90) {
  FileSettings settings;
  settings.format = format;
  settings.quality = quality;
  settings.outputFolder = folder;
  // The folder has to exist before compressFile runs: a missing one ends in writeFailed, as
  // FailureKindReachesTheResult shows.
  std::filesystem::create_directories(folder);
  OwnFiles ownFiles;
  const FileResult result = compressFile(input, settings, ownFiles);
  // Throwing makes the calling test fail with the pipeline's own message, and keeps the next line
  // from reading an output that isn't there.
  if (result.error) throw std::runtime_error(*result.error);
  return *result.output;
}

Bytes readBytes(const std::filesystem::path& path) {
  // Binary mode and stream buffer iterators keep every byte; formatted reading would skip bytes
  // that look like white space.
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class EveryFormat : public ImagingTest, public ::testing::WithParamInterface<OutputFormat> {
 protected:
  platform::Image roundTrip(const std::filesystem::path& input, int quality = 90) {
    return fullImage(compressInto(dir_ / "out", input, GetParam(), quality));
  }
};

// The left half of the input is clear and the right half red, so x = 8 and x = 56 of 64 lie well
// away from the edge between them, where lossy formats blur. Without an alpha channel the clear
// half must come out white, not black.
TEST_P(EveryFormat, TransparencyKeptWhereTheFormatHasIt) {
  const platform::Image out = roundTrip(save(halfTransparent(64, 32), dir_ / "half.png"));
  const auto clear = pixel(out, 8, 16);
  const auto red = pixel(out, 56, 16);
  if (supportsAlpha(GetParam())) {
    // Stops the test here if there is no fourth band, because the next lines index it.
    ASSERT_EQ(vipsImage(out).bands(), 4);
    EXPECT_EQ(clear[3], 0);
    EXPECT_EQ(red[3], 255);
  } else {
    ASSERT_EQ(vipsImage(out).bands(), 3);
    EXPECT_GT(clear[0], 245);
    EXPECT_GT(clear[1], 245);
    EXPECT_GT(clear[2], 245);
  }
  EXPECT_GT(red[0], 230);
  EXPECT_LT(red[1], 30);
}

// The sRGB colour 200, 100, 60 is turned into Display P3 numbers and saved with that profile. WebP
// output must show the sRGB numbers again, while the other formats must keep the P3 numbers along
// with the profile. Checking the profile alone would miss pixels converted under the wrong label,
// and checking the pixels alone would miss a lost profile.
TEST_P(EveryFormat, ColourProfileKeptOrConvertedToSrgb) {
  // A colour well inside both gamuts, with Display P3 values.
  VImage p3 = solid(32, 32, {200, 100, 60})
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                  .icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
  const std::string profile = profileOf(wrapVips(p3));
  // Two empty profiles would compare equal further down, so the input must be known to have one.
  ASSERT_FALSE(profile.empty());
  const platform::Image out = roundTrip(save(p3, dir_ / "wide.png"));

  if (GetParam() == OutputFormat::webp) {
    // Pixels converted to sRGB; no profile in the file.
    EXPECT_TRUE(profileOf(out).empty());
    const auto p = pixel(out, 16, 16);
    EXPECT_NEAR(p[0], 200, 6);
    EXPECT_NEAR(p[1], 100, 6);
    EXPECT_NEAR(p[2], 60, 6);
  } else {
    EXPECT_EQ(profileOf(out), profile);
    const auto stored = p3.getpoint(16, 16);
    const auto p = pixel(out, 16, 16);
    EXPECT_NEAR(p[0], stored[0], 6);
    EXPECT_NEAR(p[1], stored[1], 6);
    EXPECT_NEAR(p[2], stored[2], 6);
  }
}

TEST_P(EveryFormat, NoProfileWhenTheInputHadNone) {
  const platform::Image out = roundTrip(save(quadrants(32, 32), dir_ / "plain.png"));
  EXPECT_TRUE(profileOf(out).empty());
}

TEST_P(EveryFormat, OutputIsUprightWithoutOrientationTag) {
  // Read back through the loader, which would turn the picture again if the
  // output recorded any orientation but upright.
  VImage stored = quadrants(48, 32);
  // Orientation 6 asks for a quarter turn clockwise on display: 48 x 32 stored is 32 x 48 upright.
  stored.set(VIPS_META_ORIENTATION, 6);
  const platform::Image out = roundTrip(save(stored, dir_ / "turned.jpg", "[Q=95]"));
  EXPECT_EQ(out.width(), 32);
  EXPECT_EQ(out.height(), 48);
  const auto topLeft = pixel(out, 4, 4);  // stored bottom left: blue
  EXPECT_LT(topLeft[0], 40);
  EXPECT_GT(topLeft[2], 200);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(OutputFormat::jpeg, OutputFormat::png, OutputFormat::heic,
                                           OutputFormat::webp),
                         [](const auto& formatInfo) { return testName(formatInfo.param); });

class Encoding : public ImagingTest {};

// The JPEG's segments up to the first scan: marker and payload.
std::vector<std::pair<int, std::string>> jpegSegments(const Bytes& jpeg) {
  std::vector<std::pair<int, std::string>> segments;
  // Starts behind the two bytes of the start-of-image marker, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const int marker = jpeg[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker. With i = 2 and a
    // length of 16, the payload is the 14 bytes from 6 up to 20, and the next marker is at 20.
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    segments.emplace_back(
        marker, std::string(jpeg.begin() + static_cast<long>(i) + 4, jpeg.begin() + static_cast<long>(i + 2 + length)));
    // Compressed data without a length follows the scan header, so the walk can't step beyond it.
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return segments;
}

TEST_F(Encoding, JpegIsProgressiveThreeComponentAndCarriesNoMetadata) {
  // The grey values run from 0 to 63 * 3 = 189 and so fit a byte without clipping.
  VImage grey = (VImage::xyz(64, 48)[0] * 3)
                    .cast(VIPS_FORMAT_UCHAR)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  grey.set(VIPS_META_ORIENTATION, 3);
  // With no free function libvips leaves the memory alone, which suits a string literal. The text
  // is 12 bytes long.
  grey.set(VIPS_META_XMP_NAME, nullptr, const_cast<char*>("<x:xmpmeta/>"), 12);
  const Bytes jpeg = readBytes(compressInto(dir_ / "out", save(grey, dir_ / "grey.jpg"), OutputFormat::jpeg));
  bool progressive = false;
  for (const auto& [marker, payload] : jpegSegments(jpeg)) {
    EXPECT_NE(marker, 0xE1) << "EXIF or XMP segment";
    EXPECT_NE(marker, 0xED) << "IPTC segment";
    EXPECT_NE(marker, 0xC0) << "baseline frame";
    if (marker == 0xC2) {
      progressive = true;
      // A frame header's payload is one byte of precision, two of height, two of width and then
      // the component count, at index 5. A grey input must still give 3.
      EXPECT_EQ(static_cast<unsigned char>(payload[5]), 3) << "components";
    }
  }
  EXPECT_TRUE(progressive);
}

// What comes first in every JPEG: SOI, a JFIF APP0 segment, then the ICC
// profile's APP2 segments when the image has a profile.
TEST_F(Encoding, JpegOpensWithJfifThenTheProfile) {
  VImage plain = quadrants(32, 32);
  VImage wide = plain.icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
  for (const VImage& image : {plain, wide}) {
    const platform::Image loaded = fullImage(save(image, dir_ / "in.png"));
    const Bytes jpeg = encode(render(loaded, 32, 32, false), OutputFormat::jpeg, 70);
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const auto segments = jpegSegments(jpeg);
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[0].first, 0xE0);
    // "JFIF\0", version 1.01, no units, 1:1 density, no thumbnail.
    EXPECT_EQ(segments[0].second, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    // Taken from the loaded input and not from the loop's position, so the expected segment count
    // follows what the encoder was given.
    const bool hasProfile = !profileOf(loaded).empty();
    std::size_t app0 = 0;
    std::size_t iccSegments = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      app0 += segments[i].first == 0xE0;
      if (segments[i].first == 0xE2 && segments[i].second.rfind("ICC_PROFILE", 0) == 0) {
        // iccSegments still holds the number found before this one, so the first must be at index
        // 1, the second at 2, without a gap.
        EXPECT_EQ(i, 1 + iccSegments) << "ICC segments follow APP0 directly";
        ++iccSegments;
      }
    }
    EXPECT_EQ(app0, 1u);
    EXPECT_EQ(iccSegments, hasProfile ? 1u : 0u);
    // Read back with the profile intact.
    const platform::Image back = fullImage(saveBytes(jpeg, dir_ / "out.jpg"));
    EXPECT_EQ(profileOf(back), profileOf(loaded));
  }
}

TEST_F(Encoding, QualityReachesTheEncoder) {
  // Noise is hard to compress, so a change of quality shows clearly in the file size.
  writeNoiseImage(dir_ / "noise.png", 96, 64);
  const platform::Image image = fullImage(dir_ / "noise.png");
  const platform::Image rendered = render(image, 96, 64, false);
  for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic, OutputFormat::webp}) {
    EXPECT_LT(encode(rendered, format, 10).size(), encode(rendered, format, 100).size()) << rawValue(format);
    // Encoding twice must give identical bytes; otherwise a difference in size would say little
    // about quality.
    EXPECT_EQ(encode(rendered, format, 10), encode(rendered, format, 10)) << rawValue(format);
  }
  // PNG is lossless, and the quality must leave no trace in its bytes.
  EXPECT_EQ(encode(rendered, OutputFormat::png, 10), encode(rendered, OutputFormat::png, 100));
}

// A quality past either end of the scale is taken as that end.
TEST_F(Encoding, QualityOutsideTheScaleTakesItsEnd) {
  writeNoiseImage(dir_ / "noise.png", 48, 32);
  const platform::Image rendered = render(fullImage(dir_ / "noise.png"), 48, 32, false);
  for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic, OutputFormat::webp}) {
    EXPECT_EQ(encode(rendered, format, 1), encode(rendered, format, CompressionEngine::minQuality)) << rawValue(format);
    EXPECT_EQ(encode(rendered, format, 250), encode(rendered, format, CompressionEngine::maxQuality))
        << rawValue(format);
  }
}

// The kind of a file's failure travels with its result, whichever stage
// failed; a success has none.
TEST_F(Encoding, FailureKindReachesTheResult) {
  const std::filesystem::path garbage = saveBytes(Bytes{'n', 'o', 't'}, dir_ / "garbage.jpg");
  const std::filesystem::path good = save(solid(4, 4, {10, 20, 30}), dir_ / "dot.png");
  FileSettings settings;
  settings.outputFolder = dir_ / "out";
  std::filesystem::create_directories(settings.outputFolder);
  OwnFiles ownFiles;
  EXPECT_EQ(compressFile(garbage, settings, ownFiles).errorKind, CompressionError::Kind::unreadable);
  // The failure is handed to placeFile directly, so this stage is tested without a huge picture.
  EXPECT_EQ(placeFile(good, tooLargeForMemory(), settings, ownFiles).errorKind, CompressionError::Kind::imageTooLarge);
  const FileResult written = compressFile(good, settings, ownFiles);
  EXPECT_FALSE(written.errorKind);
  EXPECT_FALSE(written.error);
  // This folder is deliberately not created, so the picture itself is good and saving it is what
  // fails.
  settings.outputFolder = dir_ / "no-such-folder";
  EXPECT_EQ(compressFile(good, settings, ownFiles).errorKind, CompressionError::Kind::writeFailed);
}

TEST_F(Encoding, OneByOneWebP) {
  const platform::Image image = fullImage(save(solid(1, 1, {10, 200, 30}), dir_ / "dot.png"));
  const Bytes webp = encode(render(image, 1, 1, false), OutputFormat::webp, 80);
  // Makes sure the bytes compared next exist. RIFF is at offset 0, a four-byte size follows, and
  // WEBP is at offset 8.
  ASSERT_GT(webp.size(), 12u);
  EXPECT_EQ(std::memcmp(webp.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(webp.data() + 8, "WEBP", 4), 0);
  const platform::Image back = fullImage(saveBytes(webp, dir_ / "dot.webp"));
  EXPECT_EQ(back.width(), 1);
  EXPECT_EQ(back.height(), 1);
}

}  // namespace
}  // namespace tessaline::testing
