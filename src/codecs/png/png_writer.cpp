#include "codecs/png/png_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <libdeflate.h>

#include "codecs/png/filters.h"
#include "platform/os/mapping.h"

namespace tessaline::codecs {

namespace {

using platform::MappedBytes;

// The one owner of a libdeflate compressor.
struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using DeflateCompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// The zlib stream of `data` in a buffer of the largest size it could take,
// and its length.
std::pair<MappedBytes, std::size_t> zlibCompress(const std::uint8_t* data, std::size_t size, int level) {
  const DeflateCompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) {
    throw std::bad_alloc();  // the level is valid, so memory ran out
  }
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
  MappedBytes out(bound, platform::Contents::unspecified);  // only what libdeflate writes is read
  const std::size_t written = libdeflate_zlib_compress(compressor.get(), data, size, out.data(), bound);
  if (written == 0) {
    throw PngWriteError("libdeflate compression");
  }
  return {std::move(out), written};
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  putBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  putBigEndian(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// Filters one row every way and writes the filter byte and the row that
// filter gives, choosing the one whose bytes, read as signed, have the
// smallest absolute sum (the first of equals). `above` is a row of zeros for
// the first row.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
               std::vector<std::uint8_t> (&candidates)[5], std::uint8_t* out) {
  std::uint8_t* const filtered[5] = {candidates[0].data(), candidates[1].data(), candidates[2].data(),
                                     candidates[3].data(), candidates[4].data()};
  std::uint64_t sums[5];
  filterEveryWay(row, above, length, bpp, filtered, sums);
  int bestFilter = 0;
  for (int filter = 1; filter < 5; ++filter) {
    if (sums[filter] < sums[bestFilter]) bestFilter = filter;
  }
  out[0] = static_cast<std::uint8_t>(bestFilter);
  std::copy(candidates[bestFilter].begin(), candidates[bestFilter].begin() + static_cast<long>(length), out + 1);
}

// How the pixels are stored: the smallest PNG colour type that holds every
// pixel exactly.
struct ColourLayout {
  int colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int bitDepth = 8;
  std::vector<std::uint32_t> palette;  // RGBA packed as R << 24 | G << 16 | B << 8 | A
  std::size_t transparentEntries = 0;  // the palette's first entries, those with alpha below 255
};

std::uint32_t packed(const std::uint8_t* pixel, int channels) {
  const std::uint32_t alpha = channels == 4 ? pixel[3] : 255u;
  return (std::uint32_t{pixel[0]} << 24) | (std::uint32_t{pixel[1]} << 16) | (std::uint32_t{pixel[2]} << 8) | alpha;
}

// The distinct colours of an image with at most 256 of them, as an open
// addressing table; it gives up at the 257th.
class ColourTable {
 public:
  bool add(std::uint32_t colour) {
    std::size_t slot = hash(colour);
    while (used_[slot]) {
      if (keys_[slot] == colour) return true;
      slot = (slot + 1) & (size - 1);
    }
    if (count_ == 256) return false;
    used_[slot] = true;
    keys_[slot] = colour;
    order_.push_back(colour);
    ++count_;
    return true;
  }
  std::uint8_t indexOf(std::uint32_t colour) const {
    std::size_t slot = hash(colour);
    while (keys_[slot] != colour) slot = (slot + 1) & (size - 1);
    return index_[slot];
  }
  // Numbers the colours: those with alpha below 255 first, so that tRNS
  // stays short, each group in order of first appearance.
  std::vector<std::uint32_t> number() {
    std::vector<std::uint32_t> palette;
    for (std::uint32_t colour : order_)
      if ((colour & 0xFF) != 255) palette.push_back(colour);
    for (std::uint32_t colour : order_)
      if ((colour & 0xFF) == 255) palette.push_back(colour);
    for (std::size_t i = 0; i < palette.size(); ++i) {
      std::size_t slot = hash(palette[i]);
      while (keys_[slot] != palette[i]) slot = (slot + 1) & (size - 1);
      index_[slot] = static_cast<std::uint8_t>(i);
    }
    return palette;
  }
  std::size_t count() const { return count_; }

