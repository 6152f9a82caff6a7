/*
 * Assembles image files byte by byte. Small helpers encode integers, JPEG segments, PNG chunks and
 * entropy-coded bits, and the larger builders join their results. progressiveJpeg returns a whole
 * file as a string, while the write functions take the bytes of a small image, cut it at a fixed
 * or computed offset and stream padding to disk between or after the parts. The input is parsed no
 * further than that offset needs, so it has to be a well-formed file of its format.
 */
#include "support/crafted_files.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/images.h"

namespace tessaline::testing {
namespace {

// Bits above the lowest 8 * `bytes` are dropped, so the value has to fit: 258 in 2 bytes gives 01
// 02.
std::string bigEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string littleEndian32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Entropy-coded bits, with a zero byte stuffed after every FF and the last
// byte padded with ones.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) flushByte();
    }
  }
  // With 3 bits pending, put(31, 5) fills the byte and flushes it, so a padded byte that comes out
  // as FF is stuffed too. The buffer is moved out, so a writer serves one scan.
  std::string finish() {
    if (filled_ > 0) put((1u << (8 - filled_)) - 1, 8 - filled_);
    return std::move(out_);
  }

 private:
  void flushByte() {
    out_.push_back(static_cast<char>(byte_));
    if (byte_ == 0xFF) out_.push_back('\0');
    byte_ = 0;
    filled_ = 0;
  }
  std::string out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

// The length counts the data alone, but the CRC covers the type as well.
std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size()), 4) + type + data + bigEndian(crc32(type + data), 4);
}

}  // namespace

// The length field counts its own two bytes, so a payload may hold at most 65535 - 2 = 65533
// bytes.
std::string jpegSegment(std::uint8_t marker, const std::string& payload) {
  return std::string{'\xFF', static_cast<char>(marker)} + bigEndian(static_cast<std::uint32_t>(payload.size() + 2), 2) +
         payload;
}

std::string iccSegments(const std::string& profile) {
  // 65533 payload bytes less the 12-byte identifier, the sequence number and the segment count.
  constexpr std::size_t chunk = 65519;
  // Rounds up: 65520 bytes need 2 segments, the second with a single byte. The count and the
  // numbers from 1 are one byte each, which limits a profile to 255 segments.
  const std::size_t count = (profile.size() + chunk - 1) / chunk;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += jpegSegment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) + static_cast<char>(count) +
                                 profile.substr(i * chunk, chunk));
  }
  return out;
}

std::string progressiveJpeg(int width, int height, int acScans, int damagedScans, bool bogus) {
  // Partial blocks at the right and bottom edges count whole: 9 x 8 pixels are 2 blocks. The sum
  // is 64-bit because large dimensions multiply.
  const std::int64_t blocks = std::int64_t{(width + 7) / 8} * ((height + 7) / 8);
  std::string out = "\xFF\xD8";
  out += jpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  out += jpegSegment(0xC2, std::string{8} + bigEndian(height, 2) + bigEndian(width, 2) + std::string{1, 1, 0x11, 0});
  // One code each, of one bit ('0'): DC difference 0; an end-of-block run
  // of 16384 blocks and more (14 further bits).
  const std::string oneCode = std::string{1} + std::string(15, '\0');
  out += jpegSegment(0xC4, std::string{0x00} + oneCode + std::string{0x00});
  out += jpegSegment(0xC4, std::string{0x10} + oneCode + std::string{'\xE0'});
  out += jpegSegment(0xDA, std::string{1, 1, 0x00, 0, 0, 0x00});
  BitWriter dc;
  for (std::int64_t i = 0; i < blocks; ++i) dc.put(0, 1);
  out += dc.finish();
  // Ss 1, Se 63; Ah 0 and Al 0 send every bit at once. Ah 1 refines a bit
  // that was never sent.
  const std::string acHeader = jpegSegment(0xDA, std::string{1, 1, 0x00, 1, 63, bogus ? '\x10' : '\x00'});
  BitWriter runs;
  // Symbol E0 with its 14 further bits all set stands for 16384 + 16383 = 32767 blocks. The
  // division rounds up, so 40000 blocks take 2 runs.
  for (std::int64_t run = 0; run < (blocks + 32766) / 32767; ++run) {
    runs.put(0, 1);
    runs.put(16383, 14);
  }
  const std::string ac = acHeader + runs.finish();
  BitWriter badThenRuns;
  badThenRuns.put(0xFF, 8);  // '1' is no code of the table
  for (std::int64_t run = 0; run < (blocks + 32766) / 32767; ++run) {
    badThenRuns.put(0, 1);
    badThenRuns.put(16383, 14);
  }
  const std::string damaged = acHeader + badThenRuns.finish();
  // With 5 scans of which 2 are damaged, scans 3 and 4, counted from 0, get the bad code.
  for (int scan = 0; scan < acScans; ++scan) out += scan >= acScans - damagedScans ? damaged : ac;
  return out + "\xFF\xD9";
}

