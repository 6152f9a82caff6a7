// Rate against error for the trellis quantiser on one image's luma, away
// from any encoder: the luma (JPEG's Y of the 8-bit RGB) goes through an
// orthonormal float DCT and the example luma table of the JPEG standard at
// a quality, then through plain rounding and through the trellis at several
// lambdas. Bits are those of optimal Huffman codes for the resulting symbols
// (AC and DC, with magnitude bits); error is the squared error of the
// levels, which the orthonormal DCT makes the pixels' squared error.
//
// Rounding also runs over a ladder of qualities around the given one, so
// that each trellis result can be set against the bits rounding needs for
// the same error (log bits interpolated against error).
//
//   tessaline_trellis_probe IN QUALITY [LAMBDA ...] [bias=Z] [passes=N] [weights=S]
//
// weights: strength of the step error weights (stepErrorWeights), 0 unless
// given; the PSNR stays plain squared error.
// passes: trellis rounds, each with the costs of the previous round's
// symbols (the first with those of rounding); 2 unless given.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include "probe_input.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/jpeg_trellis.h"
#include "platform/imaging/vips_image.h"

namespace {

namespace platform = tessaline::platform;
using Block = std::array<float, 64>;
using Levels = std::array<std::int16_t, 64>;
using Quant = std::array<std::uint16_t, 64>;

constexpr Quant exampleLumaTable = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The usual quality scaling of the example table (50 is the table itself).
Quant tableAt(int quality) {
  quality = std::clamp(quality, 1, 100);
  const int percent = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  Quant table;
  for (int k = 0; k < 64; ++k) table[k] = static_cast<std::uint16_t>(std::clamp((exampleLumaTable[k] * percent + 50) / 100, 1, 255));
  return table;
}

// The blocks of the luma plane, level-shifted and transformed, edges
// replicated to whole blocks.
std::vector<Block> lumaBlocks(const platform::Image& image) {
  vips::VImage pixels = platform::vipsImage(image);
  if (pixels.bands() >= 3) pixels = pixels.extract_band(0, vips::VImage::option()->set("n", 3));
  pixels = pixels.cast(VIPS_FORMAT_UCHAR);
  const int width = pixels.width();
  const int height = pixels.height();
  const int bands = pixels.bands();
  std::size_t size = 0;
  std::unique_ptr<std::uint8_t, decltype(&g_free)> memory(static_cast<std::uint8_t*>(pixels.write_to_memory(&size)), &g_free);
  std::vector<float> luma(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    const std::uint8_t* p = memory.get() + i * bands;
    luma[i] = bands >= 3 ? 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] : p[0];
  }

  float basis[8][8];  // basis[u][x]
  for (int u = 0; u < 8; ++u) {
    for (int x = 0; x < 8; ++x) {
      basis[u][x] = static_cast<float>((u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16));
    }
  }
  std::vector<Block> blocks;
  for (int by = 0; by < height; by += 8) {
    for (int bx = 0; bx < width; bx += 8) {
      float samples[8][8];
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          samples[y][x] = luma[static_cast<std::size_t>(std::min(by + y, height - 1)) * width + std::min(bx + x, width - 1)] - 128;
        }
      }
      float rows[8][8];  // rows[y][u]
      for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
          float sum = 0;
          for (int x = 0; x < 8; ++x) sum += basis[u][x] * samples[y][x];
          rows[y][u] = sum;
        }
      }
      Block block;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          float sum = 0;
          for (int y = 0; y < 8; ++y) sum += basis[v][y] * rows[y][u];
          block[v * 8 + u] = sum;
        }
      }
      blocks.push_back(block);
    }
  }
  return blocks;
}

struct Result {
  double bits = 0;
  double squaredError = 0;
};

// Bits under the optimal Huffman codes of these levels' own symbols, and
// their squared error.
Result measure(const std::vector<Block>& blocks, const std::vector<Levels>& levels, const Quant& quant,
               platform::SymbolCounts& counts) {
  counts = {};
  Result result;
  int previousDc = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    platform::countSymbols(levels[b].data(), previousDc, counts);
    previousDc = levels[b][0];
    for (int k = 0; k < 64; ++k) {
      const double error = blocks[b][k] - static_cast<double>(levels[b][k]) * quant[k];
      result.squaredError += error * error;
    }
  }
  std::array<std::uint8_t, 256> ac{};
  std::array<std::uint8_t, 16> dc{};
  platform::huffmanCodeLengths(counts.ac.data(), 256, ac.data());
  platform::huffmanCodeLengths(counts.dc.data(), 16, dc.data());
  for (int s = 0; s < 256; ++s) result.bits += static_cast<double>(counts.ac[s]) * (ac[s] + (s & 15));
  for (int s = 0; s < 16; ++s) result.bits += static_cast<double>(counts.dc[s]) * (dc[s] + s);
  return result;
}

