// Files whose headers promise more pixels than the engine's limits are
// refused with the size message before anything is decoded, whatever the
// format; the run goes on with the next file. (The peak memory of the bombs
// that stay within the limits is measured by fuzz/measure-bombs, not here.)
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "robustness/fault_support.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::readFile;
using testing::TempDir;
namespace fs = std::filesystem;

// Compared in full with both the error output and the JSON report, so another reason for refusal
// does not pass.
const std::string tooLarge = "This image is too large to process in memory.";

// The bombs start from valid small files, and the helpers below overwrite bytes in place without
// changing the file's length, so the claimed size is what sets a bomb apart from its seed.
std::string seed(const std::string& relative) {
  return readFile(fs::path(TESSALINE_SOURCE_DIR) / "fuzz/seeds" / relative);
}

// The highest byte goes first: 120001 is stored as 00 01 D4 C1. The four bytes must already exist
// in data.
void putBig32(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
void putBig16(std::string& data, std::size_t at, std::uint32_t value) {
  data[at] = static_cast<char>(value >> 8);
  data[at + 1] = static_cast<char>(value);
}
void putLittle16(std::string& data, std::size_t at, std::uint32_t value) {
  data[at] = static_cast<char>(value);
  data[at + 1] = static_cast<char>(value >> 8);
}
// The low half goes first: 200000 is 0x30D40 and is stored as 40 0D 03 00.
void putLittle32(std::string& data, std::size_t at, std::uint32_t value) {
  putLittle16(data, at, value & 0xFFFF);
  putLittle16(data, at + 2, value >> 16);
}

// A real PNG whose IHDR (with a valid checksum) claims width x height.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("png/rgb.png");
  putBig32(data, 16, width);
  putBig32(data, 20, height);
  // The checksum covers the chunk type and its 13 data bytes, 12 to 28, so it is computed after
  // both sizes are in place. With the old one the file would be damaged instead of merely large.
  putBig32(data, 29, testing::crc32(std::string_view(data).substr(12, 17)));
  return data;
}

std::string jpegClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("jpeg/baseline.jpg");
  // Starts after the two-byte start marker and steps from segment to segment. The length counts
  // its own two bytes but not the marker, hence the 2 added to it. The bound keeps the patch at i
  // + 5 to i + 8 inside the data.
  for (std::size_t i = 2; i + 9 < data.size();) {
    const auto marker = static_cast<unsigned char>(data[i + 1]);
    const std::size_t length = (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
    if (marker == 0xC0 || marker == 0xC2) {
      // The frame header holds one byte of sample precision after its length, then the height
      // before the width.
      putBig16(data, i + 5, height);
      putBig16(data, i + 7, width);
      return data;
    }
    i += 2 + length;
  }
  ADD_FAILURE() << "no SOF marker in the JPEG seed";
  return data;
}

// The first image descriptor of a GIF: after the header, the global colour
// table and any extension blocks.
std::size_t gifDescriptor(const std::string& data) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data.at(at)); };
  // Six bytes of signature and seven of screen descriptor. If the top bit of byte 10 is set a
  // colour table follows, with 3 * 2^(n + 1) bytes for its low three bits n: 6 bytes for 0, 768
  // for 7.
  std::size_t at = 13;
  if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);
  // An extension is an introducer and a label, then sub-blocks that each begin with their length,
  // up to a zero length. The last step passes that zero.
  while (byte(at) == 0x21) {
    at += 2;
    while (byte(at) != 0) at += 1 + byte(at);
    ++at;
  }
  EXPECT_EQ(byte(at), 0x2C);
  return at;
}

std::string gifClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("gif/rgb.gif");
  putLittle16(data, 6, width);
  putLittle16(data, 8, height);
  const std::size_t descriptor = gifDescriptor(data);
  // The frame has a size of its own after its one-byte marker and two 16-bit offsets. It is set to
  // match the screen size, so the two headers agree.
  putLittle16(data, descriptor + 5, width);
  putLittle16(data, descriptor + 7, height);
  return data;
}

std::string bmpClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("bmp/rgb24.bmp");
  // The 14-byte file header and the 4-byte size of the next header come before the width.
  putLittle32(data, 18, width);
  putLittle32(data, 22, height);
  return data;
}

