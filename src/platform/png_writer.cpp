/*
 * Encodes packed pixels as a PNG held in memory. Each row is filtered on its own into one buffer,
 * which is compressed in a single call and then wrapped in chunks after the signature. The five
 * candidate rows are allocated once and reused for every row. Compression of the pixels and of the
 * colour profile goes through the same helper, which throws instead of returning a partial result.
 */
#include "platform/png_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <libdeflate.h>

#include "platform/errors.h"
#include "platform/handles.h"

namespace tessaline::platform {

namespace {

std::vector<std::uint8_t> zlibCompress(const std::uint8_t* data, std::size_t size, int level) {
  const DeflateCompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) {
    throw std::bad_alloc();  // the level is valid, so memory ran out
  }
  // The bound is the largest size the compressed stream can take for this input, so one call is
  // enough; the vector is cut to the real size afterwards.
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), size));
  const std::size_t written = libdeflate_zlib_compress(compressor.get(), data, size, out.data(), out.size());
  if (written == 0) {
    throw ImagingError("libdeflate compression");
  }
  out.resize(written);
  return out;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A chunk is its length, a four-letter type, the data and a CRC. The length counts the data alone,
// while the CRC covers type and data, hence `start` after the length and `size + 4` below.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  putBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  putBigEndian(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// Picks the neighbour (a left, b above, c above left) closest to a + b - c. With a = 10, b = 20, c
// = 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then b,
// then c, because a decoder repeats the same choice.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters one row every way and writes the filter byte and the row that
// filter gives, choosing the one whose bytes, read as signed, have the
// smallest absolute sum. `above` is a row of zeros for the first row.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
               std::vector<std::uint8_t> (&candidates)[5], std::uint8_t* out) {
  std::uint8_t* none = candidates[0].data();
  std::uint8_t* sub = candidates[1].data();
  std::uint8_t* up = candidates[2].data();
  std::uint8_t* average = candidates[3].data();
  std::uint8_t* paethed = candidates[4].data();
  // The first pixel has no left neighbour, which counts as 0, so these bytes are handled apart and
  // `i - bpp` below never goes under the row's start.
  for (std::size_t i = 0; i < bpp && i < length; ++i) {
    none[i] = row[i];
    sub[i] = row[i];
    up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    average[i] = static_cast<std::uint8_t>(row[i] - above[i] / 2);
    paethed[i] = static_cast<std::uint8_t>(row[i] - above[i]);  // Paeth with a = c = 0 predicts b
  }
  for (std::size_t i = bpp; i < length; ++i) {
    none[i] = row[i];
    sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
    up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    // The sum is an int, so it doesn't wrap before halving: 200 and 100 give 150.
    average[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] + above[i]) / 2);
  }
  for (std::size_t i = bpp; i < length; ++i) {
    paethed[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
  }
  std::uint64_t best = UINT64_MAX;
  int bestFilter = 0;
  for (int filter = 0; filter < 5; ++filter) {
    const std::uint8_t* f = candidates[filter].data();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      // Read as signed, 255 is -1 and adds 1, so small differences in either direction count as
      // small. Widening to int first lets -128 give 128.
      sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(f[i]))));
    }
    // Strictly less, so on a tie the lowest filter number stays; a row of zeros keeps filter 0.
    if (sum < best) {
      best = sum;
      bestFilter = filter;
    }
  }
  out[0] = static_cast<std::uint8_t>(bestFilter);
  std::copy(candidates[bestFilter].begin(), candidates[bestFilter].begin() + static_cast<long>(length), out + 1);
}

}  // namespace

std::vector<std::uint8_t> writePng(const std::uint8_t* pixels, int width, int height, int channels,
                                   std::string_view iccProfile, int level) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  // One extra byte per row holds the filter number: 3 RGB pixels take 9 + 1 = 10 bytes.
  std::vector<std::uint8_t> filtered((rowBytes + 1) * static_cast<std::size_t>(height));
  std::vector<std::uint8_t> candidates[5];
  for (auto& candidate : candidates) candidate.resize(rowBytes);
  const std::vector<std::uint8_t> zeros(rowBytes, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * rowBytes;
    // Filters predict from the original pixels of the row above, not from its filtered bytes.
    const std::uint8_t* above = y > 0 ? row - rowBytes : zeros.data();
    filterRow(row, above, rowBytes, static_cast<std::size_t>(channels), candidates,
              filtered.data() + static_cast<std::size_t>(y) * (rowBytes + 1));
  }
  const std::vector<std::uint8_t> idat = zlibCompress(filtered.data(), filtered.size(), level);
  // Frees the filtered copy, as large as the image, before the output is built.
  filtered = {};

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  putBigEndian(ihdr, static_cast<std::uint32_t>(width));
  putBigEndian(ihdr, static_cast<std::uint32_t>(height));
  // Bit depth 8, then colour type 6 (RGBA) or 2 (RGB), then compression, filter method and no
  // interlacing. With the two sizes that makes the 13 bytes of an IHDR.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
  putChunk(out, "IHDR", ihdr.data(), ihdr.size());
  // The profile chunk has to come before the image data.
  if (!iccProfile.empty()) {
    const std::string name = "ICC Profile";
    std::vector<std::uint8_t> iccp(name.begin(), name.end());
    iccp.push_back(0);  // end of the name
    iccp.push_back(0);  // deflate
    const std::vector<std::uint8_t> compressed =
        zlibCompress(reinterpret_cast<const std::uint8_t*>(iccProfile.data()), iccProfile.size(), level);
    iccp.insert(iccp.end(), compressed.begin(), compressed.end());
    putChunk(out, "iCCP", iccp.data(), iccp.size());
  }
  putChunk(out, "IDAT", idat.data(), idat.size());
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace tessaline::platform