 private:
  static constexpr std::size_t size = 1024;  // a power of two, four times 256
  static std::size_t hash(std::uint32_t colour) { return (colour * 2654435761u) >> 22; }
  bool used_[size] = {};
  std::uint32_t keys_[size] = {};
  std::uint8_t index_[size] = {};
  std::vector<std::uint32_t> order_;
  std::size_t count_ = 0;
};

// `greyAllowed` false keeps grey pixels in a colour type with red, green and
// blue.
ColourLayout chooseLayout(const std::uint8_t* pixels, std::size_t pixelCount, int channels, ColourTable& colours,
                          bool greyAllowed) {
  bool opaque = true;
  bool grey = greyAllowed;
  bool fewColours = true;
  // Each question is settled by the first pixel that says no; the scan ends
  // when all are.
  for (std::size_t i = 0; i < pixelCount && ((channels == 4 && opaque) || grey || fewColours); ++i) {
    const std::uint8_t* pixel = pixels + i * static_cast<std::size_t>(channels);
    opaque = opaque && (channels == 3 || pixel[3] == 255);
    grey = grey && pixel[0] == pixel[1] && pixel[1] == pixel[2];
    fewColours = fewColours && colours.add(packed(pixel, channels));
  }
  ColourLayout layout;
  const std::size_t count = colours.count();
  const int paletteDepth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  // A palette takes one byte a pixel or less; 8-bit grey takes one too, and
  // filters far better, so grey keeps its own type unless the palette needs
  // fewer bits.
  if (fewColours && (!grey || !opaque || paletteDepth < 8)) {
    layout.colourType = 3;
    layout.bitDepth = paletteDepth;
    layout.palette = colours.number();
    while (layout.transparentEntries < layout.palette.size() &&
           (layout.palette[layout.transparentEntries] & 0xFF) != 255) {
      ++layout.transparentEntries;
    }
    return layout;
  }
  layout.colourType = grey ? (opaque ? 0 : 4) : (opaque ? 2 : 6);
  return layout;
}

// The image's rows in the layout's sample format, packed (bit depths below 8
// most significant bits first, each row starting on a byte). Nothing when
// they are the pixels as they stand.
std::optional<MappedBytes> rowsInLayout(const std::uint8_t* pixels, int width, int height, int channels,
                                        const ColourLayout& layout, const ColourTable& colours, std::size_t& rowBytes) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t c = static_cast<std::size_t>(channels);
  const int samples = layout.colourType == 0   ? 1
                      : layout.colourType == 4 ? 2
                      : layout.colourType == 2 ? 3
                      : layout.colourType == 6 ? 4
                                               : 1;
  rowBytes = (w * static_cast<std::size_t>(samples) * static_cast<std::size_t>(layout.bitDepth) + 7) / 8;
  if (layout.colourType != 3 && layout.bitDepth == 8 && samples == channels) {
    return std::nullopt;
  }
  MappedBytes out(rowBytes * h);  // zero-filled, as packing below 8 bits needs
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = pixels + y * w * c;
    std::uint8_t* row = out.data() + y * rowBytes;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* pixel = in + x * c;
      switch (layout.colourType) {
        case 0:
          row[x] = pixel[0];
          break;
        case 4:
          row[2 * x] = pixel[0];
          row[2 * x + 1] = pixel[3];
          break;
        case 2:
          std::copy(pixel, pixel + 3, row + 3 * x);
          break;
        case 6:
          std::copy(pixel, pixel + 4, row + 4 * x);
          break;
        default: {
          const unsigned index = colours.indexOf(packed(pixel, channels));
          const std::size_t bit = x * static_cast<std::size_t>(layout.bitDepth);
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << (8 - layout.bitDepth - bit % 8)));
          break;
        }
      }
    }
  }
  return out;
}

