#include "platform/imaging/jpeg_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/imaging/errors.h"
#include "platform/imaging/handles.h"
#include "platform/os/mapping.h"

namespace tessaline::platform {

namespace {

// ---------------------------------------------------------------------------
// Layout: block counts of each component, padded to whole MCUs.

struct Layout {
  int width = 0;
  int height = 0;
  bool subsampled = false;  // 4:2:0
  int mcuColumns = 0;
  int mcuRows = 0;
  // Blocks per row and rows of blocks, luma then chroma, padded to whole MCUs.
  int lumaBlocksWide = 0;
  int lumaBlocksHigh = 0;
  int chromaBlocksWide = 0;
  int chromaBlocksHigh = 0;

  Layout(int w, int h, bool sub) : width(w), height(h), subsampled(sub) {
    const int mcu = sub ? 16 : 8;
    mcuColumns = (w + mcu - 1) / mcu;
    mcuRows = (h + mcu - 1) / mcu;
    lumaBlocksWide = mcuColumns * (sub ? 2 : 1);
    lumaBlocksHigh = mcuRows * (sub ? 2 : 1);
    chromaBlocksWide = mcuColumns;
    chromaBlocksHigh = mcuRows;
  }
  int mcuSize() const { return subsampled ? 16 : 8; }
  int paddedWidth() const { return mcuColumns * mcuSize(); }
};

// ---------------------------------------------------------------------------
// Coefficients of one component, on memory of our own, handed to libjpeg as a
// "virtual" block array: each file written from them (one per scan script
// tried) reads the same blocks.

class BlockArray {
 public:
  BlockArray(int blocksWide, int blocksHigh)
      : blocksWide_(blocksWide),
        memory_(static_cast<std::size_t>(blocksWide) * static_cast<std::size_t>(blocksHigh) * sizeof(JBLOCK)),
        rows_(static_cast<std::size_t>(blocksHigh)) {
    auto* first = reinterpret_cast<JBLOCK*>(memory_.data());
    for (std::size_t y = 0; y < rows_.size(); ++y) {
      rows_[y] = first + y * static_cast<std::size_t>(blocksWide);
    }
  }
  JBLOCKROW row(int y) { return rows_[static_cast<std::size_t>(y)]; }
  JBLOCKARRAY rows() { return rows_.data(); }
  int blocksHigh() const { return static_cast<int>(rows_.size()); }
  int blocksWide() const { return blocksWide_; }

