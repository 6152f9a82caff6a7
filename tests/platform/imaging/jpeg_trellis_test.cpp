// The trellis quantiser chooses, per 8x8 block, the levels with the least
// squared error plus lambda times bits under a Huffman cost model. The tests
// score its choices with a cost model of their own and check it against
// rounding and against an exhaustive search on blocks small enough for one.
#include "platform/imaging/jpeg_trellis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace tessaline {
namespace {

using platform::EntropyCosts;
using platform::SymbolCounts;
using platform::zigZagOrder;
using Block = std::array<float, 64>;
using Levels = std::array<std::int16_t, 64>;
using Quant = std::array<std::uint16_t, 64>;

// The example tables of the JPEG standard (luma, chroma), at quality 50.
constexpr Quant lumaTable = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Both tables are listed row by row, not in zig-zag order. Coefficients, steps and levels all
// share this index k, and only zigZagOrder turns a scan position into one.
constexpr Quant chromaTable = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                               24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A table scaled as quality settings scale it: percent 100 is the table.
Quant scaled(const Quant& table, int percent) {
  // Adding 50 rounds to the nearest step, and the clamp keeps a step between 1 and 255. At 250
  // percent the step 121 would become 303 and is held at 255; at 1 percent the step 10 gives 60 /
  // 100 = 0 and is raised to 1, so no step is ever zero.
  Quant out;
  for (int k = 0; k < 64; ++k) out[k] = static_cast<std::uint16_t>(std::clamp((table[k] * percent + 50) / 100, 1, 255));
  return out;
}

// The JPEG size category: the number of bits in the magnitude, whatever the sign. 0 gives 0, 1
// gives 1, -3 gives 2 and 1023 gives 10.
int sizeOf(int level) {
  return std::bit_width(static_cast<unsigned>(std::abs(level)));
}

// Squared error of the AC levels (weighted, when there are weights), and
// mean(q^2) * bits, the bits counted by walking the zig-zag order as a JPEG
// coder would.
struct AcTerms {
  double distortion = 0;
  // Already multiplied by the mean squared step but not by lambda, so one walk over the levels can
  // be scored for several lambdas.
  double rate = 0;
};

// Expects acBits to hold the code length plus the size bits of each symbol, so nothing is added
// for the bits of the level itself. The DC takes no part: the scan starts at position 1.
AcTerms acTerms(const Block& c, const Quant& q, const Levels& levels, const EntropyCosts& costs, bool chroma,
                const float* weights) {
  const auto& bits = costs.acBits[chroma ? 1 : 0];
  // The mean runs over all 64 steps, the DC step included. It puts bits on the scale of squared
  // error: with every step at 4, one bit weighs lambda * 16.
  double meanSquare = 0;
  for (int k = 0; k < 64; ++k) meanSquare += double(q[k]) * q[k] / 64;
  AcTerms terms;
  int run = 0;
  for (int i = 1; i < 64; ++i) {
    const int k = zigZagOrder[i];
    const double error = c[k] - double(levels[k]) * q[k];
    terms.distortion += error * error * (weights ? weights[k] : 1.0);
    if (levels[k] == 0) {
      ++run;
      continue;
    }
    // A symbol has four bits for its run, so each sixteen zeros before a level cost a 0xF0 of
    // their own. A run of 20 before a level of 1 is 0xF0 and then 0x41. This has to come before
    // the next line, which needs a run below 16.
    for (; run >= 16; run -= 16) terms.rate += bits[0xF0];
    terms.rate += bits[(run << 4) | sizeOf(levels[k])];
    run = 0;
  }
  // Trailing zeros cost a single end-of-block symbol however many they are, and no 0xF0. A block
  // whose last position is nonzero ends with run at 0 and pays for no such symbol.
  if (run > 0) terms.rate += bits[0x00];
  terms.rate *= meanSquare;
  return terms;
}

// What the trellis minimises.
double acCost(const Block& c, const Quant& q, const Levels& levels, float lambda, const EntropyCosts& costs, bool chroma,
              const float* weights = nullptr) {
  const AcTerms terms = acTerms(c, q, levels, costs, chroma, weights);
  return terms.distortion + lambda * terms.rate;
}

// A block like a DCT of photo content: energy falling with frequency,
// `scale` the typical size of the lowest AC coefficients.
Block photoBlock(std::mt19937& random, float scale) {
  std::normal_distribution<float> normal(0, 1);
  Block block;
  for (int k = 0; k < 64; ++k) {
    const int u = k % 8;
    const int v = k / 8;
    // The second division is by a whole number, so it steps up every four diagonals. With scale
    // 600 the deviation is 600 / 2 / 1 = 300 for the first AC coefficient and 600 / 15 / 4 = 10
    // for the last.
    block[k] = normal(random) * scale / float(1 + u + v) / float(1 + (u + v) / 4);
  }
  // The DC replaces what the loop drew for it and does not depend on scale. It varies from block
  // to block, which gives countSymbols differences of many sizes.
  block[0] = 300 + normal(random) * 200;
  return block;
}

// The scales take turns, so any five blocks in a row run from nearly flat to very busy, and the
// fixed seed gives a test the same blocks on each run.
std::vector<Block> photoBlocks(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Block> blocks;
  const float scales[] = {5, 20, 60, 200, 600};
  for (int b = 0; b < count; ++b) blocks.push_back(photoBlock(random, scales[b % 5]));
  return blocks;
}

// Builds the cost model from the symbols that plain rounding would write, so no trellis result is
// needed first. The same blocks are counted once with each table; callers that test one table pass
// it twice, and either value of chroma then finds costs made for it.
EntropyCosts costsFromRounding(const std::vector<Block>& blocks, const Quant& luma, const Quant& chroma) {
  SymbolCounts counts[2];
  for (int t = 0; t < 2; ++t) {
    // DC levels are counted as differences from the block before, so the predictor restarts at 0
    // for each table and follows the order of the blocks.
    int previousDc = 0;
    for (const Block& block : blocks) {
      Levels levels;
      platform::roundQuantise(block.data(), (t ? chroma : luma).data(), levels.data());
      platform::countSymbols(levels.data(), previousDc, counts[t]);
      previousDc = levels[0];
    }
  }
  return platform::makeEntropyCosts(counts[0], counts[1]);
}

struct TableCase {
  const char* name;
  Quant quant;
  bool chroma;
};

// The percentages follow the usual JPEG quality scaling: 200 - 2 * 90 = 20 for quality 90, 200 - 2
// * 85 = 30 for 85 and 5000 / 20 = 250 for 20. At 1 percent each luma step ends up as 1, the
// finest table there is.
const TableCase tableCases[] = {
    {"luma_q50", lumaTable, false},     {"luma_q90", scaled(lumaTable, 20), false},
    {"luma_q20", scaled(lumaTable, 250), false}, {"chroma_q50", chromaTable, true},
    {"chroma_q85", scaled(chromaTable, 30), true}, {"flat_ones", scaled(lumaTable, 1), false},
};

// With no price on bits and no bias only the squared error is left, and the nearest level
// minimises that for each coefficient by itself. Weights scale the whole error of a coefficient,
// so they must not change the choice either.
TEST(JpegTrellis, WithoutLambdaOrZeroBiasItRounds) {
  const std::vector<Block> blocks = photoBlocks(500, 1);
  for (const TableCase& table : tableCases) {
    const EntropyCosts costs = costsFromRounding(blocks, table.quant, table.quant);
    float weights[64];
    platform::stepErrorWeights(table.quant.data(), 1, weights);
    for (const Block& block : blocks) {
      Levels rounded;
      Levels trellis;
      Levels weighted;
      platform::roundQuantise(block.data(), table.quant.data(), rounded.data());
      platform::trellisQuantise(block.data(), table.quant.data(), 0, 0, costs, table.chroma, trellis.data());
      platform::trellisQuantise(block.data(), table.quant.data(), 0, 0, costs, table.chroma, weighted.data(), weights);
      ASSERT_EQ(trellis, rounded) << table.name;
      ASSERT_EQ(weighted, rounded) << table.name;
    }
  }
}

TEST(JpegTrellis, RoundingHalvesAwayFromZeroAndClampsToBaseline) {
  // A step of 4 and these factors are exact in floating point, so 2.5 steps is a true tie and must
  // become 3, not the even 2. The outliers come to -25000 and 5000 steps and have to stop at -2047
  // and 1023.
  Block block{};
  block[0] = -100000;  // DC beyond 2047 steps
  block[1] = 2.5f * 4;
  block[2] = -2.5f * 4;
  block[3] = 1.49f * 4;
  block[4] = 5000 * 4;  // AC beyond 1023 steps
  Quant quant;
  quant.fill(4);
  Levels levels;
  platform::roundQuantise(block.data(), quant.data(), levels.data());
  EXPECT_EQ(levels[0], -2047);
  EXPECT_EQ(levels[1], 3);
  EXPECT_EQ(levels[2], -3);
  EXPECT_EQ(levels[3], 1);
  EXPECT_EQ(levels[4], 1023);
  EXPECT_EQ(levels[5], 0);
}

TEST(JpegTrellis, LargeLambdaLeavesOnlyTheDc) {
  const std::vector<Block> blocks = photoBlocks(200, 2);
  for (const TableCase& table : tableCases) {
    const EntropyCosts costs = costsFromRounding(blocks, table.quant, table.quant);
    for (const Block& block : blocks) {
      Levels rounded;
      Levels trellis;
      platform::roundQuantise(block.data(), table.quant.data(), rounded.data());
      // At this lambda the bits of a nonzero AC level outweigh the error it would remove, so a
      // lone end-of-block symbol is the cheapest block. The DC is not part of the trade and stays
      // as rounded.
      platform::trellisQuantise(block.data(), table.quant.data(), 1e6f, 0, costs, table.chroma, trellis.data());
      EXPECT_EQ(trellis[0], rounded[0]) << table.name;
      for (int k = 1; k < 64; ++k) ASSERT_EQ(trellis[k], 0) << table.name << " coefficient " << k;
    }
  }
}

// The rounded levels are themselves one of the choices open to the trellis, so the least cost
// can't be above theirs. Both are scored by acCost here, not by a figure the trellis reports.
TEST(JpegTrellis, NeverCostsMoreThanRounding) {
  const std::vector<Block> blocks = photoBlocks(400, 3);
  for (const TableCase& table : tableCases) {
    const EntropyCosts costs = costsFromRounding(blocks, table.quant, table.quant);
    for (const float lambda : {0.01f, 0.05f, 0.2f, 1.0f}) {
      double roundedTotal = 0;
      double trellisTotal = 0;
      for (const Block& block : blocks) {
        Levels rounded;
        Levels trellis;
        platform::roundQuantise(block.data(), table.quant.data(), rounded.data());
        platform::trellisQuantise(block.data(), table.quant.data(), lambda, 0, costs, table.chroma, trellis.data());
        const double roundedCost = acCost(block, table.quant, rounded, lambda, costs, table.chroma);
        const double trellisCost = acCost(block, table.quant, trellis, lambda, costs, table.chroma);
        // The small relative and absolute slack covers rounding differences between this double
        // arithmetic and the float inputs; without it a block where both choices are equal could
        // fail.
        ASSERT_LE(trellisCost, roundedCost * (1 + 1e-5) + 1e-3) << table.name << " lambda " << lambda;
        roundedTotal += roundedCost;
        trellisTotal += trellisCost;
      }
      // And it finds something: over hundreds of blocks the saving is real.
      EXPECT_LT(trellisTotal, roundedTotal * 0.999) << table.name << " lambda " << lambda;
    }
  }
}

// Blocks whose few nonzero coefficients sit where runs need sixteen-zero
// symbols, at the last position, or next to each other; every other
// coefficient rounds to zero. An exhaustive search over every level from 0
// to the rounded one at those positions gives the least cost to match.
TEST(JpegTrellis, FindsTheLeastCostOnSparseBlocks) {
  struct SparseCase {
    std::vector<int> positions;  // in zig-zag order
    // In quantiser steps. Together with the number of positions it bounds the search: 7.4 rounds
    // to at most 7, so four positions give up to 8^4 = 4096 combinations, and 3.4 with six
    // positions gives 4^6 = 4096 as well.
    float maxLevel;
  };
  const SparseCase cases[] = {
      {{1, 2, 3, 5}, 7.4f},     {{1, 20, 40, 63}, 7.4f},   {{17, 33, 49, 63}, 7.4f},
      {{62, 63}, 7.4f},         {{1, 2, 3, 4, 5, 6}, 3.4f}, {{1, 18, 19, 36, 52, 63}, 3.4f},
      {{16, 32, 48}, 7.4f},
  };
  const Quant quant = lumaTable;
  std::mt19937 random(4);
  // Below half a step, so these coefficients round to zero yet still add to the distortion. The
  // magnitudes at the chosen positions start at 0.55 steps, so each of those rounds to at least 1.
  std::uniform_real_distribution<float> noise(-0.45f, 0.45f);
  const EntropyCosts costs = costsFromRounding(photoBlocks(300, 5), quant, quant);
  for (const SparseCase& sparse : cases) {
    std::uniform_real_distribution<float> magnitude(0.55f, sparse.maxLevel);
    for (int trial = 0; trial < 8; ++trial) {
      Block block;
      for (int k = 0; k < 64; ++k) block[k] = noise(random) * quant[k];
      for (const int i : sparse.positions) {
        block[zigZagOrder[i]] = magnitude(random) * quant[zigZagOrder[i]] * (trial % 2 ? -1.0f : 1.0f);
      }
      float weights[64];
      // Trials 2 and 5 use weights of strength 1, the others strength 0. Odd trials are negative,
      // so both signs are tried with each strength.
      platform::stepErrorWeights(quant.data(), trial % 3 == 2 ? 1.0f : 0.0f, weights);
      const std::array<float, 4> lambdas = {0.02f, 0.1f, 0.4f, 1.5f};
      std::array<double, 4> least;
      least.fill(INFINITY);
      Levels levels{};
      // Each call fixes the level at one of the positions and recurses for the next. Once all are
      // set, a single walk gives distortion and rate, which are scored for the four lambdas at
      // once because neither depends on lambda.
      std::function<void(std::size_t)> search = [&](std::size_t n) {
        if (n == sparse.positions.size()) {
          const AcTerms terms = acTerms(block, quant, levels, costs, false, weights);
          for (std::size_t l = 0; l < lambdas.size(); ++l) {
            least[l] = std::min(least[l], terms.distortion + lambdas[l] * terms.rate);
          }
          return;
        }
        const int k = zigZagOrder[sparse.positions[n]];
        const int rounded = static_cast<int>(std::lround(std::fabs(block[k]) / quant[k]));
        for (int level = 0; level <= rounded; ++level) {
          // Only the coefficient's own sign is tried: the opposite sign takes as many bits and
          // leaves a larger error.
          levels[k] = static_cast<std::int16_t>(block[k] < 0 ? -level : level);
          search(n + 1);
        }
        levels[k] = 0;
      };
      search(0);
      for (std::size_t l = 0; l < lambdas.size(); ++l) {
        Levels trellis;
        platform::trellisQuantise(block.data(), quant.data(), lambdas[l], 0, costs, false, trellis.data(), weights);
        // Costs are compared, not levels, since two different sets of levels may cost the same.
        // The check is two-sided, so a cost clearly below the exhaustive minimum fails too.
        EXPECT_NEAR(acCost(block, quant, trellis, lambdas[l], costs, false, weights), least[l], 1e-4 * least[l] + 1e-2)
            << "trial " << trial << " lambda " << lambdas[l] << " first position " << sparse.positions[0];
      }
    }
  }
}

TEST(JpegTrellis, ZeroBiasZeroesWhatIsBelowItsThreshold) {
  const std::vector<Block> blocks = photoBlocks(300, 6);
  const Quant quant = lumaTable;
  const EntropyCosts costs = costsFromRounding(blocks, quant, quant);
  for (const float bias : {0.2f, 0.5f, 1.5f}) {
    int zeroed = 0;
    for (const Block& block : blocks) {
      Levels rounded;
      Levels trellis;
      platform::roundQuantise(block.data(), quant.data(), rounded.data());
      platform::trellisQuantise(block.data(), quant.data(), 0, bias, costs, false, trellis.data());
      EXPECT_EQ(trellis[0], rounded[0]);
      for (int k = 1; k < 64; ++k) {
        const bool below = std::fabs(block[k]) / quant[k] < 0.5f + bias;
        ASSERT_EQ(trellis[k], below ? 0 : rounded[k]) << "bias " << bias << " coefficient " << k;
        zeroed += below && rounded[k] != 0;
      }
    }
    // Guards against an empty success: at least one coefficient that rounding keeps must have been
    // dropped by the bias.
    EXPECT_GT(zeroed, 0) << "bias " << bias;
  }
}

TEST(JpegTrellis, CountsTheSymbolsAJpegCoderWrites) {
  struct CountCase {
    const char* name;
    std::vector<std::pair<int, int>> levels;  // zig-zag position, level
    int dc;
    int previousDc;
    std::vector<int> acSymbols;  // expected, with repeats
    int dcCategory;
  };
  // In first_and_last, positions 2 to 62 hold 61 zeros: three 0xF0 for 48 of them and a run of 13
  // in 0xD1, with no end of block because position 63 is used. Its DC difference 5 - 2 = 3 has
  // category 2. In long_run, 18 zeros give 0xF0 and a run of 2, and -1024 - 1023 = -2047 needs 11
  // bits.
  const CountCase cases[] = {
      {"empty", {}, 0, 0, {0x00}, 0},
      {"first_and_last", {{1, 3}, {63, -1}}, 5, 2, {0x02, 0xF0, 0xF0, 0xF0, 0xD1}, 2},
      {"long_run", {{1, -200}, {20, 1}}, -1024, 1023, {0x08, 0xF0, 0x21, 0x00}, 11},
      {"sixteen_zeros", {{17, 2}}, 7, 7, {0xF0, 0x02, 0x00}, 0},
      {"thirty_two_zeros", {{33, 1023}, {34, 1}}, 0, 1, {0xF0, 0xF0, 0x0A, 0x01, 0x00}, 1},
  };
  for (const CountCase& c : cases) {
    Levels block{};
    block[0] = static_cast<std::int16_t>(c.dc);
    for (const auto& [position, level] : c.levels) block[zigZagOrder[position]] = static_cast<std::int16_t>(level);
    SymbolCounts counts;
    platform::countSymbols(block.data(), c.previousDc, counts);
    SymbolCounts expected;
    for (const int symbol : c.acSymbols) expected.ac[symbol] += 1;
    expected.dc[c.dcCategory] += 1;
    EXPECT_EQ(counts.ac, expected.ac) << c.name;
    EXPECT_EQ(counts.dc, expected.dc) << c.name;
  }
}

// Total weighted length of an unlimited optimal (Huffman) code with one
// extra symbol of weight 0 that keeps the all-ones code word free, and its
// longest code.
std::pair<std::uint64_t, int> huffmanCost(const std::vector<std::uint64_t>& weights) {
  using Node = std::pair<std::uint64_t, int>;  // weight, depth of its deepest leaf
  // A min-heap on weight and then depth. Among equal weights the shallower tree is merged first,
  // which keeps the final depth as small as an optimal code allows.
  std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
  queue.push({0, 0});
  for (const std::uint64_t w : weights) {
    if (w > 0) queue.push({w, 0});
  }
  std::uint64_t total = 0;
  int depth = 0;
  while (queue.size() > 1) {
    const Node a = queue.top();
    queue.pop();
    const Node b = queue.top();
    queue.pop();
    // A merge puts every leaf below it one bit deeper, so the merged weights add up to the
    // weighted length. For weights 5 and 9 the extra 0 joins 5 first: 5 + 14 = 19, which is 5 * 2
    // + 9 * 1.
    total += a.first + b.first;
    depth = std::max(a.second, b.second) + 1;
    queue.push({a.first + b.first, depth});
  }
  return {total, depth};
}

TEST(JpegTrellis, CodeLengthsAreAnOptimalJpegHuffmanCode) {
  std::mt19937 random(7);
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {"one_symbol", {0, 0, 42}},
      {"two_symbols", {5, 0, 0, 9}},
      {"uniform_256", std::vector<std::uint64_t>(256, 1)},
      {"steep", {}},
      {"fibonacci", {}},
      {"photo_like", {}},
  };
  // Powers of two, and the Fibonacci numbers below, merge as a chain: each merge adds one more
  // leaf to the same tree. Forty symbols then give a depth of 40, far past the 16 bits a JPEG code
  // may have.
  for (int i = 0; i < 40; ++i) cases[3].second.push_back(std::uint64_t{1} << i);
  std::uint64_t a = 1, b = 1;
  for (int i = 0; i < 40; ++i) {
    cases[4].second.push_back(a);
    // The sum is formed before a is replaced and b receives the old a, so the weights run 1, 2, 3,
    // 5, 8.
    b = std::exchange(a, a + b);
  }
  std::geometric_distribution<int> geometric(0.002);
  for (int i = 0; i < 200; ++i) cases[5].second.push_back(i % 7 == 0 ? 0 : std::uint64_t(geometric(random)) * std::uint64_t(i % 5 + 1));