// The zlib stream of the rows, each behind its filter byte, and its length.
std::pair<MappedBytes, std::size_t> compressedRows(const std::uint8_t* rows, std::size_t rowBytes, int height,
                                                   const ColourLayout& layout, int level) {
  MappedBytes filtered((rowBytes + 1) * static_cast<std::size_t>(height),
                       platform::Contents::unspecified);  // written whole
  if (layout.colourType == 3 || layout.bitDepth < 8) {
    // Palette indices have no order that prediction could use: no filter.
    for (int y = 0; y < height; ++y) {
      std::uint8_t* out = filtered.data() + static_cast<std::size_t>(y) * (rowBytes + 1);
      out[0] = 0;
      std::copy_n(rows + static_cast<std::size_t>(y) * rowBytes, rowBytes, out + 1);
    }
  } else {
    const std::size_t bpp = layout.colourType == 0 ? 1 : layout.colourType == 4 ? 2 : layout.colourType == 2 ? 3 : 4;
    std::vector<std::uint8_t> candidates[5];
    for (auto& candidate : candidates) candidate.resize(rowBytes);
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = rows + static_cast<std::size_t>(y) * rowBytes;
      const std::uint8_t* above = y > 0 ? row - rowBytes : zeros.data();
      filterRow(row, above, rowBytes, bpp, candidates, filtered.data() + static_cast<std::size_t>(y) * (rowBytes + 1));
    }
  }
  return zlibCompress(filtered.data(), filtered.size(), level);
}

}  // namespace

std::vector<std::uint8_t> writePng(const std::uint8_t* pixels, int width, int height, int channels,
                                   std::string_view iccProfile, int level, const GreyProfileFor& greyProfileFor) {
  const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto colours = std::make_unique<ColourTable>();
  ColourLayout layout = chooseLayout(pixels, pixelCount, channels, *colours, true);
  // A grey PNG may carry only a grey profile. Greys in an RGB profile become
  // grey without a profile or with a grey one only where that says exactly
  // the same; otherwise they stay RGB.
  std::string greyProfile;
  const bool greyType = layout.colourType == 0 || layout.colourType == 4;
  if (greyType && iccProfile.size() >= 20 && iccProfile.substr(16, 4) == "RGB ") {
    if (std::optional<std::string> equivalent = greyProfileFor(iccProfile)) {
      greyProfile = std::move(*equivalent);
      iccProfile = greyProfile;
    } else {
      colours = std::make_unique<ColourTable>();
      layout = chooseLayout(pixels, pixelCount, channels, *colours, false);
    }
  }
  std::size_t rowBytes = 0;
  const std::optional<MappedBytes> packedRows =
      rowsInLayout(pixels, width, height, channels, layout, *colours, rowBytes);
  const std::uint8_t* rows = packedRows ? packedRows->data() : pixels;

  const auto [idat, idatSize] = compressedRows(rows, rowBytes, height, layout, level);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  putBigEndian(ihdr, static_cast<std::uint32_t>(width));
  putBigEndian(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(),
              {static_cast<std::uint8_t>(layout.bitDepth), static_cast<std::uint8_t>(layout.colourType), 0, 0, 0});
  putChunk(out, "IHDR", ihdr.data(), ihdr.size());
  if (!iccProfile.empty()) {
    const std::string name = "ICC Profile";
    std::vector<std::uint8_t> iccp(name.begin(), name.end());
    iccp.push_back(0);  // end of the name
    iccp.push_back(0);  // deflate
    const auto [compressed, compressedSize] =
        zlibCompress(reinterpret_cast<const std::uint8_t*>(iccProfile.data()), iccProfile.size(), level);
    iccp.insert(iccp.end(), compressed.data(), compressed.data() + compressedSize);
    putChunk(out, "iCCP", iccp.data(), iccp.size());
  }
  if (layout.colourType == 3) {
    std::vector<std::uint8_t> plte;
    std::vector<std::uint8_t> trns;
    for (std::size_t i = 0; i < layout.palette.size(); ++i) {
      const std::uint32_t colour = layout.palette[i];
      plte.insert(plte.end(), {static_cast<std::uint8_t>(colour >> 24), static_cast<std::uint8_t>(colour >> 16),
                               static_cast<std::uint8_t>(colour >> 8)});
      if (i < layout.transparentEntries) trns.push_back(static_cast<std::uint8_t>(colour));
    }
    putChunk(out, "PLTE", plte.data(), plte.size());
    if (!trns.empty()) putChunk(out, "tRNS", trns.data(), trns.size());
  }
  constexpr std::size_t chunkFrame = 12;  // length, type, CRC
  out.reserve(out.size() + chunkFrame + idatSize + chunkFrame);
  putChunk(out, "IDAT", idat.data(), idatSize);
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace tessaline::codecs