 private:
  int blocksWide_;
  MappedBytes memory_;
  std::vector<JBLOCKROW> rows_;
};

// ---------------------------------------------------------------------------
// Colour: JFIF's full-range YCbCr, in float.

inline float lumaOf(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float blueOf(float r, float g, float b) { return -0.168736f * r - 0.331264f * g + 0.5f * b; }
inline float redOf(float r, float g, float b) { return 0.5f * r - 0.418688f * g - 0.081312f * b; }

// Four floats that the compiler keeps in one vector register.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// Light of sRGB values v (0..255): a cubic within 0.002 of the sRGB curve's
// linear light (0..1; relatively coarse only near black), cheap enough to
// run on every pixel, and its slope.
// Decoders clamp, so outside 0..255 the light is that of the end and the
// slope 0.
inline Float4 lightOf(Float4 v) {
  Float4 x = v * (1.0f / 255.0f);
  x = x < 0.0f ? 0.0f : x;
  x = x > 1.0f ? 1.0f : x;
  return x * (x * (x * 0.305306011f + 0.682171111f) + 0.012522878f);
}
inline Float4 lightSlope(Float4 v) {
  const Float4 x = v * (1.0f / 255.0f);
  const Float4 slope = (x * (x * 0.915918033f + 1.364342222f) + 0.012522878f) * (1.0f / 255.0f);
  return x > 0.0f && x < 1.0f ? slope : 0.0f;
}

// The light of each sRGB value 0..255 by the same cubic, for the pixels'
// own light, which is read off their 8-bit values.
struct LightTable {
  std::array<float, 256> light{};
  LightTable() {
    for (int i = 0; i < 256; i += 4) {
      const Float4 v = {float(i), float(i + 1), float(i + 2), float(i + 3)};
      store4(light.data() + i, lightOf(v));
    }
  }
};

const LightTable& lightTable() {
  static const LightTable table;
  return table;
}

// The light (Rec. 709 luminance) of each of `count` RGB pixels.
void pixelLight(const std::uint8_t* rgb, int count, float* out) {
  constexpr float wr = 0.2126f, wg = 0.7152f, wb = 0.0722f;
  const auto& light = lightTable().light;
  for (int x = 0; x < count; ++x, rgb += 3) out[x] = wr * light[rgb[0]] + wg * light[rgb[1]] + wb * light[rgb[2]];
}

// Moves each luma of a row (`y`, centred on 0) to the value that keeps its
// pixel's light (`target`, Rec. 709 luminance) once a decoder adds the
// chroma it will upsample there (`shownCb`, `shownCr`) in place of the
// pixel's own: one Newton step from the plain luma (a second changed no
// score), which leaves it as it is where the two agree. Four at a time:
// every array has room for `count` rounded up to a multiple of 4. Where
// the shown chroma of all four is within `closeEnough` of their own
// (`cb`, `cr`), the light moves too little to matter and they are left.
void keepLight(float* y, const float* cb, const float* cr, const float* target, const float* shownCb,
               const float* shownCr, int count) {
  constexpr float wr = 0.2126f, wg = 0.7152f, wb = 0.0722f;
  constexpr float closeEnough = 0.5f;
  for (int x = 0; x < count; x += 4) {
    const Float4 toCb = load4(shownCb + x), toCr = load4(shownCr + x);
    const Float4 dCb = toCb - load4(cb + x), dCr = toCr - load4(cr + x);
    const Int4 far = (dCb > closeEnough) | (dCb < -closeEnough) | (dCr > closeEnough) | (dCr < -closeEnough);
    if (!(far[0] | far[1] | far[2] | far[3])) continue;
    const Float4 luma = load4(y + x) + 128.0f;
    const Float4 r = luma + 1.402f * toCr;
    const Float4 g = luma - 0.344136f * toCb - 0.714136f * toCr;
    const Float4 b = luma + 1.772f * toCb;
    const Float4 shown = wr * lightOf(r) + wg * lightOf(g) + wb * lightOf(b);
    const Float4 slope = wr * lightSlope(r) + wg * lightSlope(g) + wb * lightSlope(b);
    const Float4 usable = slope > 1e-6f ? slope : 1.0f;
    Float4 kept = luma - (shown - load4(target + x)) / usable;
    kept = kept < 0.0f ? 0.0f : kept;
    kept = kept > 255.0f ? 255.0f : kept;
    store4(y + x, (slope > 1e-6f ? kept : luma) - 128.0f);
  }
}

// ---------------------------------------------------------------------------
// 4:2:0 chroma fitted to the decoder's upsampling, one strip of MCUs at a
// time.
//
// Decoders rebuild each full-resolution chroma sample from the nearest
// half-resolution one (3/4) and its neighbour on that side (1/4), in each
// direction, edge samples repeated. Averaged back 2 x 2, that is the
// half-resolution chroma filtered with (1/8, 3/4, 1/8) across and down, so a
// plain 2 x 2 average A comes back blurred. The fitted chroma adds back what
// the filter takes from A, 2A - filter(A), within the conversion's range;
// the luma then keeps each pixel's light under the chroma the decoder will
// upsample from it.

class FittedChroma {
 public:
  explicit FittedChroma(const JpegPixels& pixels)
      : pixels_(pixels), halfWidth_((pixels.width + 1) / 2), halfHeight_((pixels.height + 1) / 2) {}

  // Fits the half-resolution rows `first` to `first + count - 1` and one
  // beyond each end, as far as the image goes. Strips come in order, and the
  // rows the strip before averaged already are kept, not averaged again.
  void fit(int first, int count) {
    const int averageFirst = std::max(0, first - 2);
    const int averageEnd = std::min(halfHeight_, first + count + 2);
    const int kept = averageFirst >= averageFirst_ && averageFirst < averageEnd_ ? averageEnd_ : averageFirst;
    fittedFirst_ = std::max(0, first - 1);
    const int fittedEnd = std::min(halfHeight_, first + count + 1);
    const std::size_t wide = static_cast<std::size_t>(halfWidth_);
    const auto rows = static_cast<std::size_t>(averageEnd - averageFirst);
    const auto keptFrom = static_cast<std::size_t>(averageFirst - averageFirst_) * wide;
    const auto keptUpTo = static_cast<std::size_t>(kept - averageFirst_) * wide;
    for (Plane* plane : {&cb_, &cr_}) {
      for (std::vector<float>* held : {&plane->average, &plane->across}) {
        if (kept > averageFirst) std::copy(held->begin() + keptFrom, held->begin() + keptUpTo, held->begin());
        held->resize(rows * wide);
      }
      plane->fitted.resize(static_cast<std::size_t>(fittedEnd - fittedFirst_) * wide);
      plane->down.resize(wide);
    }
    averageFirst_ = averageFirst;
    averageEnd_ = averageEnd;
    for (int y = kept; y < averageEnd; ++y) {
      float* cb = rowOf(cb_.average, averageFirst_, y);
      float* cr = rowOf(cr_.average, averageFirst_, y);
      const std::uint8_t* top = pixelRow(2 * y);
      const std::uint8_t* bottom = pixelRow(std::min(2 * y + 1, pixels_.height - 1));
      // The conversion is linear: the chroma of the four pixels' mean.
      for (int x = 0; x < halfWidth_; ++x) {
        const std::size_t left = static_cast<std::size_t>(2 * x) * 3;
        const std::size_t right = static_cast<std::size_t>(std::min(2 * x + 1, pixels_.width - 1)) * 3;
        const float r = 0.25f * static_cast<float>(top[left] + top[right] + bottom[left] + bottom[right]);
        const float g =
            0.25f * static_cast<float>(top[left + 1] + top[right + 1] + bottom[left + 1] + bottom[right + 1]);
        const float b =
            0.25f * static_cast<float>(top[left + 2] + top[right + 2] + bottom[left + 2] + bottom[right + 2]);
        cb[x] = blueOf(r, g, b);
        cr[x] = redOf(r, g, b);
      }
      for (Plane* plane : {&cb_, &cr_}) {
        const float* in = rowOf(plane->average, averageFirst_, y);
        float* out = rowOf(plane->across, averageFirst_, y);
        const int last = halfWidth_ - 1;
        out[0] = 0.75f * in[0] + 0.125f * (in[0] + in[std::min(1, last)]);
        for (int x = 1; x < last; ++x) out[x] = 0.75f * in[x] + 0.125f * (in[x - 1] + in[x + 1]);
        if (last > 0) out[last] = 0.75f * in[last] + 0.125f * (in[last - 1] + in[last]);
      }
    }
    for (int y = fittedFirst_; y < fittedEnd; ++y) {
      for (Plane* plane : {&cb_, &cr_}) {
        const float* average = rowOf(plane->average, averageFirst_, y);
        const float* above = rowOf(plane->across, averageFirst_, y - 1);
        const float* here = rowOf(plane->across, averageFirst_, y);
        const float* below = rowOf(plane->across, averageFirst_, y + 1);
        float* out = rowOf(plane->fitted, fittedFirst_, y);
        for (int x = 0; x < halfWidth_; ++x) {
          const float blurred = 0.75f * here[x] + 0.125f * (above[x] + below[x]);
          out[x] = std::clamp(2.0f * average[x] - blurred, -127.5f, 127.5f);
        }
      }
    }
  }

  // The fitted samples of half-resolution row y (within the fitted rows;
  // beyond the image, its last row); columns beyond the image repeat its
  // last one.
  // Row y of the fitted samples into `cb` and `cr`, `count` columns (those
  // beyond the image repeat its last).
  void fittedRow(int y, float* cb, float* cr, std::size_t count) const {
    const auto wide = static_cast<std::size_t>(halfWidth_);
    for (auto [plane, out] : {std::pair{&cb_, cb}, std::pair{&cr_, cr}}) {
      const float* row = rowOf(plane->fitted, fittedFirst_, y);
      std::copy_n(row, std::min(count, wide), out);
      if (count > wide) std::fill(out + wide, out + count, row[wide - 1]);
    }
  }

  // The chroma a decoder shows along row y of the image, into `cb` and `cr`
  // (room for the image's width rounded up to even).
  void upsampledRow(int y, float* cb, float* cr) {
    const int j = y / 2;
    const int nj = std::clamp(y % 2 ? j + 1 : j - 1, 0, halfHeight_ - 1);
    for (auto [plane, out] : {std::pair{&cb_, cb}, std::pair{&cr_, cr}}) {
      const float* near = rowOf(plane->fitted, fittedFirst_, j);
      const float* far = rowOf(plane->fitted, fittedFirst_, nj);
      float* down = plane->down.data();
      for (int i = 0; i < halfWidth_; ++i) down[i] = 0.75f * near[i] + 0.25f * far[i];
      const int last = halfWidth_ - 1;
      out[0] = down[0];
      out[1] = 0.75f * down[0] + 0.25f * down[std::min(1, last)];
      for (int i = 1; i < last; ++i) {
        out[2 * i] = 0.75f * down[i] + 0.25f * down[i - 1];
        out[2 * i + 1] = 0.75f * down[i] + 0.25f * down[i + 1];
      }
      if (last > 0) {
        out[2 * last] = 0.75f * down[last] + 0.25f * down[last - 1];
        out[2 * last + 1] = down[last];
      }
    }
  }

 private:
  struct Plane {
    std::vector<float> average, across, fitted;
    std::vector<float> down;  // a row of the fitted chroma upsampled down, not yet across
  };

  const std::uint8_t* pixelRow(int y) const {
    return pixels_.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels_.width) * 3;
  }
  // Half-resolution row y (beyond the image, its last row) of rows held
  // from row `first` on.
  template <typename Rows>
  auto rowOf(Rows& rows, int first, int y) const -> decltype(rows.data()) {
    return rows.data() + static_cast<std::size_t>(std::clamp(y, 0, halfHeight_ - 1) - first) *
                             static_cast<std::size_t>(halfWidth_);
  }

  const JpegPixels& pixels_;
  int halfWidth_;
  int halfHeight_;
  int averageFirst_ = 0;  // averaged (and filtered across) rows held: [averageFirst_, averageEnd_)
  int averageEnd_ = 0;
  int fittedFirst_ = 0;
  Plane cb_, cr_;
};

// ---------------------------------------------------------------------------
// The forward DCT, in float: F = M f M^T with JPEG's scaling, so that a flat
// block of value v has DC 8 v.

struct DctMatrix {
  float m[8][8];   // m[u][x]
  float mt[8][8];  // transposed: mt[x][u]
  DctMatrix() {
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? std::sqrt(0.5) : 1.0;
      for (int x = 0; x < 8; ++x) {
        m[u][x] = static_cast<float>(0.5 * c * std::cos((2 * x + 1) * u * M_PI / 16));
        mt[x][u] = m[u][x];
      }
    }
  }
};

const DctMatrix& dctMatrix() {
  static const DctMatrix matrix;
  return matrix;
}


// `in`: 8 rows of 8 samples, `stride` floats apart, level-shifted to centre on 0.
// Each pass works on the eight frequencies of a row at once, as two vectors
// of four; every sum is taken in the same order as plain loops would.
void forwardDct(const float* in, std::size_t stride, float out[64]) {
  const auto& matrix = dctMatrix();
  Float4 low[8], high[8];  // the rows transformed: frequencies 0-3 and 4-7
  for (int y = 0; y < 8; ++y) {
    const float* line = in + static_cast<std::size_t>(y) * stride;
    Float4 l = {0, 0, 0, 0}, h = {0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) {
      const float sample = line[x];
      l += load4(matrix.mt[x]) * sample;
      h += load4(matrix.mt[x] + 4) * sample;
    }
    low[y] = l;
    high[y] = h;
  }
  for (int v = 0; v < 8; ++v) {
    Float4 l = {0, 0, 0, 0}, h = {0, 0, 0, 0};
    for (int y = 0; y < 8; ++y) {
      const float w = matrix.m[v][y];
      l += w * low[y];
      h += w * high[y];
    }
    store4(out + v * 8, l);
    store4(out + v * 8 + 4, h);
  }
}

// ---------------------------------------------------------------------------
// Quantisation.

struct Quantiser {
  std::array<float, 64> reciprocal{};
  float roundingBias = 0;

