/*
 * Checks how an input file is recognised, turned upright and read, with small files built on the
 * spot. Byte strings made by hand go to the type sniffer and the EXIF reader, where bad data has
 * to yield no type or orientation 1. Whole images are written to a temporary directory, then cut
 * or padded on disk before they are decoded, which shows when a format reads its bytes and how
 * many. The order of open, truncate and decode is therefore part of what is tested.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <random>
#include <string>

#include "platform/imaging/errors.h"
#include "platform/imaging/exif.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/jpeg_reader.h"
#include "support/images.h"
#include "support/imaging.h"
#include "support/temp_dir.h"

namespace tessaline::testing {
namespace {

using platform::ImageFileType;

struct SniffCase {
  const char* label;
  std::string head;
  // Empty when the bytes belong to no format that is decoded.
  std::optional<ImageFileType> expected;
};

// Builds an ISO media file type box: a four-byte big-endian size, "ftyp", the major brand, a zero
// minor version and the compatible brands. Just the lowest size byte is filled in, so the box has
// to stay small: "heic" with "mif1heic" is 8 + 16 = 24 bytes.
std::string ftyp(const std::string& major, const std::string& compatible) {
  const std::string body = major + std::string(4, '\0') + compatible;
  const auto size = static_cast<char>(8 + body.size());
  return std::string{'\0', '\0', '\0', size} + "ftyp" + body;
}

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of its type;
// failures then show the label.
void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.label; }

class Sniffing : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, FirstBytesChooseTheDecoder) {
  TempDir dir;
  // The name ends in .jpg whatever the content, so a choice made by extension would fail the other
  // rows. The zeros make short heads longer; the "empty" row is thus a file of 32 zero bytes.
  const auto path = dir.write("file.jpg", GetParam().head + std::string(32, '\0'));
  EXPECT_EQ(platform::imageFileType(path), GetParam().expected);
}

// Heads with zero bytes inside need an explicit length, or the string would end at the first zero.
// The near misses matter most: wav shares RIFF with webp and differs from byte 8 on, and mp4 has a
// file type box but no image brand.
INSTANTIATE_TEST_SUITE_P(
    Signatures, Sniffing,
    ::testing::Values(SniffCase{"jpeg", "\xFF\xD8\xFF\xE0", ImageFileType::jpeg},
                      SniffCase{"png", "\x89PNG\r\n\x1A\n", ImageFileType::png},
                      SniffCase{"gif87", "GIF87a", ImageFileType::gif},
                      SniffCase{"gif89", "GIF89a", ImageFileType::gif},
                      SniffCase{"tiff_le", std::string("II*\0", 4), ImageFileType::tiff},
                      SniffCase{"tiff_be", std::string("MM\0*", 4), ImageFileType::tiff},
                      SniffCase{"bigtiff", std::string("II+\0", 4), ImageFileType::tiff},
                      SniffCase{"webp", std::string("RIFF\x10\0\0\0WEBP", 12), ImageFileType::webp},
                      SniffCase{"wav", std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
                      SniffCase{"heic", ftyp("heic", "mif1heic"), ImageFileType::heif},
                      SniffCase{"heif_compatible_only", ftyp("abcd", "mif1"), ImageFileType::heif},
                      SniffCase{"avif", ftyp("avif", "mif1avif"), ImageFileType::heif},
                      SniffCase{"mp4", ftyp("isom", "isomiso2mp41"), std::nullopt},
                      SniffCase{"bmp", "BM", ImageFileType::bmp}, SniffCase{"svg", "<svg xmlns", std::nullopt},
                      SniffCase{"pdf", "%PDF-1.7", std::nullopt}, SniffCase{"postscript", "%!PS-Adobe", std::nullopt},
                      SniffCase{"empty", "", std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

std::string exif(const std::string& tiff) { return std::string("Exif\0\0", 6) + tiff; }

struct ExifCase {
  const char* label;
  std::string payload;
  int expected;
};

void PrintTo(const ExifCase& c, std::ostream* out) { *out << c.label; }

class ExifOrientation : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifOrientation, ReadsIfd0OrFallsBackToUpright) {
  const std::string& payload = GetParam().payload;
  EXPECT_EQ(platform::exifOrientation(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
            GetParam().expected);
}

// IFD0 at offset 8 with one entry.
const std::string bigEndianSix =
    exif(std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26));
// Same layout with the low byte first: offset 8, one entry, tag 0x0112, type 3 (a 16-bit number),
// count 1, value 8. In the big-endian twin the value sits in the first two of the four value
// bytes, as 0 6.
const std::string littleEndianEight =
    exif(std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0\0\0\0\0\0\0", 26));

// Orientations run from 1 to 8, so 9 falls back to 1. The cut at 20 bytes keeps the 6-byte prefix,
// the 8-byte TIFF header, the entry count and the entry's tag and type, but not its value. The
// offset 0x7FFFFFFF points far outside the 22 bytes given.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ExifOrientation,
    ::testing::Values(ExifCase{"big_endian", bigEndianSix, 6}, ExifCase{"little_endian", littleEndianEight, 8},
                      ExifCase{"out_of_range",
                               exif(std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x09\0\0\0\0\0\0", 26)),
                               1},
                      ExifCase{"cut_inside_entry", bigEndianSix.substr(0, 20), 1},
                      ExifCase{"ifd_offset_past_end",
                               exif(std::string("MM\0*\x7F\xFF\xFF\xFF\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 22)),
                               1},
                      ExifCase{"no_exif_header", "http://ns.adobe.com/xap/1.0/", 1}, ExifCase{"empty", "", 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// A 24-bit BMP of random pixels (bottom-up rows padded to four bytes).
std::filesystem::path writeBmp(const std::filesystem::path& path, int width, int height) {
  // Rounds a row up to a multiple of four: width 2 needs 6 bytes and takes 8, width 300 needs 900
  // and takes 900.
  const int stride = (width * 3 + 3) / 4 * 4;
  // Appends the lowest `bytes` bytes of the value, low byte first, as BMP stores its numbers.
  const auto le = [](std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  std::vector<std::uint8_t> bytes{'B', 'M'};
  // File size: 14 bytes of file header, 40 of info header, then the rows. A 2 x 2 image takes 54 +
  // 8 * 2 = 70 bytes.
  le(bytes, 54 + stride * height, 4);
  le(bytes, 0, 4);
  le(bytes, 54, 4);
  le(bytes, 40, 4);
  le(bytes, width, 4);
  le(bytes, height, 4);
  le(bytes, 1, 2);
  le(bytes, 24, 2);
  // The rest of the info header: no compression, image size left at 0, both resolutions in pixels
  // per metre, and no palette counts.
  for (int i = 0; i < 6; ++i) le(bytes, i == 2 ? 2835 : (i == 3 ? 2835 : 0), 4);
  // A fixed seed gives the same file on every run.
  std::mt19937 random(7);
  for (int i = 0; i < stride * height; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
  return saveBytes(bytes, path);
}

std::filesystem::path writeImage(const std::filesystem::path& path, int width, int height) {
  if (path.extension() == ".bmp") return writeBmp(path, width, height);
  writeNoiseImage(path, width, height);
  return path;
}

// An input cut short after it was opened, as by another program while the
// run is at it. The formats read into memory when opened decode whole from
// what was read; the others fail as ImagingError, which the engine reports
// as unreadable. None may end the process (a mapped file would: SIGBUS).
struct CutCase {
  const char* extension;
  // True when open() already holds the file's bytes, so a later cut can't matter.
  bool readWhenOpened;
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.extension << (c.readWhenOpened ? " (read when opened)" : " (read when decoded)");
}

class CutAfterOpening : public ImagingTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutAfterOpening, DecodesWhatWasReadOrFails) {
  const auto [extension, readWhenOpened] = GetParam();
  const auto path = writeImage(dir_ / (std::string("image.") + extension), 300, 200);
  const auto source = platform::ImageSource::open(path);
  // Has to come between open() and decodeUpright(). 64 bytes leave a BMP its 54 bytes of headers
  // and 10 of its 180,000 pixel bytes. The result is asserted, since an uncut file would decode
  // and prove nothing.
  ASSERT_EQ(::truncate(path.c_str(), 64), 0);
  if (readWhenOpened) {
    const platform::Image image = source->decodeUpright();
    EXPECT_EQ(image.width(), 300);
    EXPECT_EQ(image.height(), 200);
  } else {
    EXPECT_THROW(source->decodeUpright(), platform::ImagingError);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutAfterOpening,
                         ::testing::Values(CutCase{"webp", true}, CutCase{"gif", true}, CutCase{"png", false},
                                           CutCase{"jpg", false}, CutCase{"tif", false}, CutCase{"bmp", false}),
                         [](const auto& test) { return std::string(test.param.extension); });

// A file padded far beyond what its header declares (truncate -s 3G): only
// what the format can use is read, so it decodes at once. A GIF declares no
// length, but its blocks lead to its trailer. One whose blocks can't be
// followed (here the trailer is gone) would have to be read whole, and is
// refused as too large before anything is read.
struct PaddedCase {
  const char* label;
  const char* extension;
  // Drops the file's last byte, which in a GIF is the trailer, before the padding is added.
  bool trailerCut;
  bool decodes;
};

void PrintTo(const PaddedCase& c, std::ostream* out) {
  *out << c.label << " (." << c.extension << (c.decodes ? ", decodes" : ", refused") << ")";
}

class PaddedTo3GB : public ImagingTest, public ::testing::WithParamInterface<PaddedCase> {};

TEST_P(PaddedTo3GB, OnlyWhatTheHeaderDeclaresIsRead) {
  const auto [label, extension, trailerCut, decodes] = GetParam();
  const auto path = writeImage(dir_ / (std::string("padded.") + extension), 2, 2);
  if (trailerCut) {
    // Without the trailer the blocks run straight into the zero padding.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path)) - 1), 0);
  }
  // Growing a file with truncate fills it with zeros. The shift is done in 64 bits because 3 << 30
  // is 3,221,225,472, too large for a 32-bit int.
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{3} << 30), 0);
  // Opens and decodes in one call, so the refusal counts whichever of the two steps throws it.
  const auto decode = [&] { return platform::ImageSource::open(path)->decodeUpright(); };
  if (decodes) {
    const platform::Image image = decode();
    EXPECT_EQ(image.width(), 2);
    EXPECT_EQ(image.height(), 2);
  } else {
    // The refusal is std::bad_alloc, not the ImagingError that a damaged file gives.
    EXPECT_THROW(decode(), std::bad_alloc);
  }
}

// Named by label, not by extension: gif appears twice, and test names must be unique.
INSTANTIATE_TEST_SUITE_P(Formats, PaddedTo3GB,
                         ::testing::Values(PaddedCase{"bmp", "bmp", false, true},
                                           PaddedCase{"webp", "webp", false, true},
                                           PaddedCase{"gif", "gif", false, true}, PaddedCase{"png", "png", false, true},
                                           PaddedCase{"jpeg", "jpg", false, true},
                                           PaddedCase{"tiff", "tif", false, true},
                                           PaddedCase{"gifWithoutTrailer", "gif", true, false}),
                         [](const auto& test) { return std::string(test.param.label); });

// Passes if the second call, with another name, neither throws nor ends the process.
TEST(StartImaging, CanBeCalledAgain) {
  platform::startImaging("first");
  platform::startImaging("second");
  SUCCEED();
}

}  // namespace
}  // namespace tessaline::testing