void writeRepeated(const std::filesystem::path& path, const std::string& prefix, const std::string& piece,
                   std::int64_t repeat, const std::string& suffix) {
  std::ofstream out(path, std::ios::binary);
  out << prefix;
  for (std::int64_t i = 0; i < repeat; ++i) out << piece;
  out << suffix;
  // Stream errors stick, so this one check also catches a failed open or an earlier failed write.
  if (!out.flush()) throw std::runtime_error("could not write " + path.string());
}

void writeJpegWithApp1(const std::filesystem::path& path, const std::string& jpeg, std::int64_t megabytes,
                       const std::string& before) {
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  // The spaces fill the payload to exactly 65533 bytes, the most a segment can carry; with marker
  // and length it takes 65537 bytes.
  const std::string segment = jpegSegment(0xE1, xmp + '\0' + std::string(65533 - xmp.size() - 1, ' '));
  // Rounds down to whole segments: 1 megabyte gives 15, slightly less than asked for.
  const std::int64_t count = (megabytes << 20) / static_cast<std::int64_t>(segment.size());
  writeRepeated(path, jpeg.substr(0, 2) + before, segment, count, jpeg.substr(2));
}

void writeGifWithComment(const std::filesystem::path& path, const std::string& gif, std::int64_t megabytes) {
  const auto packed = static_cast<std::uint8_t>(gif.at(10));
  // The signature and screen descriptor take 13 bytes. If the top bit of `packed` is set, a global
  // colour table of 3 * 2^(n+1) bytes follows, n being the low three bits: n = 7 gives 768, so the
  // cut is at 781.
  const std::size_t header = 13 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0u);
  // A length byte of 255 and its data make 256 bytes, so a megabyte is 4096 sub-blocks. The zero
  // byte in the suffix ends the comment.
  const std::string subBlock = '\xFF' + std::string(255, 'c');
  writeRepeated(path, gif.substr(0, header) + "\x21\xFE", subBlock, (megabytes << 20) / 256,
                std::string(1, '\0') + gif.substr(header));
}

void writeWebpWithChunk(const std::filesystem::path& path, const std::string& webp, const std::string& fourcc,
                        std::int64_t bytes) {
  const std::string chunks = webp.substr(12);
  // Counts "WEBP", the old chunks, the new chunk's 8-byte header and its data. Odd data gets a pad
  // byte that counts here but not in the chunk's own length: 5 bytes are written as 6.
  const std::int64_t riff = 4 + static_cast<std::int64_t>(chunks.size()) + 8 + bytes + (bytes & 1);
  constexpr std::int64_t block = 1 << 20;
  const std::string head = "RIFF" + littleEndian32(static_cast<std::uint32_t>(riff)) + "WEBP" + chunks + fourcc +
                           littleEndian32(static_cast<std::uint32_t>(bytes));
  std::ofstream out(path, std::ios::binary);
  out << head;
  for (std::int64_t left = bytes + (bytes & 1); left > 0; left -= block) {
    out << std::string(static_cast<std::size_t>(std::min(left, block)), '\0');
  }
  if (!out.flush()) throw std::runtime_error("could not write " + path.string());
}

void writePngWithText(const std::filesystem::path& path, const std::string& png, std::int64_t megabytes) {
  constexpr std::size_t afterHeader = 8 + 25;  // the signature and IHDR
  // The zero byte separates keyword from text. Both together make exactly 1 MiB of data, and the
  // finished chunk with its CRC is built once and repeated.
  const std::string keyword = std::string("Comment") + '\0';
  writeRepeated(path, png.substr(0, afterHeader),
                pngChunk("tEXt", keyword + std::string((1 << 20) - keyword.size(), 'x')), megabytes,
                png.substr(afterHeader));
}

}  // namespace tessaline::testing