Result roundAll(const std::vector<Block>& blocks, const Quant& quant, platform::SymbolCounts& counts) {
  std::vector<Levels> levels(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) platform::roundQuantise(blocks[b].data(), quant.data(), levels[b].data());
  return measure(blocks, levels, quant, counts);
}

// CPU time of this thread: the machine may be busy with other work.
double threadMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double psnr(const Result& result, std::size_t blocks) {
  return 10 * std::log10(255.0 * 255.0 / (result.squaredError / (64.0 * static_cast<double>(blocks))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN QUALITY [LAMBDA ...] [bias=Z] [passes=N] [weights=S]\n", argv[0]);
    return 2;
  }
  try {
    std::unique_ptr<platform::ImageSource> source = tessaline::bench::openProbeInput(argv[0], argv[1]);
    if (!source) {
      return 1;
    }
    const int quality = std::atoi(argv[2]);
    std::vector<float> lambdas;
    float bias = 0;
    int passes = 2;
    float strength = 0;
    for (int i = 3; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument.rfind("bias=", 0) == 0) bias = std::stof(argument.substr(5));
      else if (argument.rfind("passes=", 0) == 0) passes = std::stoi(argument.substr(7));
      else if (argument.rfind("weights=", 0) == 0) strength = std::stof(argument.substr(8));
      else lambdas.push_back(std::stof(argument));
    }
    if (lambdas.empty()) lambdas = {0.02f, 0.05f, 0.1f, 0.2f, 0.4f};

    const std::vector<Block> blocks = lumaBlocks(source->decodeUpright());
    const Quant quant = tableAt(quality);
    float weights[64];
    platform::stepErrorWeights(quant.data(), strength, weights);
    std::printf("%zu luma blocks, quality %d, zero bias %.2f, %d trellis passes, weight strength %.2f\n", blocks.size(),
                quality, bias, passes, strength);

    // Rounding over a ladder of qualities: error against bits.
    std::vector<Result> ladder;
    for (int q = std::max(1, quality - 40); q <= std::min(100, quality + 25); ++q) {
      platform::SymbolCounts counts;
      ladder.push_back(roundAll(blocks, tableAt(q), counts));
    }
    std::sort(ladder.begin(), ladder.end(), [](const Result& a, const Result& b) { return a.squaredError < b.squaredError; });
    auto roundingBitsAt = [&](double squaredError) {
      for (std::size_t i = 1; i < ladder.size(); ++i) {
        if (ladder[i].squaredError >= squaredError) {
          const Result& a = ladder[i - 1];
          const Result& b = ladder[i];
          const double t = (squaredError - a.squaredError) / (b.squaredError - a.squaredError);
          return std::exp(std::log(a.bits) + t * (std::log(b.bits) - std::log(a.bits)));
        }
      }
      return std::nan("");
    };

    platform::SymbolCounts roundedCounts;
    const Result rounded = roundAll(blocks, quant, roundedCounts);
    std::printf("%-10s %10s %8s %10s %14s %8s\n", "", "bytes", "PSNR", "cpu ms", "rounding bytes", "ratio");
    std::printf("%-10s %10.0f %8.3f %10s %14s %8s\n", "rounding", rounded.bits / 8, psnr(rounded, blocks.size()), "-", "-", "-");
    for (const float lambda : lambdas) {
      platform::SymbolCounts counts = roundedCounts;
      std::vector<Levels> levels(blocks.size());
      Result result;
      double milliseconds = 0;
      for (int pass = 0; pass < passes; ++pass) {
        const platform::EntropyCosts costs = platform::makeEntropyCosts(counts, counts);
        const double start = threadMilliseconds();
        for (std::size_t b = 0; b < blocks.size(); ++b) {
          platform::trellisQuantise(blocks[b].data(), quant.data(), lambda, bias, costs, false, levels[b].data(), weights);
        }
        milliseconds = threadMilliseconds() - start;
        result = measure(blocks, levels, quant, counts);
      }
      const double equal = roundingBitsAt(result.squaredError);
      char name[32];
      std::snprintf(name, sizeof name, "l=%.3g", lambda);
      std::printf("%-10s %10.0f %8.3f %10.1f %14.0f %8.3f\n", name, result.bits / 8, psnr(result, blocks.size()),
                  milliseconds, equal / 8, result.bits / equal);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