// An uncompressed little-endian TIFF whose ImageWidth and ImageLength tags
// (stored as LONG) claim width x height.
std::string tiffClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("tiff/rgb.tif");
  const bool little = data[0] == 'I';
  const auto read16 = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(data[at]), b = static_cast<unsigned char>(data[at + 1]);
    return little ? (a | b << 8) : (a << 8 | b);
  };
  const auto read32 = [&](std::size_t at) {
    return little ? (read16(at) | static_cast<std::uint32_t>(read16(at + 2)) << 16)
                  : (static_cast<std::uint32_t>(read16(at)) << 16 | read16(at + 2));
  };
  const auto write = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
      data[at + i] = static_cast<char>(value >> shift);
    }
  };
  const std::uint32_t ifd = read32(4);
  for (int n = 0, count = read16(ifd); n < count; ++n) {
    // A directory is a 16-bit count followed by entries of 12 bytes: tag, type, count and value at
    // offsets 0, 2, 4 and 8.
    const std::size_t entry = ifd + 2 + 12 * n;
    const int tag = read16(entry);
    if (tag != 256 && tag != 257) continue;
    // The type is rewritten because a 16-bit SHORT could not hold 200000. A single LONG still fits
    // in the entry's own value field, so nothing has to move.
    write(entry + 2, 4, 2);  // LONG
    write(entry + 4, 1, 4);
    write(entry + 8, tag == 256 ? width : height, 4);
  }
  return data;
}

// A lossy WebP whose VP8 frame header (and extended header, when there is
// one) claims width x height, at most 16,383 each.
std::string webpClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("webp/lossy.webp");
  const auto frame = data.find("VP8 ");
  EXPECT_NE(frame, std::string::npos);
  // The chunk name, chunk size, frame tag and start code take 4 + 4 + 3 + 3 = 14 bytes. The size
  // has 14 bits, and the mask clears the two scaling bits above it.
  putLittle16(data, frame + 14, width & 0x3FFF);
  putLittle16(data, frame + 16, height & 0x3FFF);
  if (data.substr(12, 4) == "VP8X") {
    for (int i = 0; i < 3; ++i) {
      // The extended header stores each side minus one in 24 bits: 16383 becomes FE 3F 00.
      data[24 + i] = static_cast<char>((width - 1) >> (8 * i));
      data[27 + i] = static_cast<char>((height - 1) >> (8 * i));
    }
  }
  return data;
}

// A HEIC whose every image-size property claims width x height.
std::string heifClaiming(std::uint32_t width, std::uint32_t height) {
  std::string data = seed("heic/rgb.heic");
  for (auto ispe = data.find("ispe"); ispe != std::string::npos; ispe = data.find("ispe", ispe + 4)) {
    // The name is followed by four bytes of version and flags, then the width and the height.
    putBig32(data, ispe + 8, width);
    putBig32(data, ispe + 12, height);
  }
  return data;
}

struct Bomb {
  std::string name;
  // A function rather than the bytes, so a seed is read when its test runs and not while the cases
  // are being registered.
  std::function<std::string()> make;
};

void PrintTo(const Bomb& bomb, std::ostream* out) { *out << bomb.name; }

class BombHeader : public ::testing::TestWithParam<Bomb> {};

TEST_P(BombHeader, IsRefusedAsTooLargeAndTheRunGoesOn) {
  const Bomb& bomb = GetParam();
  TempDir dir;
  dir.write("in/" + bomb.name, bomb.make());
  // The name sorts after those of all the bombs, so the good file is expected second in the
  // report, which shows that the run went on after the refusal.
  dir.write("in/zz-fine.png");
  testing::writeTestImage(dir / "in/zz-fine.png", 16, 16);

  const auto result = testing::runTool({"batch", "in", "--out", "out", "--json", "--format", "webp"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, testing::failureLine(bomb.name, tooLarge));
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["error"], tooLarge);
  EXPECT_TRUE(report[1].contains("outputBytes"));
}

// The cases one pixel high are refused for the length of a side, as 120,001 pixels in all are few.
// 12000x12000 has far shorter sides but 144 million pixels.
INSTANTIATE_TEST_SUITE_P(Formats, BombHeader,
                         ::testing::Values(Bomb{"wide-120001x1.png", [] { return pngClaiming(120'001, 1); }},
                                           Bomb{"14000x10001.png", [] { return pngClaiming(14'000, 10'001); }},
                                           Bomb{"12000x12000.png", [] { return pngClaiming(12'000, 12'000); }},
                                           Bomb{"60000x60000.jpg", [] { return jpegClaiming(60'000, 60'000); }},
                                           Bomb{"65535x65535.gif", [] { return gifClaiming(65'535, 65'535); }},
                                           Bomb{"200000x1.bmp", [] { return bmpClaiming(200'000, 1); }},
                                           Bomb{"30000x30000.bmp", [] { return bmpClaiming(30'000, 30'000); }},
                                           Bomb{"200000x200000.tif", [] { return tiffClaiming(200'000, 200'000); }},
                                           Bomb{"16383x16383.webp", [] { return webpClaiming(16'383, 16'383); }},
                                           Bomb{"16000x16000.heic", [] { return heifClaiming(16'000, 16'000); }}),
                         [](const auto& test) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so wide-120001x1.png becomes wide_120001x1_png. Names must
                           // still differ after this.
                           std::string name = test.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tessaline