  for (const auto& [name, weights] : cases) {
    std::vector<std::uint8_t> lengths(weights.size());
    platform::huffmanCodeLengths(weights.data(), static_cast<int>(weights.size()), lengths.data());
    std::uint64_t kraft = 0;  // in units of 2^-16
    std::uint64_t total = 0;
    for (std::size_t s = 0; s < weights.size(); ++s) {
      if (weights[s] == 0) {
        EXPECT_EQ(lengths[s], 0) << name << " symbol " << s;
        continue;
      }
      ASSERT_GE(lengths[s], 1) << name;
      ASSERT_LE(lengths[s], 16) << name;
      // A code of length n takes 2^(16 - n) of the 65536 words of 16 bits. For two_symbols the
      // lengths 2 and 1 take 16384 + 32768 = 49152, and the 16384 left over are exactly one more
      // word of the longest length.
      kraft += std::uint64_t{1} << (16 - lengths[s]);
      total += weights[s] * lengths[s];
      for (std::size_t t = 0; t < weights.size(); ++t) {
        // Only strictly heavier symbols are compared, since equal weights may rightly get
        // different lengths.
        if (weights[t] > weights[s]) {
          EXPECT_LE(lengths[t], lengths[s]) << name << " symbols " << t << ", " << s;
        }
      }
    }
    EXPECT_LT(kraft, std::uint64_t{1} << 16) << name << ": the all-ones code word is taken";
    // Room is left only for the all-ones word: the code is complete.
    EXPECT_EQ(kraft + (std::uint64_t{1} << (16 - *std::max_element(lengths.begin(), lengths.end()))),
              std::uint64_t{1} << 16)
        << name;
    const auto [huffman, depth] = huffmanCost(weights);
    // When the unlimited code fits in 16 bits its total must be matched exactly. When it is
    // deeper, the limit forces a worse code, so a total equal to the unlimited one would mean the
    // sum is wrong.
    if (depth <= 16) {
      EXPECT_EQ(total, huffman) << name;
    } else {
      EXPECT_GT(total, huffman) << name;
    }
  }
}

