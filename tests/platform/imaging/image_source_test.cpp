#include <gtest/gtest.h>

#include <string>

#include "platform/imaging/image_source.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/exif.h"
#include "support/temp_dir.h"

namespace tessaline::testing {
namespace {

using platform::ImageFileType;

struct SniffCase {
  const char* label;
  std::string head;
  std::optional<ImageFileType> expected;
};

std::string ftyp(const std::string& major, const std::string& compatible) {
  const std::string body = major + std::string(4, '\0') + compatible;
  const auto size = static_cast<char>(8 + body.size());
  return std::string{'\0', '\0', '\0', size} + "ftyp" + body;
}

void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.label; }

class Sniffing : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, FirstBytesChooseTheDecoder) {
  TempDir dir;
  const auto path = dir.write("file.jpg", GetParam().head + std::string(32, '\0'));
  EXPECT_EQ(platform::imageFileType(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, Sniffing,
    ::testing::Values(SniffCase{"jpeg", "\xFF\xD8\xFF\xE0", ImageFileType::jpeg},
                      SniffCase{"png", "\x89PNG\r\n\x1A\n", ImageFileType::png},
                      SniffCase{"gif87", "GIF87a", ImageFileType::gif}, SniffCase{"gif89", "GIF89a", ImageFileType::gif},
                      SniffCase{"tiff_le", std::string("II*\0", 4), ImageFileType::tiff},
                      SniffCase{"tiff_be", std::string("MM\0*", 4), ImageFileType::tiff},
                      SniffCase{"bigtiff", std::string("II+\0", 4), ImageFileType::tiff},
                      SniffCase{"webp", std::string("RIFF\x10\0\0\0WEBP", 12), ImageFileType::webp},
                      SniffCase{"wav", std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
                      SniffCase{"heic", ftyp("heic", "mif1heic"), ImageFileType::heif},
                      SniffCase{"heif_compatible_only", ftyp("abcd", "mif1"), ImageFileType::heif},
                      SniffCase{"avif", ftyp("avif", "mif1avif"), ImageFileType::heif},
                      SniffCase{"mp4", ftyp("isom", "isomiso2mp41"), std::nullopt},
                      SniffCase{"bmp", "BM", ImageFileType::bmp},
                      SniffCase{"svg", "<svg xmlns", std::nullopt}, SniffCase{"pdf", "%PDF-1.7", std::nullopt},
                      SniffCase{"postscript", "%!PS-Adobe", std::nullopt}, SniffCase{"empty", "", std::nullopt}),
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
const std::string bigEndianSix = exif(std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26));
const std::string littleEndianEight =
    exif(std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0\0\0\0\0\0\0", 26));

INSTANTIATE_TEST_SUITE_P(
    Payloads, ExifOrientation,
    ::testing::Values(ExifCase{"big_endian", bigEndianSix, 6}, ExifCase{"little_endian", littleEndianEight, 8},
                      ExifCase{"out_of_range",
                               exif(std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x09\0\0\0\0\0\0", 26)), 1},
                      ExifCase{"cut_inside_entry", bigEndianSix.substr(0, 20), 1},
                      ExifCase{"ifd_offset_past_end",
                               exif(std::string("MM\0*\x7F\xFF\xFF\xFF\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 22)), 1},
                      ExifCase{"no_exif_header", "http://ns.adobe.com/xap/1.0/", 1}, ExifCase{"empty", "", 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(StartImaging, CanBeCalledAgain) {
  platform::startImaging("first");
  platform::startImaging("second");
  SUCCEED();
}

}  // namespace
}  // namespace tessaline::testing
