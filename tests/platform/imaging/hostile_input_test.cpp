// Inputs made to cost the tool more than their pixels: scans that each pass
// over the whole image, metadata by the megabyte around a tiny picture,
// profiles that don't parse. The decoders keep what they need, count what
// they hold, and fail the files that are made to burn time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/imaging/colour.h"
#include "platform/imaging/errors.h"
#include "platform/imaging/image_source.h"
#include "support/crafted_files.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

constexpr std::int64_t MB = std::int64_t{1} << 20;

// A progressive JPEG of empty scans: the DC scan and `acScans` AC scans,
// each a pass over every block.
struct ScanCase {
  const char* label;
  int acScans;
  int damagedScans;
  bool bogus;
  bool decodes;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.label; }

class ScanCost : public ImagingTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanCost, FilesMadeToBurnTimeFail) {
  const ScanCase& c = GetParam();
  const auto path = dir_.write("scans.jpg", progressiveJpeg(64, 48, c.acScans, c.damagedScans, c.bogus));
  const auto source = platform::ImageSource::open(path);
  if (c.decodes) {
    const platform::Image image = source->decodeUpright();
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 48);
  } else {
    EXPECT_THROW(source->decodeUpright(), platform::ImagingError);
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanCost,
                         ::testing::Values(ScanCase{"OnePassEach", 1, 0, false, true},
                                           ScanCase{"ThirtyTwoPasses", 31, 0, false, true},
                                           ScanCase{"ThirtyThreePasses", 32, 0, false, false},
                                           ScanCase{"FiftyThousandScans", 50'000, 0, false, false},
                                           ScanCase{"RefinesBitsNeverSent", 1, 0, true, false},
                                           ScanCase{"DamagedInEightScans", 10, 8, false, true},
                                           ScanCase{"DamagedInNineScans", 10, 9, false, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// What a JPEG's decoding holds beside its bitmap: nothing for a baseline
// file, every component's coefficients for a progressive one (128 bytes a
// block, in whole MCUs). 100 x 60 pixels are 13 x 8 blocks; with half-size
// chroma the luma takes 14 x 8 blocks (MCUs of 2 x 2) and each chroma
// component 7 x 4.
struct CoefficientCase {
  const char* label;
  const char* options;
  std::int64_t held;
};

void PrintTo(const CoefficientCase& c, std::ostream* out) { *out << c.label; }

class Coefficients : public ImagingTest, public ::testing::WithParamInterface<CoefficientCase> {};

TEST_P(Coefficients, AreCountedForProgressiveFiles) {
  const auto path = save(quadrants(100, 60), dir_ / "photo.jpg", GetParam().options);
  EXPECT_EQ(platform::ImageSource::open(path)->heldBytes(), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Coefficients,
                         ::testing::Values(CoefficientCase{"Baseline", "[subsample-mode=off]", 0},
                                           CoefficientCase{"ProgressiveFullChroma", "[interlace,subsample-mode=off]",
                                                           3 * 13 * 8 * 128},
                                           CoefficientCase{"ProgressiveHalfChroma", "[interlace,subsample-mode=on]",
                                                           (14 * 8 + 2 * 7 * 4) * 128}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

std::string exifOrientationSix() {
  return std::string("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
}

// 16 MB of XMP-like APP1 segments ahead of the EXIF segment: the EXIF
// orientation still turns the picture, and none of the 16 MB is held.
TEST_F(ImagingTest, JpegMetadataIsReadNotKept) {
  const std::string jpeg = readFile(save(quadrants(64, 32), dir_ / "small.jpg"));
  const auto path = dir_ / "app1.jpg";
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  writeRepeated(path, jpeg.substr(0, 2), jpegSegment(0xE1, xmp + '\0' + std::string(65000, ' ')), 16 * MB / 65000,
                jpegSegment(0xE1, exifOrientationSix()) + jpeg.substr(2));
  const auto source = platform::ImageSource::open(path);
  EXPECT_LT(source->heldBytes(), MB);
  const platform::Image image = source->decodeUpright();
  EXPECT_EQ(image.width(), 32);
  EXPECT_EQ(image.height(), 64);
}

// The profile a JPEG carries in its APP2 segments, as the decoder hands it
// on: whole when lcms can parse it and it is within maxProfileBytes, in the
// order of its chunks' numbers; otherwise none at all.
struct ProfileCase {
  const char* label;
  std::string (*segments)(const std::string& srgb);
  std::string (*kept)(const std::string& srgb);  // the profile handed on, or ""
};

void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.label; }

class JpegProfiles : public ImagingTest, public ::testing::WithParamInterface<ProfileCase> {};

std::string srgbProfile() {
  VipsBlob* blob = nullptr;
  if (vips_profile_load("srgb", &blob, nullptr) != 0) return {};
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string profile(static_cast<const char*>(data), size);
  vips_area_unref(reinterpret_cast<VipsArea*>(blob));
  return profile;
}

// Bytes that start like an RGB profile's header but are none.
std::string junkProfile(std::size_t size) {
  std::string junk(size, '\x5A');
  junk.replace(16, 4, "RGB ");
  return junk;
}

TEST_P(JpegProfiles, OnlyAProfileThatParsesIsKept) {
  const std::string srgb = srgbProfile();
  ASSERT_FALSE(srgb.empty());
  const std::string jpeg = readFile(save(quadrants(64, 32), dir_ / "small.jpg"));
  const auto path = dir_.write("profile.jpg", jpeg.substr(0, 2) + GetParam().segments(srgb) + jpeg.substr(2));
  const auto source = platform::ImageSource::open(path);
  EXPECT_LT(source->heldBytes(), 2 * static_cast<std::int64_t>(platform::maxProfileBytes) + 1);
  EXPECT_EQ(profileOf(source->decodeUpright()), GetParam().kept(srgb));
}

std::string chunk(const std::string& data, int number, int count) {
  return jpegSegment(0xE2,
                     std::string("ICC_PROFILE\0", 12) + static_cast<char>(number) + static_cast<char>(count) + data);
}

std::string same(const std::string& srgb) { return srgb; }
std::string none(const std::string&) { return {}; }
std::string paddedTo(const std::string& srgb, std::size_t size) {
  std::string padded = srgb;
  padded.resize(size, '\0');
  return padded;
}

INSTANTIATE_TEST_SUITE_P(
    Segments, JpegProfiles,
    ::testing::Values(
        ProfileCase{"Whole", [](const std::string& srgb) { return iccSegments(srgb); }, same},
        ProfileCase{"ChunksOutOfOrder",
                    [](const std::string& srgb) {
                      const std::size_t half = srgb.size() / 2;
                      return chunk(srgb.substr(half), 2, 2) + chunk(srgb.substr(0, half), 1, 2);
                    },
                    same},
        ProfileCase{"ChunkMissing",
                    [](const std::string& srgb) { return chunk(srgb.substr(0, srgb.size() / 2), 1, 2); }, none},
        ProfileCase{"ChunkTwice", [](const std::string& srgb) { return chunk(srgb, 1, 1) + chunk(srgb, 1, 1); }, none},
        ProfileCase{"DoesNotParse", [](const std::string&) { return iccSegments(junkProfile(200'000)); }, none},
        ProfileCase{"LargestKept",
                    [](const std::string& srgb) { return iccSegments(paddedTo(srgb, platform::maxProfileBytes)); },
                    [](const std::string& srgb) { return paddedTo(srgb, platform::maxProfileBytes); }},
        ProfileCase{"LargerThanTheCap",
                    [](const std::string& srgb) { return iccSegments(paddedTo(srgb, platform::maxProfileBytes + 1)); },
                    none}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// Profiles in general: the cap and lcms decide.
TEST(UsableProfile, WithinTheCapAndParsed) {
  vips_init("tessaline-tests");
  const std::string srgb = srgbProfile();
  EXPECT_TRUE(platform::usableProfile(srgb));
  EXPECT_TRUE(platform::usableProfile(paddedTo(srgb, platform::maxProfileBytes)));
  EXPECT_FALSE(platform::usableProfile(paddedTo(srgb, platform::maxProfileBytes + 1)));
  EXPECT_FALSE(platform::usableProfile(junkProfile(4096)));
  EXPECT_FALSE(platform::usableProfile(srgb.substr(0, 100)));
  EXPECT_FALSE(platform::usableProfile(""));
}

// A profile that doesn't parse, written by each format's own saver, is
// dropped by every decoder; one that parses is handed on.
class SavedProfiles : public ImagingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SavedProfiles, OnlyAProfileThatParsesIsHandedOn) {
  const std::string srgb = srgbProfile();
  for (const std::string& profile : {srgb, junkProfile(100'000)}) {
    VImage image = quadrants(64, 32).copy();
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    const auto path = save(image, dir_ / (std::string("profile.") + GetParam()));
    const platform::Image decoded = platform::ImageSource::open(path)->decodeUpright();
    EXPECT_EQ(profileOf(decoded), profile == srgb ? srgb : "") << (profile == srgb ? "sRGB" : "junk");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SavedProfiles, ::testing::Values("jpg", "webp", "tif"),
                         [](const auto& caseInfo) { return std::string(caseInfo.param); });

// 8 MB of metadata around a 64 x 32 picture, in each format that carries
// it outside the image data: the picture decodes as without it, and the
// decoder holds none of it.
struct PaddingCase {
  const char* label;
  const char* extension;
  void (*write)(const std::filesystem::path& path, const std::string& plain);
};

void PrintTo(const PaddingCase& c, std::ostream* out) { *out << c.label; }

class MetadataPadding : public ImagingTest, public ::testing::WithParamInterface<PaddingCase> {};

TEST_P(MetadataPadding, IsNeitherHeldNorNeeded) {
  const std::string extension = GetParam().extension;
  const auto plain = save(quadrants(64, 32), dir_ / ("plain." + extension));
  const auto padded = dir_ / ("padded." + extension);
  GetParam().write(padded, readFile(plain));
  ASSERT_GT(std::filesystem::file_size(padded), static_cast<std::uintmax_t>(8 * MB));
  const auto source = platform::ImageSource::open(padded);
  EXPECT_LT(source->heldBytes(), MB);
  const platform::Image image = source->decodeUpright();
  const platform::Image expected = platform::ImageSource::open(plain)->decodeUpright();
  ASSERT_EQ(image.width(), 64);
  ASSERT_EQ(image.height(), 32);
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{50, 10}, std::pair{10, 25}, std::pair{50, 25}}) {
    EXPECT_EQ(pixel(image, x, y), pixel(expected, x, y)) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataPadding,
                         ::testing::Values(PaddingCase{"GifComment", "gif",
                                                       [](const std::filesystem::path& path, const std::string& plain) {
                                                         writeGifWithComment(path, plain, 9);
                                                       }},
                                           PaddingCase{"WebpUnknownChunk", "webp",
                                                       [](const std::filesystem::path& path, const std::string& plain) {
                                                         writeWebpWithChunk(path, plain, "PAD ", 9 * MB);
                                                       }},
                                           PaddingCase{"WebpXmp", "webp",
                                                       [](const std::filesystem::path& path, const std::string& plain) {
                                                         writeWebpWithChunk(path, plain, "XMP ", 9 * MB + 1);
                                                       }},
                                           PaddingCase{"PngText", "png",
                                                       [](const std::filesystem::path& path, const std::string& plain) {
                                                         writePngWithText(path, plain, 9);
                                                       }}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace tessaline::testing