// The trellis may price a symbol that rounding never produced, so each valid symbol needs a code
// even when its count is 0. The second set of costs takes this to the extreme with no counts at
// all.
TEST(JpegTrellis, EntropyCostsCoverEveryJpegSymbol) {
  const std::vector<Block> blocks = photoBlocks(300, 8);
  for (const EntropyCosts& costs : {costsFromRounding(blocks, lumaTable, chromaTable),
                                    platform::makeEntropyCosts(SymbolCounts{}, SymbolCounts{})}) {
    for (int t = 0; t < 2; ++t) {
      std::uint64_t kraft = 0;
      for (int symbol = 0; symbol < 256; ++symbol) {
        const int size = symbol & 15;
        // End of block, sixteen zeros, and sizes 1 to 10 with each of the 16 runs: 162 symbols.
        // The rest must keep length 0.
        const bool valid = symbol == 0x00 || symbol == 0xF0 || (size >= 1 && size <= 10);
        const int length = costs.acLength[t][symbol];
        if (!valid) {
          EXPECT_EQ(length, 0) << symbol;
          continue;
        }
        ASSERT_GE(length, 1) << symbol;
        ASSERT_LE(length, 16) << symbol;
        kraft += std::uint64_t{1} << (16 - length);
        EXPECT_EQ(costs.acBits[t][symbol], float(length + size)) << symbol;
      }
      EXPECT_LT(kraft, std::uint64_t{1} << 16);
      kraft = 0;
      for (int size = 0; size < 16; ++size) {
        const int length = costs.dcLength[t][size];
        // DC categories go from 0 to 11, and category 0, an unchanged DC, needs a code like the
        // others though it carries no further bits.
        if (size > 11) {
          EXPECT_EQ(length, 0);
          continue;
        }
        ASSERT_GE(length, 1);
        ASSERT_LE(length, 16);
        kraft += std::uint64_t{1} << (16 - length);
        EXPECT_EQ(costs.dcBits[t][size], float(length + size));
      }
      EXPECT_LT(kraft, std::uint64_t{1} << 16);
    }
  }
}

}  // namespace
}  // namespace tessaline
