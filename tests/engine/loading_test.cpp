/*
 * Checks what fullImage makes of files on disk: upright pictures with the right pixels, or a
 * CompressionError of the right kind. Most inputs are drawn, saved and sometimes cut short; others
 * are put together byte by byte, so that a header can claim a size no test would want to store.
 * The tests of size limits depend on the order of the checks: a file with a header but no usable
 * pixels tells by its error kind whether loading stopped at the size or went on to decode. The
 * JPEG tests also compare with libvips' own loader and watch the process's memory mappings.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::fullImage;

// The corners of the stored picture, before any turning; colourOf gives the colour that marks each
// one.
enum Corner { TL, TR, BL, BR };

struct OrientationCase {
  int orientation;
  Corner topLeft;   // stored corner that ends up top left
  Corner topRight;  // stored corner that ends up top right
  // True for orientations 5 to 8, which include a quarter turn, so width and height change places.
  bool swapsSides;
};

// GoogleTest finds this function by its name and prints the text in failure messages in place of
// the struct's raw bytes.
void PrintTo(const OrientationCase& c, std::ostream* out) { *out << "orientation " << c.orientation; }

class Orientation : public ImagingTest, public ::testing::WithParamInterface<OrientationCase> {};

std::vector<double> colourOf(Corner corner) {
  switch (corner) {
    case TL:
      return {255, 0, 0};
    case TR:
      return {0, 255, 0};
    case BL:
      return {0, 0, 255};
    case BR:
      return {255, 255, 255};
  }
  // Reached by none of the four corners. An empty list would be read out of range by expectColour,
  // so a new corner needs a case of its own above.
  return {};
}

void expectColour(const std::vector<double>& actual, const std::vector<double>& expected) {
  // A picture may have a fourth band, which is ignored; fewer than three ends the helper before it
  // indexes them. The tolerance of 40 allows for JPEG loss and still tells the corner colours
  // apart, since they differ by 255 in at least one band.
  ASSERT_GE(actual.size(), 3u);
  for (int band = 0; band < 3; ++band) {
    EXPECT_NEAR(actual[band], expected[band], 40) << "band " << band;
  }
}

// Two corners are enough, because no two of the eight orientations share the same pair of top left
// and top right. For orientation 6 the result is 32 x 48, with blue (stored bottom left) at 4, 4
// and red (stored top left) at 27, 4.
TEST_P(Orientation, JpegComesBackUpright) {
  const OrientationCase& c = GetParam();
  VImage stored = quadrants(48, 32);
  stored.set(VIPS_META_ORIENTATION, c.orientation);
  const auto path = save(stored, dir_ / "photo.jpg", "[Q=95]");

  const platform::Image image = fullImage(path);
  EXPECT_EQ(image.width(), c.swapsSides ? 32 : 48);
  EXPECT_EQ(image.height(), c.swapsSides ? 48 : 32);
  expectColour(pixel(image, 4, 4), colourOf(c.topLeft));
  expectColour(pixel(image, static_cast<int>(image.width()) - 5, 4), colourOf(c.topRight));
}

INSTANTIATE_TEST_SUITE_P(AllEight, Orientation,
                         ::testing::Values(OrientationCase{1, TL, TR, false}, OrientationCase{2, TR, TL, false},
                                           OrientationCase{3, BR, BL, false}, OrientationCase{4, BL, BR, false},
                                           OrientationCase{5, TL, BL, true}, OrientationCase{6, BL, TL, true},
                                           OrientationCase{7, BR, TR, true}, OrientationCase{8, TR, BR, true}),
                         [](const auto& testInfo) {
                           return "orientation" + std::to_string(testInfo.param.orientation);
                         });

class Loading : public ImagingTest {};

TEST_F(Loading, PngWithExifOrientationIsTurnedToo) {
  // EXIF, big-endian, IFD0 with one entry: orientation (SHORT) = 6.
  static const char exif[] = "Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0";
  VImage stored = quadrants(48, 32);
  // The data contains zero bytes, so its length comes from sizeof, less the terminator the
  // compiler adds. The array is static and has no free function: libvips does not release it.
  stored.set(VIPS_META_EXIF_NAME, nullptr, const_cast<char*>(exif), sizeof exif - 1);
  const platform::Image image = fullImage(save(stored, dir_ / "turned.png"));
  EXPECT_EQ(image.width(), 32);
  expectColour(pixel(image, 4, 4), colourOf(BL));
}

TEST_F(Loading, FirstFrameOfAnAnimationOnly) {
  VImage frames = solid(20, 10, {255, 0, 0}).join(solid(20, 10, {0, 0, 255}), VIPS_DIRECTION_VERTICAL);
  // Tells the WebP writer to cut the 20 x 20 strip into two frames of 20 x 10, red and then blue.
  // Loading both would give a height of 20, loading the wrong one a blue pixel.
  frames.set("page-height", 10);
  const platform::Image image = fullImage(save(frames, dir_ / "anim.webp", "[lossless]"));
  EXPECT_EQ(image.width(), 20);
  EXPECT_EQ(image.height(), 10);
  expectColour(pixel(image, 5, 5), {255, 0, 0});
}

TEST_F(Loading, FormatIsChosenByContentNotByName) {
  save(quadrants(16, 8), dir_ / "picture.png");
  // The file now holds PNG data under a JPEG name, so choosing the decoder by extension would
  // fail.
  std::filesystem::rename(dir_ / "picture.png", dir_ / "picture.jpg");
  EXPECT_EQ(fullImage(dir_ / "picture.jpg").width(), 16);
}

// The JPEG decoder fills a bitmap of its own (huge pages above a few MB),
// and reads a progressive file into coefficient arrays of its own: every
// pixel must be the one libjpeg gives through libvips' own loader, and the
// memory must go once the image is released.
struct DecodedJpegCase {
  const char* name;
  int width;
  int height;
  int bands;
  bool progressive;  // read whole into coefficient arrays before the first row
};

void PrintTo(const DecodedJpegCase& c, std::ostream* out) { *out << c.name; }

class DecodedJpeg : public ImagingTest, public ::testing::WithParamInterface<DecodedJpegCase> {};

// Anonymous mappings of exactly `length` bytes in this process.
int mappingsOfLength(std::uintptr_t length) {
  // Linux lists one mapping per line here, starting with its first address and its end in
  // hexadecimal, as in start-end. The end is exclusive, so the difference is the length.
  std::ifstream maps("/proc/self/maps");
  int found = 0;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && end - start == length) ++found;
  }
  return found;
}

TEST_P(DecodedJpeg, SamePixelsAsLibvipsAndMemoryReleased) {
  const DecodedJpegCase& c = GetParam();
  VImage noise = VImage::gaussnoise(c.width, c.height, VImage::option()->set("sigma", 60.0)->set("mean", 128.0));
  VImage bands = noise;
  // Turning by 180 degrees and then mirroring left to right amounts to a flip from top to bottom.
  // The added bands therefore differ from the first, and a decoder that mixes up red with green or
  // blue is caught.
  for (int band = 1; band < c.bands; ++band) bands = bands.bandjoin(noise.rot180().flip(VIPS_DIRECTION_HORIZONTAL));
  VImage stored = bands.cast(VIPS_FORMAT_UCHAR)
                      .copy(VImage::option()->set("interpretation",
                                                  c.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
  const auto path = save(stored, dir_ / "noise.jpg", c.progressive ? "[Q=90,interlace]" : "[Q=90]");
  // libvips' loader is blocked in the tool; the reference opens it briefly.
  vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
  // libvips reads pixels on demand; copy_memory has them all decoded now, while its loader is
  // allowed.
  const VImage reference = VImage::new_from_file(path.c_str()).copy_memory();
  // Blocked again before fullImage runs, so the picture under test is loaded with the tool's usual
  // setting.
  vips_operation_block_set("VipsForeignLoadJpeg", TRUE);

  const std::uintptr_t bytes = static_cast<std::uintptr_t>(c.width) * c.height * c.bands;
  const std::uintptr_t hugePage = 2u << 20;
  // Rounds up to whole 2 MiB pages. 2304 x 1536 x 3 is 10,616,832 bytes, a little over five pages,
  // and becomes six: 12,582,912. The 37 x 21 picture rounds up to a single page.
  const std::uintptr_t mapped = (bytes + hugePage - 1) / hugePage * hugePage;
  // Other parts of the process may own mappings of the same length, so the count is compared with
  // this one and not with zero.
  const int before = mappingsOfLength(mapped);
  {
    // Both images live in this inner block, so they are gone before the mappings are counted
    // again.
    const platform::Image image = fullImage(path);
    const VImage decoded = vipsImage(image);
    ASSERT_EQ(decoded.width(), c.width);
    ASSERT_EQ(decoded.height(), c.height);
    ASSERT_EQ(decoded.bands(), c.bands);
    // A largest absolute difference of 0 means that every pixel agrees in every band.
    EXPECT_EQ((decoded.cast(VIPS_FORMAT_INT) - reference.cast(VIPS_FORMAT_INT)).abs().max(), 0);
  }
  // Under AddressSanitizer the bitmap comes from its allocator, and a
  // bitmap that outlived the image is a leak it reports at exit.
  EXPECT_EQ(mappingsOfLength(mapped), before) << "the bitmap's mapping outlived the image";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodedJpeg,
                         ::testing::Values(DecodedJpegCase{"small_rgb", 37, 21, 3, false},
                                           DecodedJpegCase{"huge_page_rgb", 2304, 1536, 3, false},
                                           DecodedJpegCase{"huge_page_grey", 4000, 2500, 1, false},
                                           DecodedJpegCase{"progressive_small_rgb", 37, 21, 3, true},
                                           DecodedJpegCase{"progressive_rgb", 2304, 1536, 3, true},
                                           DecodedJpegCase{"progressive_grey", 4000, 2500, 1, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Files that must fail as unreadable, carrying their name with extension.
// A JPEG that lacks only its end-of-image marker is whole and decodes to
// the same pixels; one cut inside or before its last scan is refused.
struct EndOfJpegCase {
  const char* name;
  bool progressive;
  const char* cut;  // "end marker", "inside last scan", "before last scan"
  bool readable;
};

void PrintTo(const EndOfJpegCase& c, std::ostream* out) { *out << c.name; }

class EndOfJpeg : public ImagingTest, public ::testing::WithParamInterface<EndOfJpegCase> {};

TEST_P(EndOfJpeg, ReadOnlyWhenEveryScanIsWhole) {
  const EndOfJpegCase& param = GetParam();
  VImage noise = VImage::gaussnoise(120, 90, VImage::option()->set("sigma", 60)).cast(VIPS_FORMAT_UCHAR);
  VImage rgb = VImage::bandjoin({noise, noise.flip(VIPS_DIRECTION_VERTICAL), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const auto whole = save(rgb, dir_ / "whole.jpg", param.progressive ? "[Q=90,interlace]" : "[Q=90]");
  const std::string bytes = readFile(whole);
  // Confirms that the last two bytes are the end marker, so that cutting two bytes removes exactly
  // that.
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
  std::string cut;
  // As a string_view, == compares the text; two const char pointers would compare addresses.
  const std::string_view how = param.cut;
  if (how == "end marker") {
    cut = bytes.substr(0, bytes.size() - 2);
  } else if (how == "inside last scan") {
    // Within compressed data an FF byte is followed by 00 or a restart marker, so the last FF DA
    // is the header of the last scan and not picture data.
    const std::size_t lastScan = bytes.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    // Keeps half of what follows from the last scan on. If that scan starts at 1000 in a file of
    // 3000 bytes, the first 2000 are kept.
    cut = bytes.substr(0, lastScan + (bytes.size() - lastScan) / 2);
  } else {
    const std::size_t lastScan = bytes.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    // The earlier scans stay whole here. A progressive decoder could still draw a coarser picture
    // from them, which must be refused too.
    cut = bytes.substr(0, lastScan);
  }
  const auto path = dir_.write(std::string(param.name) + ".jpg", cut);
  if (param.readable) {
    const platform::Image expected = fullImage(whole);
    const platform::Image image = fullImage(path);
    EXPECT_EQ((vipsImage(image) - vipsImage(expected)).abs().max(), 0);
  } else {
    try {
      fullImage(path);
      // FAIL returns from the test and throws nothing, so the handler below doesn't take it for
      // the expected error. An exception of another type isn't caught and fails the test as well.
      FAIL() << "decoded " << path;
    } catch (const CompressionError& error) {
      EXPECT_EQ(error.kind(), CompressionError::Kind::unreadable);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, EndOfJpeg,
    ::testing::Values(EndOfJpegCase{"baseline_without_end_marker", false, "end marker", true},
                      EndOfJpegCase{"progressive_without_end_marker", true, "end marker", true},
                      EndOfJpegCase{"baseline_cut_in_its_scan", false, "inside last scan", false},
                      EndOfJpegCase{"progressive_cut_in_last_scan", true, "inside last scan", false},
                      EndOfJpegCase{"progressive_cut_before_last_scan", true, "before last scan", false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct UnreadableCase {
  const char* name;
  const char* description;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class Unreadable : public ImagingTest, public ::testing::WithParamInterface<UnreadableCase> {
 protected:
  // Builds the file for a case from its name, so the strings compared here must match those in the
  // Files list below. A name without a branch gives an empty path.
  std::filesystem::path make(const std::string& kind) {
    if (kind == "truncated jpeg" || kind == "truncated png" || kind == "truncated webp") {
      const std::string ext = kind == "truncated jpeg" ? "jpg" : kind == "truncated png" ? "png" : "webp";
      const auto whole = dir_ / ("whole." + ext);
      // Noise compresses badly, so most of the file is pixel data and the cut at half its length
      // falls inside it.
      writeNoiseImage(whole, 200, 150);
      const std::string bytes = readFile(whole);
      return dir_.write(std::string("half of it.") + ext, bytes.substr(0, bytes.size() / 2));
    }
    if (kind == "garbage") return dir_.write("garbage.jpg", std::string(4096, 'g'));
    if (kind == "empty") return dir_.write("empty.png", "");
    // A complete drawing that an SVG renderer could show, under a JPEG name: it must be refused
    // and not rendered.
    if (kind == "svg") {
      return dir_.write("drawing.jpg",
                        "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                        "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>");
    }
    if (kind == "pdf") return dir_.write("document.heic", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    // The start-of-image marker and the first two bytes of an APP0 segment, which ends before its
    // length.
    if (kind == "jpeg header only") return dir_.write("stub.jpeg", std::string("\xFF\xD8\xFF\xE0", 4));
    return {};
  }
};

TEST_P(Unreadable, FailsWithTheFileName) {
  const auto path = make(GetParam().name);
  try {
    fullImage(path);
    FAIL() << "decoded " << path;
  } catch (const CompressionError& error) {
    EXPECT_EQ(error.kind(), CompressionError::Kind::unreadable);
    // The name must appear with its extension, as in "half of it.jpg", so that the user can tell
    // which file is meant.
    EXPECT_NE(error.errorDescription().find(path.filename().string()), std::string::npos) << error.errorDescription();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Unreadable,
                         ::testing::Values(UnreadableCase{"truncated jpeg", ""}, UnreadableCase{"truncated png", ""},
                                           UnreadableCase{"truncated webp", ""}, UnreadableCase{"garbage", ""},
                                           UnreadableCase{"empty", ""}, UnreadableCase{"svg", ""},
                                           UnreadableCase{"pdf", ""}, UnreadableCase{"jpeg header only", ""}),
                         [](const auto& testInfo) {
                           std::string name = testInfo.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "truncated jpeg" becomes "truncated_jpeg".
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// A PNG that declares width x height and carries no pixel data: reaching
// the decoder would make it unreadable, so imageTooLarge shows that the
// limits were checked on the header alone.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // PNG stores numbers with the high byte first: 120,001 is 0x0001D4C1 and becomes 00 01 D4 C1.
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The length counts the data alone, while the checksum covers type and data. A wrong checksum
  // could get the header refused as damaged before its size is looked at.
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(testing::crc32(type + data));
  };
  // After the size come 8 bits per sample, colour type 2 (RGB), and zeros for compression, filter
  // and interlacing. The explicit length keeps the zero bytes, at which a plain literal would end.
  std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9C", 2));
}

// A 14-byte file header and a 40-byte info header, so pixel data starts at offset 54; 16 zero
// bytes then bring the total to 70. A negative height marks rows stored from the top down and is
// written in two's complement, so a size check has to go by its absolute value.
std::string bmpHeaderOnly(std::int32_t width, std::int32_t height) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  return "BM" + le32(70) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835) +
         le32(0) + le32(0) + std::string(16, '\0');
}

struct LimitCase {
  const char* label;
  std::string content;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.label; }

class TooLarge : public ImagingTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TooLarge, RefusedFromTheHeader) {
  // The BMP cases get this PNG name too, which works because the format is recognised by content.
  const auto path = dir_.write("big.png", GetParam().content);
  try {
    fullImage(path);
    FAIL() << "loaded";
  } catch (const CompressionError& error) {
    EXPECT_EQ(error.kind(), CompressionError::Kind::imageTooLarge) << error.errorDescription();
  }
}

// The cases with a side of 120,001 have few pixels and break the limit on the side alone. The
// others have permitted sides but too many pixels: 12,000 x 12,000 is 144,000,000 and 14,000 x
// 10,001 is 140,014,000, against a limit of 140,000,000.
INSTANTIATE_TEST_SUITE_P(Headers, TooLarge,
                         ::testing::Values(LimitCase{"png_120001x1", pngHeaderOnly(120'001, 1)},
                                           LimitCase{"png_1x120001", pngHeaderOnly(1, 120'001)},
                                           LimitCase{"png_12000x12000", pngHeaderOnly(12'000, 12'000)},
                                           LimitCase{"png_14000x10001", pngHeaderOnly(14'000, 10'001)},
                                           LimitCase{"bmp_120001x1", bmpHeaderOnly(120'001, 1)},
                                           LimitCase{"bmp_12000x12000_top_down", bmpHeaderOnly(12'000, -12'000)}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The counterpart to the 120,001 cases: the limit itself is still allowed, here with a real
// picture that decodes fully.
TEST_F(Loading, LongestSideOf120000Passes) {
  const auto path = save(solid(120'000, 1, {10, 20, 30}), dir_ / "strip.png");
  const platform::Image image = fullImage(path);
  EXPECT_EQ(image.width(), 120'000);
  EXPECT_EQ(image.height(), 1);
}

TEST_F(Loading, AtThePixelLimitTheHeaderPasses) {
  // 14,000 x 10,000 is exactly the limit: past the size check the empty
  // data makes it unreadable, not too large.
  const auto path = dir_.write("limit.png", pngHeaderOnly(14'000, 10'000));
  try {
    fullImage(path);
    FAIL() << "decoded an empty image";
  } catch (const CompressionError& error) {
    EXPECT_EQ(error.kind(), CompressionError::Kind::unreadable);
  }
}

TEST_F(Loading, BmpIsDecoded) {
  // 4 x 2, 24-bit, bottom-up rows padded to 4 bytes: the bottom row blue,
  // the top row red.
  std::string bmp = bmpHeaderOnly(4, 2).substr(0, 54);
  // BMP stores blue, green, red, so FF 00 00 is a blue pixel. Four pixels of 3 bytes make 12,
  // already a multiple of 4, so the rows need no padding.
  const std::string bottom = std::string("\xFF\x00\x00", 3) + std::string("\xFF\x00\x00", 3) +
                             std::string("\xFF\x00\x00", 3) + std::string("\xFF\x00\x00", 3);
  const std::string top = std::string("\x00\x00\xFF", 3) + std::string("\x00\x00\xFF", 3) +
                          std::string("\x00\x00\xFF", 3) + std::string("\x00\x00\xFF", 3);
  bmp += bottom + top;
  const platform::Image image = fullImage(dir_.write("picture.bmp", bmp));
  EXPECT_EQ(image.width(), 4);
  EXPECT_EQ(image.height(), 2);
  // The row stored last must come out on top; a decoder that kept the file's order would give blue
  // here.
  expectColour(pixel(image, 1, 0), {255, 0, 0});
  expectColour(pixel(image, 1, 1), {0, 0, 255});
}

}  // namespace
}  // namespace tessaline::testing
