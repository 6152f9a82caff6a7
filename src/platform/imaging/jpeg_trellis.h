#pragma once

// Rate-distortion optimised quantisation of 8x8 DCT blocks for a baseline
// or progressive JPEG whose Huffman tables are optimised for the image.
//
// Use: quantise the image once by rounding (roundQuantise), count its
// symbols (countSymbols, one SymbolCounts per table), turn the counts into
// costs (makeEntropyCosts), then quantise every block with trellisQuantise
// and hand the levels to the entropy coder. Counting the trellis output and
// quantising again moves the costs closer to the final code.
//
// Blocks are in natural (row-major) order throughout; the search itself runs
// in zig-zag order. Nothing here allocates; every function is safe to call
// from several threads at once on different blocks.

#include <array>
#include <cstdint>

namespace tessaline::platform {

// How often each Huffman symbol occurred in the blocks of one table (luma, or
// both chroma components).
struct SymbolCounts {
  // By AC run/size symbol: the zero run before the coefficient in the high
  // four bits, the size category of its level in the low four; 0x00 is the
  // end of block, 0xF0 sixteen zeros.
  std::array<std::uint64_t, 256> ac{};
  // By size category of the DC difference, 0-11.
  std::array<std::uint64_t, 16> dc{};

  SymbolCounts& operator+=(const SymbolCounts& other);
};

// Bit costs from the code an optimal length-limited Huffman coder would
// build for the counted symbols. Index 0 is luma, 1 chroma.
struct EntropyCosts {
  // Huffman code length of each symbol, 1-16; 0 for symbols JPEG does not
  // have (AC size 0 other than 0x00 and 0xF0, sizes above 10; DC above 11).
  // Symbols that never occurred get the long codes of a rare symbol, so that
  // the search can still choose them.
  std::array<std::array<std::uint8_t, 256>, 2> acLength{};
  std::array<std::array<std::uint8_t, 16>, 2> dcLength{};
  // Bits a symbol costs in the stream: its code length plus the magnitude
  // bits that follow it (its size category).
  std::array<std::array<float, 256>, 2> acBits{};
  std::array<std::array<float, 16>, 2> dcBits{};
};

// The costs for the counts of the two tables.
EntropyCosts makeEntropyCosts(const SymbolCounts& luma, const SymbolCounts& chroma);

// Code lengths (at most 16 bits) of an optimal prefix code for `count`
// symbols (at most 256) of these weights, leaving the all-ones code free as
// JPEG requires. Symbols of weight 0 get length 0 (no code).
void huffmanCodeLengths(const std::uint64_t* weights, int count, std::uint8_t* lengths);

// Adds the symbols of one quantised block (natural order) to `counts`; the
// DC is coded as its difference from `previousDc`, the previous block's DC
// of the same component.
void countSymbols(const std::int16_t block[64], int previousDc, SymbolCounts& counts);

// Plain rounding of every coefficient to the nearest level, halves away from
// zero. Levels are clamped to what baseline JPEG holds (AC +-1023, DC +-2047).
void roundQuantise(const float coefficients[64], const std::uint16_t quant[64], std::int16_t out[64]);

// Quantises one block, choosing the AC levels that minimise
//   sum over k of weight[k] * (coefficient[k] - level[k] * quant[k])^2  +  lambda * bits
// where bits are the block's AC symbols and magnitude bits under `costs`
// (table `chroma` ? 1 : 0), and weight[k] is errorWeights[k], or 1 without
// them. The DC is rounded.
//
// coefficients: the DCT of the block in natural order, orthonormally scaled,
//   so that coefficient / quant[k] is the unquantised level.
// lambda: relative weight of bits against squared error; the search
//   multiplies it by the mean of quant[k]^2 over the block's table, so that
//   one value means the same trade at every quality (see the .cpp).
// zeroBias: 0 or more; a coefficient whose |coefficient / quant| is below
//   0.5 + zeroBias becomes zero whatever it costs. The caller raises it where
//   local masking hides the loss (busy texture) and keeps it near 0 in flat
//   areas.
// errorWeights: optional, natural order, positive (see stepErrorWeights).
// With lambda 0 and zeroBias 0 the result is roundQuantise's.
void trellisQuantise(const float coefficients[64], const std::uint16_t quant[64], float lambda, float zeroBias,
                     const EntropyCosts& costs, bool chroma, std::int16_t out[64],
                     const float* errorWeights = nullptr);

// Error weights between plain squared error (strength 0: all 1) and error
// counted in steps of each coefficient's own quantiser (strength 1: the mean
// of quant^2 over quant[k]^2), which leaves the table alone to say where
// error matters: weight[k] = (mean(quant^2) / quant[k]^2)^strength.
void stepErrorWeights(const std::uint16_t quant[64], float strength, float weights[64]);

// Zig-zag order: zigZagOrder[i] is the natural index of the i-th coefficient.
inline constexpr std::array<std::uint8_t, 64> zigZagOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace tessaline::platform