  Quantiser(const std::array<std::uint16_t, 64>& table, float bias) : roundingBias(bias) {
    for (std::size_t k = 0; k < 64; ++k) reciprocal[k] = 1.0f / static_cast<float>(table[k]);
  }

  // AC levels rounded with the bias (a dead zone) and capped at 1023, four
  // coefficients at a time; DC rounded plainly.
  void quantise(const float coefficients[64], JCOEF out[64]) const {
    const float offset = 0.5f - roundingBias;
    const Float4 largest = {1023.0f, 1023.0f, 1023.0f, 1023.0f};
    for (int k = 0; k < 64; k += 4) {
      const Float4 v = load4(coefficients + k) * load4(reciprocal.data() + k);
      const Int4 negative = v < 0.0f;
      const Float4 a = negative ? -v : v;
      Float4 level = a + offset;
      level = level < largest ? level : largest;
      Int4 q = __builtin_convertvector(level, Int4);
      q = (q ^ negative) - negative;
      for (int i = 0; i < 4; ++i) out[k + i] = static_cast<JCOEF>(q[i]);
    }
    out[0] = static_cast<JCOEF>(std::clamp(std::lround(coefficients[0] * reciprocal[0]), -2047L, 2047L));
  }
};

// ---------------------------------------------------------------------------
// DC levels settled in coding order: a block whose exact DC (in steps) lies
// within 0.5 + reuse of the level before it takes that level, so flat areas
// whose mean sits near a rounding boundary do not flicker between two.

struct ExactDc {
  std::vector<float> luma, cb, cr;
};

void settleDc(BlockArray& blocks, const std::vector<float>& exact, const Layout& layout, bool luma, float reuse) {
  const int perMcu = luma && layout.subsampled ? 2 : 1;
  int previous = 0;
  const auto settle = [&](int bx, int by) {
    JCOEF& level = blocks.row(by)[bx][0];
    const float value = exact[static_cast<std::size_t>(by) * static_cast<std::size_t>(blocks.blocksWide()) +
                              static_cast<std::size_t>(bx)];
    if (std::fabs(value - static_cast<float>(previous)) <= 0.5f + reuse) level = static_cast<JCOEF>(previous);
    previous = level;
  };
  for (int my = 0; my < layout.mcuRows; ++my) {
    for (int mx = 0; mx < layout.mcuColumns; ++mx) {
      for (int y = 0; y < perMcu; ++y) {
        for (int x = 0; x < perMcu; ++x) settle(mx * perMcu + x, my * perMcu + y);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The transform pass: rows of MCUs converted, sampled, transformed and
// quantised into the block arrays.

class Transformer {
 public:
  Transformer(const JpegPixels& pixels, const Layout& layout, const JpegSettings& settings,
              const std::array<std::uint16_t, 64>& chromaTable, ExactDc* dc = nullptr)
      : pixels_(pixels),
        dc_(dc),
        layout_(layout),
        settings_(settings),
        luma_(settings.lumaTable, settings.roundingBias),
        chroma_(chromaTable, settings.roundingBias),
        stride_(static_cast<std::size_t>(layout.paddedWidth())),
        y_(stride_ * static_cast<std::size_t>(layout.mcuSize())),
        cb_(y_.size()),
        cr_(y_.size()) {
    if (layout.subsampled && pixels.channels == 3 && settings.sharpChroma) {
      fitted_ = std::make_unique<FittedChroma>(pixels);
      shownCb_.resize(stride_);
      shownCr_.resize(stride_);
      light_.resize(stride_);
    }
  }

  void run(BlockArray& yBlocks, BlockArray& cbBlocks, BlockArray& crBlocks) {
    for (int mcuRow = 0; mcuRow < layout_.mcuRows; ++mcuRow) {
      convertStrip(mcuRow);
      transformStrip(mcuRow, yBlocks, cbBlocks, crBlocks);
    }
  }

 private:
  const std::uint8_t* pixelAt(int x, int y) const {
    const int cx = std::min(x, pixels_.width - 1);
    const int cy = std::min(y, pixels_.height - 1);
    return pixels_.data +
           (static_cast<std::size_t>(cy) * static_cast<std::size_t>(pixels_.width) + static_cast<std::size_t>(cx)) *
               static_cast<std::size_t>(pixels_.channels);
  }

  // One strip of mcuSize rows into y_, cb_, cr_ at full resolution, edges
  // replicated into the padding; with 4:2:0 the chroma is then averaged 2 x 2
  // into the top-left quarter of cb_ and cr_ (a stride of stride_ / 2).
  void convertStrip(int mcuRow) {
    const int rows = layout_.mcuSize();
    const int width = layout_.paddedWidth();
    const int top = mcuRow * rows;
    const bool grey = pixels_.channels == 1;
    if (fitted_) fitted_->fit(top / 2, rows / 2);
    const int real = pixels_.width;
    for (int r = 0; r < rows; ++r) {
      float* y = y_.data() + static_cast<std::size_t>(r) * stride_;
      float* cb = cb_.data() + static_cast<std::size_t>(r) * stride_;
      float* cr = cr_.data() + static_cast<std::size_t>(r) * stride_;
      if (top + r >= pixels_.height) {
        // Below the image: its last row again.
        const std::size_t last = static_cast<std::size_t>(pixels_.height - 1 - top) * stride_;
        std::copy_n(y_.data() + last, stride_, y);
        std::copy_n(cb_.data() + last, stride_, cb);
        std::copy_n(cr_.data() + last, stride_, cr);
        continue;
      }
      const std::uint8_t* line = pixelAt(0, top + r);
      if (fitted_) fitted_->upsampledRow(top + r, shownCb_.data(), shownCr_.data());
      for (int x = 0; x < real; ++x) {
        const std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(pixels_.channels);
        if (grey) {
          y[x] = static_cast<float>(p[0]) - 128.0f;
          cb[x] = 0;
          cr[x] = 0;
          continue;
        }
        const float R = p[0], G = p[1], B = p[2];
        y[x] = lumaOf(R, G, B) - 128.0f;
        cb[x] = blueOf(R, G, B);
        cr[x] = redOf(R, G, B);
      }
      if (fitted_) {
        pixelLight(line, real, light_.data());
        keepLight(y, cb, cr, light_.data(), shownCb_.data(), shownCr_.data(), real);
      }
      // Right of the image: its last column again.
      std::fill(y + real, y + width, y[real - 1]);
      std::fill(cb + real, cb + width, cb[real - 1]);
      std::fill(cr + real, cr + width, cr[real - 1]);
    }
    if (!layout_.subsampled || grey) {
      if (layout_.subsampled) {
        std::fill(cb_.begin(), cb_.end(), 0.0f);
        std::fill(cr_.begin(), cr_.end(), 0.0f);
      }
      return;
    }
    const std::size_t half = stride_ / 2;
    for (int r = 0; r < rows / 2; ++r) {
      const float* cb0 = cb_.data() + static_cast<std::size_t>(2 * r) * stride_;
      const float* cr0 = cr_.data() + static_cast<std::size_t>(2 * r) * stride_;
      float* cbOut = cb_.data() + static_cast<std::size_t>(r) * half;
      float* crOut = cr_.data() + static_cast<std::size_t>(r) * half;
      if (fitted_) {
        fitted_->fittedRow(top / 2 + r, cbOut, crOut, half);
        continue;
      }
      for (std::size_t x = 0; x < half; ++x) {
        const std::size_t i = 2 * x;
        cbOut[x] = 0.25f * (cb0[i] + cb0[i + 1] + cb0[i + stride_] + cb0[i + stride_ + 1]);
        crOut[x] = 0.25f * (cr0[i] + cr0[i + 1] + cr0[i + stride_] + cr0[i + stride_ + 1]);
      }
    }
  }

  void transformStrip(int mcuRow, BlockArray& yBlocks, BlockArray& cbBlocks, BlockArray& crBlocks) {
    float coefficients[64];
    const int lumaRows = layout_.subsampled ? 2 : 1;
    const std::size_t wide = static_cast<std::size_t>(layout_.lumaBlocksWide);
    for (int by = 0; by < lumaRows; ++by) {
      JBLOCKROW out = yBlocks.row(mcuRow * lumaRows + by);
      for (std::size_t bx = 0; bx < wide; ++bx) {
        forwardDct(y_.data() + static_cast<std::size_t>(by) * 8 * stride_ + bx * 8, stride_, coefficients);
        luma_.quantise(coefficients, out[bx]);
        if (dc_) dc_->luma[static_cast<std::size_t>(mcuRow * lumaRows + by) * wide + bx] = coefficients[0] * luma_.reciprocal[0];
      }
    }
    const std::size_t chromaStride = layout_.subsampled ? stride_ / 2 : stride_;
    JBLOCKROW cbOut = cbBlocks.row(mcuRow);
    JBLOCKROW crOut = crBlocks.row(mcuRow);
    for (std::size_t bx = 0; bx < static_cast<std::size_t>(layout_.chromaBlocksWide); ++bx) {
      const std::size_t at = static_cast<std::size_t>(mcuRow) * static_cast<std::size_t>(layout_.chromaBlocksWide) + bx;
      forwardDct(cb_.data() + bx * 8, chromaStride, coefficients);
      chroma_.quantise(coefficients, cbOut[bx]);
      if (dc_) dc_->cb[at] = coefficients[0] * chroma_.reciprocal[0];
      forwardDct(cr_.data() + bx * 8, chromaStride, coefficients);
      chroma_.quantise(coefficients, crOut[bx]);
      if (dc_) dc_->cr[at] = coefficients[0] * chroma_.reciprocal[0];
    }
  }

  const JpegPixels& pixels_;
  ExactDc* dc_;
  const Layout& layout_;
  const JpegSettings& settings_;
  Quantiser luma_;
  Quantiser chroma_;
  std::size_t stride_;
  std::vector<float> y_, cb_, cr_;
  std::unique_ptr<FittedChroma> fitted_;  // with sharp 4:2:0 chroma
  std::vector<float> shownCb_, shownCr_;  // its chroma as decoders show a row
  std::vector<float> light_;              // the light of each pixel of a row
};

// ---------------------------------------------------------------------------
// The chroma decision: the mean squared chroma detail that 2 x 2 averaging
// removes, over the whole image, in 8-bit units.

double chromaDetail(const JpegPixels& pixels) {
  if (pixels.channels != 3 || pixels.width < 2 || pixels.height < 2) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 3;
  double total = 0;
  std::size_t groups = 0;
  for (int y = 0; y + 1 < pixels.height; y += 2) {
    const std::uint8_t* a = pixels.data + static_cast<std::size_t>(y) * rowBytes;
    const std::uint8_t* b = a + rowBytes;
    double rowTotal = 0;
    for (int x = 0; x + 1 < pixels.width; x += 2) {
      float cb[4], cr[4];
      const std::uint8_t* p[4] = {a + 3 * x, a + 3 * x + 3, b + 3 * x, b + 3 * x + 3};
      for (int i = 0; i < 4; ++i) {
        cb[i] = blueOf(p[i][0], p[i][1], p[i][2]);
        cr[i] = redOf(p[i][0], p[i][1], p[i][2]);
      }
      const float mb = 0.25f * (cb[0] + cb[1] + cb[2] + cb[3]);
      const float mr = 0.25f * (cr[0] + cr[1] + cr[2] + cr[3]);
      float e = 0;
      for (int i = 0; i < 4; ++i) e += (cb[i] - mb) * (cb[i] - mb) + (cr[i] - mr) * (cr[i] - mr);
      rowTotal += e;
    }
    total += rowTotal;
    groups += static_cast<std::size_t>(pixels.width / 2);
  }
  return groups ? total / (4.0 * static_cast<double>(groups)) : 0;
}

// ---------------------------------------------------------------------------
// Progressive scan scripts. Each file is written from the same coefficients;
// the smallest is kept.

using Script = std::vector<jpeg_scan_info>;

jpeg_scan_info scan(int components, int first, int second, int third, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = components;
  s.component_index[0] = first;
  s.component_index[1] = second;
  s.component_index[2] = third;
  s.component_index[3] = 0;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

jpeg_scan_info dc(int ah, int al) { return scan(3, 0, 1, 2, 0, 0, ah, al); }
jpeg_scan_info ac(int component, int ss, int se, int ah, int al) { return scan(1, component, 0, 0, ss, se, ah, al); }

std::vector<Script> scanScripts(bool search) {
  // libjpeg's standard progression: successive approximation on DC and AC.
  Script standard = {dc(0, 1),           ac(0, 1, 5, 0, 2), ac(2, 1, 63, 0, 1), ac(1, 1, 63, 0, 1), ac(0, 6, 63, 0, 2),
                     ac(0, 1, 63, 2, 1), dc(1, 0),          ac(2, 1, 63, 1, 0), ac(1, 1, 63, 1, 0), ac(0, 1, 63, 1, 0)};
  if (!search) return {standard};
  // Spectral selection only, luma split after its low band: fewer, longer
  // scans, whose Huffman tables fit each band.
  Script bands = {dc(0, 0), ac(0, 1, 2, 0, 0), ac(0, 3, 63, 0, 0), ac(1, 1, 63, 0, 0), ac(2, 1, 63, 0, 0)};
  // Luma's lowest band on its own, then the rest with one refinement bit.
  Script refined = {dc(0, 0),           ac(0, 1, 8, 0, 0),  ac(1, 1, 63, 0, 0),
                    ac(2, 1, 63, 0, 0), ac(0, 9, 63, 0, 1), ac(0, 9, 63, 1, 0)};
  return {standard, bands, refined};
}

// ---------------------------------------------------------------------------
// libjpeg: one compression from the block arrays.

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void failJpeg(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

class Compression {
 public:
  Compression(const Layout& layout, BlockArray* arrays[3], const std::array<std::uint16_t, 64>& lumaTable,
              const std::array<std::uint16_t, 64>& chromaTable)
      : layout_(layout), lumaTable_(lumaTable), chromaTable_(chromaTable) {
    for (int c = 0; c < 3; ++c) arrays_[c] = arrays[c];
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = failJpeg;
    errors_.pub.emit_message = ignoreMessage;
  }
  ~Compression() {
    if (created_) jpeg_destroy_compress(&cinfo_);
    MallocDeleter{}(buffer_);  // libjpeg's memory destination leaves its buffer to us
  }
  Compression(const Compression&) = delete;
  Compression& operator=(const Compression&) = delete;

  // libjpeg reports errors with longjmp: nothing with a destructor lives in
  // this frame or the ones libjpeg calls back into.
  bool write(const Script& script, std::string_view profile) {
    if (setjmp(errors_.jump)) {
      return false;
    }
    jpeg_create_compress(&cinfo_);
    created_ = true;
    cinfo_.client_data = this;
    libraryAccess_ = cinfo_.mem->access_virt_barray;
    cinfo_.mem->access_virt_barray = access;
    jpeg_mem_dest(&cinfo_, &buffer_, &size_);
    cinfo_.image_width = static_cast<JDIMENSION>(layout_.width);
    cinfo_.image_height = static_cast<JDIMENSION>(layout_.height);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_colorspace(&cinfo_, JCS_YCbCr);
    const int sampling = layout_.subsampled ? 2 : 1;
    cinfo_.comp_info[0].h_samp_factor = sampling;
    cinfo_.comp_info[0].v_samp_factor = sampling;
    for (int c = 1; c < 3; ++c) {
      cinfo_.comp_info[c].h_samp_factor = 1;
      cinfo_.comp_info[c].v_samp_factor = 1;
    }
    unsigned int luma[64], chroma[64];
    for (int k = 0; k < 64; ++k) {
      luma[k] = lumaTable_[static_cast<std::size_t>(k)];
      chroma[k] = chromaTable_[static_cast<std::size_t>(k)];
    }
    jpeg_add_quant_table(&cinfo_, 0, luma, 100, TRUE);
    jpeg_add_quant_table(&cinfo_, 1, chroma, 100, TRUE);
    cinfo_.comp_info[0].quant_tbl_no = 0;
    cinfo_.comp_info[1].quant_tbl_no = 1;
    cinfo_.comp_info[2].quant_tbl_no = 1;
    cinfo_.optimize_coding = TRUE;
    cinfo_.scan_info = script.data();
    cinfo_.num_scans = static_cast<int>(script.size());
    cinfo_.write_JFIF_header = TRUE;
    cinfo_.JFIF_major_version = 1;
    cinfo_.JFIF_minor_version = 1;
    cinfo_.density_unit = 0;
    cinfo_.X_density = 1;
    cinfo_.Y_density = 1;
    jvirt_barray_ptr handles[3];
    for (int c = 0; c < 3; ++c) handles[c] = reinterpret_cast<jvirt_barray_ptr>(arrays_[c]);
    jpeg_write_coefficients(&cinfo_, handles);
    if (!profile.empty()) {
      jpeg_write_icc_profile(&cinfo_, reinterpret_cast<const JOCTET*>(profile.data()),
                             static_cast<unsigned int>(profile.size()));
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  bool outOfMemory() const { return errors_.pub.msg_code == JERR_OUT_OF_MEMORY; }
  Bytes bytes() const { return Bytes(buffer_, buffer_ + size_); }
  std::size_t size() const { return size_; }

 private:
  // Our arrays are ours to index; any the library asked for itself go to it.
  static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow, JDIMENSION rowCount,
                            boolean writable) {
    auto* self = static_cast<Compression*>(cinfo->client_data);
    for (BlockArray* array : self->arrays_) {
      if (reinterpret_cast<jvirt_barray_ptr>(array) == handle) {
        if (startRow + rowCount > static_cast<JDIMENSION>(array->blocksHigh())) {
          cinfo->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
          cinfo->err->error_exit(cinfo);
        }
        return array->rows() + startRow;
      }
    }
    return self->libraryAccess_(cinfo, handle, startRow, rowCount, writable);
  }

  const Layout& layout_;
  const std::array<std::uint16_t, 64>& lumaTable_;
  const std::array<std::uint16_t, 64>& chromaTable_;
  BlockArray* arrays_[3] = {};
  jpeg_compress_struct cinfo_{};
  ErrorManager errors_{};
  bool created_ = false;
  unsigned char* buffer_ = nullptr;
  unsigned long size_ = 0;
  JBLOCKARRAY (*libraryAccess_)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

// One file from the block arrays with `script`.
Bytes writeCoefficients(const Layout& layout, BlockArray* arrays[3], const std::array<std::uint16_t, 64>& lumaTable,
                        const std::array<std::uint16_t, 64>& chromaTable, const Script& script,
                        std::string_view iccProfile) {
  Compression compression(layout, arrays, lumaTable, chromaTable);
  if (!compression.write(script, iccProfile)) {
    if (compression.outOfMemory()) throw std::bad_alloc();
    throw ImagingError("libjpeg could not write the coefficients");
  }
  return compression.bytes();
}

// Every `every`-th MCU row of `blocks` (`rowsPerMcu` rows of blocks each),
// laid out as the blocks of `sample`.
BlockArray sampledRows(BlockArray& blocks, const Layout& layout, const Layout& sample, int every, int rowsPerMcu) {
  BlockArray rows(blocks.blocksWide(), sample.mcuRows * rowsPerMcu);
  const std::size_t rowBytes = static_cast<std::size_t>(blocks.blocksWide()) * sizeof(JBLOCK);
  for (int mcu = 0; mcu < sample.mcuRows; ++mcu) {
    const int from = std::min(mcu * every + every / 2, layout.mcuRows - 1);
    for (int r = 0; r < rowsPerMcu; ++r) {
      std::memcpy(rows.row(mcu * rowsPerMcu + r), blocks.row(from * rowsPerMcu + r), rowBytes);
    }
  }
  return rows;
}

}  // namespace

Bytes writeJpeg(const JpegPixels& pixels, std::string_view iccProfile, const JpegSettings& settings) {
  if (!pixels.data || pixels.width < 1 || pixels.height < 1 || (pixels.channels != 1 && pixels.channels != 3)) {
    throw ImagingError("no pixels to write as JPEG");
  }
  if (pixels.width > JPEG_MAX_DIMENSION || pixels.height > JPEG_MAX_DIMENSION) {
    throw ImagingError("image too large for a JPEG file");
  }
  if (iccProfile.size() > 255u * 65519u) {
    throw ImagingError("ICC profile too large for a JPEG file");
  }
  for (std::size_t k = 0; k < 64; ++k) {
    if (settings.lumaTable[k] < 1 || settings.lumaTable[k] > 255 || settings.chromaTable[k] < 1 ||
        settings.chromaTable[k] > 255) {
      throw ImagingError("JPEG quantisation table out of range");
    }
  }

  std::array<std::uint16_t, 64> chromaTable = settings.chromaTable;
  bool subsampled = settings.chroma != JpegChroma::full;
  if (pixels.channels == 1) {
    subsampled = true;  // the chroma is empty: the fewest blocks
  } else if (settings.chroma == JpegChroma::measured) {
    const double step = settings.chromaTable[9];
    subsampled = chromaDetail(pixels) / (step * step) <= settings.chromaDetailLimit;
    if (!subsampled) {
      // The DC step stays: a coarser one bands smooth colour (skies).
      for (std::size_t k = 1; k < 64; ++k) {
        chromaTable[k] =
            static_cast<std::uint16_t>(std::clamp(std::lround(chromaTable[k] * settings.fullChromaTableScale), 1L, 255L));
      }
    }
  }

  const Layout layout(pixels.width, pixels.height, subsampled);
  BlockArray yBlocks(layout.lumaBlocksWide, layout.lumaBlocksHigh);
  BlockArray cbBlocks(layout.chromaBlocksWide, layout.chromaBlocksHigh);
  BlockArray crBlocks(layout.chromaBlocksWide, layout.chromaBlocksHigh);
  ExactDc dc;
  if (settings.dcReuse > 0) {
    dc.luma.resize(static_cast<std::size_t>(layout.lumaBlocksWide) * static_cast<std::size_t>(layout.lumaBlocksHigh));
    dc.cb.resize(static_cast<std::size_t>(layout.chromaBlocksWide) * static_cast<std::size_t>(layout.chromaBlocksHigh));
    dc.cr.resize(dc.cb.size());
  }
  Transformer(pixels, layout, settings, chromaTable, settings.dcReuse > 0 ? &dc : nullptr)
      .run(yBlocks, cbBlocks, crBlocks);
  if (settings.dcReuse > 0) {
    settleDc(yBlocks, dc.luma, layout, true, settings.dcReuse);
    settleDc(cbBlocks, dc.cb, layout, false, settings.dcReuse);
    settleDc(crBlocks, dc.cr, layout, false, settings.dcReuse);
  }

  BlockArray* arrays[3] = {&yBlocks, &cbBlocks, &crBlocks};
  const std::vector<Script> scripts = scanScripts(settings.searchScans);
  const int wantedRows =
      settings.scanSampleMcus > 0 ? std::max(8, (settings.scanSampleMcus + layout.mcuColumns - 1) / layout.mcuColumns) : 0;
  const int sampleEvery = wantedRows > 0 ? layout.mcuRows / wantedRows : 0;
  if (scripts.size() > 1 && sampleEvery >= 2) {
    // A large image: the scripts are tried on a sample of its MCU rows, and
    // the whole image is written once, with the script that made the sample
    // smallest.
    const Layout sampleLayout(layout.width, (layout.mcuRows / sampleEvery) * layout.mcuSize(), layout.subsampled);
    BlockArray ySample = sampledRows(yBlocks, layout, sampleLayout, sampleEvery, layout.subsampled ? 2 : 1);
    BlockArray cbSample = sampledRows(cbBlocks, layout, sampleLayout, sampleEvery, 1);
    BlockArray crSample = sampledRows(crBlocks, layout, sampleLayout, sampleEvery, 1);
    BlockArray* samples[3] = {&ySample, &cbSample, &crSample};
    std::size_t bestScript = 0;
    std::size_t bestSize = 0;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const std::size_t size = writeCoefficients(sampleLayout, samples, settings.lumaTable, chromaTable, scripts[i], {}).size();
      if (i == 0 || size < bestSize) {
        bestScript = i;
        bestSize = size;
      }
    }
    return writeCoefficients(layout, arrays, settings.lumaTable, chromaTable, scripts[bestScript], iccProfile);
  }
  Bytes best;
  for (const Script& script : scripts) {
    Bytes bytes = writeCoefficients(layout, arrays, settings.lumaTable, chromaTable, script, iccProfile);
    if (best.empty() || bytes.size() < best.size()) best = std::move(bytes);
  }
  return best;
}

}  // namespace tessaline::platform
