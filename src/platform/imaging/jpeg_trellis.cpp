#include "platform/imaging/jpeg_trellis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

namespace tessaline::platform {
namespace {

constexpr int maxCodeLength = 16;
constexpr int maxAcLevel = 1023;  // size category 10
constexpr int maxDcLevel = 2047;  // size category 11
constexpr std::uint8_t endOfBlock = 0x00;
constexpr std::uint8_t sixteenZeros = 0xF0;

// The size category of a level: the number of bits of its magnitude.
int sizeCategory(int level) {
  return std::bit_width(static_cast<unsigned>(std::abs(level)));
}

// The nearest level to a magnitude of at least 0, halves up. Rounding and
// the search both use it, so that they agree to the last bit.
int nearestLevel(float magnitude) {
  return static_cast<int>(magnitude + 0.5f);
}

std::int16_t roundedLevel(float coefficient, std::uint16_t quant, int limit) {
  const int level = std::min(nearestLevel(std::fabs(coefficient) / static_cast<float>(quant)), limit);
  return static_cast<std::int16_t>(coefficient < 0 ? -level : level);
}

bool isAcSymbol(int symbol) {
  const int size = symbol & 15;
  return symbol == endOfBlock || symbol == sixteenZeros || (size >= 1 && size <= sizeCategory(maxAcLevel));
}

}  // namespace

SymbolCounts& SymbolCounts::operator+=(const SymbolCounts& other) {
  for (std::size_t i = 0; i < ac.size(); ++i) ac[i] += other.ac[i];
  for (std::size_t i = 0; i < dc.size(); ++i) dc[i] += other.dc[i];
  return *this;
}

// Package-merge (Larmore and Hirschberg): the optimal code whose lengths are
// at most 16 is found by choosing the 2n - 2 cheapest items from 16 nested
// lists, where each list merges the symbols with the pairs ("packages") of
// the list below it; a symbol's code length is the number of lists in which
// it was chosen. The chosen items of every list are a prefix of it, so only
// each list's package flags need keeping.
//
// A pseudo-symbol lighter than every other takes the longest length and, in
// the canonical code, the all-ones code word that JPEG forbids.
void huffmanCodeLengths(const std::uint64_t* weights, int count, std::uint8_t* lengths) {
  std::vector<int> order;  // symbols by weight, the pseudo-symbol (-1) first
  order.reserve(static_cast<std::size_t>(count) + 1);
  for (int symbol = 0; symbol < count; ++symbol) {
    lengths[symbol] = 0;
    if (weights[symbol] > 0) order.push_back(symbol);
  }
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weights[a] < weights[b]; });
  order.insert(order.begin(), -1);
  const std::size_t n = order.size();
  auto leafWeight = [&](std::size_t i) { return i == 0 ? 0 : weights[order[i]]; };

  // lists[depth]: the item weights of one list and whether each is a package;
  // the deepest list holds the symbols alone.
  std::vector<std::vector<std::uint64_t>> listWeights(maxCodeLength);
  std::vector<std::vector<bool>> isPackage(maxCodeLength);
  for (std::size_t i = 0; i < n; ++i) listWeights[maxCodeLength - 1].push_back(leafWeight(i));
  isPackage[maxCodeLength - 1].assign(n, false);
  for (int depth = maxCodeLength - 2; depth >= 0; --depth) {
    const std::vector<std::uint64_t>& below = listWeights[depth + 1];
    std::vector<std::uint64_t>& list = listWeights[depth];
    std::size_t leaf = 0;
    std::size_t pair = 0;
    const std::size_t pairs = below.size() / 2;
    while (leaf < n || pair < pairs) {
      const bool takeLeaf =
          pair == pairs || (leaf < n && leafWeight(leaf) <= below[2 * pair] + below[2 * pair + 1]);
      if (takeLeaf) {
        list.push_back(leafWeight(leaf++));
      } else {
        list.push_back(below[2 * pair] + below[2 * pair + 1]);
        ++pair;
      }
      isPackage[depth].push_back(!takeLeaf);
    }
  }

  std::size_t chosen = 2 * n - 2;
  for (int depth = 0; depth < maxCodeLength && chosen > 0; ++depth) {
    std::size_t packages = 0;
    for (std::size_t i = 0; i < chosen; ++i) packages += isPackage[depth][i];
    for (std::size_t leaf = 1; leaf < chosen - packages; ++leaf) ++lengths[order[leaf]];
    chosen = 2 * packages;
  }
}

// Symbols that never occurred still get a code: every symbol's weight is its
// count times `countWeight` plus one, so an unseen symbol costs what a
// symbol seen a sixteenth of a time would (in practice the longest codes),
// and the seen ones keep the lengths their counts give them.
EntropyCosts makeEntropyCosts(const SymbolCounts& luma, const SymbolCounts& chroma) {
  constexpr std::uint64_t countWeight = 16;
  EntropyCosts costs;
  const SymbolCounts* tables[2] = {&luma, &chroma};
  for (int t = 0; t < 2; ++t) {
    std::array<std::uint64_t, 256> ac{};
    for (int symbol = 0; symbol < 256; ++symbol) {
      if (isAcSymbol(symbol)) ac[symbol] = tables[t]->ac[symbol] * countWeight + 1;
    }
    huffmanCodeLengths(ac.data(), 256, costs.acLength[t].data());
    std::array<std::uint64_t, 16> dc{};
    for (int size = 0; size <= sizeCategory(maxDcLevel); ++size) dc[size] = tables[t]->dc[size] * countWeight + 1;
    huffmanCodeLengths(dc.data(), 16, costs.dcLength[t].data());
    for (int symbol = 0; symbol < 256; ++symbol) {
      costs.acBits[t][symbol] = static_cast<float>(costs.acLength[t][symbol] + (symbol & 15));
    }
    for (int size = 0; size < 16; ++size) costs.dcBits[t][size] = static_cast<float>(costs.dcLength[t][size] + size);
  }
  return costs;
}

void countSymbols(const std::int16_t block[64], int previousDc, SymbolCounts& counts) {
  counts.dc[sizeCategory(block[0] - previousDc)] += 1;
  int run = 0;
  for (int i = 1; i < 64; ++i) {
    const int level = block[zigZagOrder[i]];
    if (level == 0) {
      ++run;
      continue;
    }
    for (; run >= 16; run -= 16) counts.ac[sixteenZeros] += 1;
    counts.ac[(run << 4) | sizeCategory(level)] += 1;
    run = 0;
  }
  if (run > 0) counts.ac[endOfBlock] += 1;
}

void roundQuantise(const float coefficients[64], const std::uint16_t quant[64], std::int16_t out[64]) {
  out[0] = roundedLevel(coefficients[0], quant[0], maxDcLevel);
  for (int k = 1; k < 64; ++k) out[k] = roundedLevel(coefficients[k], quant[k], maxAcLevel);
}

// The search runs over the AC coefficients in zig-zag order. Its states are
// the positions after which the zero run starts again: position i is a state
// when coefficient i is coded nonzero, or when a run of sixteen zeros ends at
// i (a 0xF0 symbol), and position 0 (the DC) is the start. A state's cost is
// the least cost of coding everything up to it. A nonzero level at i follows
// one of the 16 states before it (runs 0-15); a 0xF0 state at i follows the
// state at i - 16. The block ends after its last nonzero coefficient with an
// end-of-block symbol, unless that is 63.
//
// Distortion is counted relative to the block all zero: a zero coefficient
// adds nothing, a level l adds w q^2 l (l - 2x) for x = |c| / q and the
// coefficient's error weight w. A position whose rounded level is 0, or
// below the zero-bias threshold, is never a nonzero state, so the work goes
// to the few coefficients that matter.
//
// Candidates at a position are the rounded level and the largest level of
// each of the next two smaller size categories (e.g. 6 -> 3, 1): within one
// size category the rounded level has the least error for the same bits, so
// only a smaller category can buy bits.
//
// Lambda is relative to the mean of q^2 over the table. At high rates a
// uniform quantiser of step q trades about (ln 2 / 6) q^2 of squared error
// per bit, so a price per bit proportional to q^2 keeps one lambda near the
// same trade as the tables scale with quality. Measured on the luma of three
// corpus photos at 1600 pixels (tessaline_trellis_probe, example luma table
// at qualities 30-95, plain error), the lambda that needs the fewest bits for
// rounding's PSNR lies between 0.01 and 0.04 at every quality, drifting up
// with quality (0.01-0.02 at 30-70, 0.02-0.04 at 90-95), against a 280-fold
// range of mean q^2; there the trellis takes 0.73-0.90 of rounding's bits at
// equal squared error.
void trellisQuantise(const float coefficients[64], const std::uint16_t quant[64], float lambda, float zeroBias,
                     const EntropyCosts& costs, bool chroma, std::int16_t out[64], const float* errorWeights) {
  constexpr double unreachable = std::numeric_limits<double>::infinity();
  const std::array<float, 256>& bits = costs.acBits[chroma ? 1 : 0];

  std::uint32_t sumOfSquares = 0;
  float magnitude[64];  // |c| / q, natural order
  for (int k = 0; k < 64; ++k) {
    sumOfSquares += std::uint32_t{quant[k]} * quant[k];
    magnitude[k] = std::fabs(coefficients[k]) / quant[k];
  }
  const double bitCost = double{lambda} * sumOfSquares / 64;
  const float threshold = 0.5f + std::max(zeroBias, 0.0f);

  // Per position: the best cost with the coefficient nonzero (its level and
  // the state before it), and the best cost of any state there, which is
  // the 0xF0 state's when that is cheaper. `reachable` has a bit for every
  // position that is a state on some path.
  double nonzeroCost[64];
  std::uint8_t previous[64];
  std::int16_t nonzeroLevel[64];
  double stateCost[64];
  bool sixteenZerosWin[64];
  stateCost[0] = 0;
  sixteenZerosWin[0] = false;
  std::uint64_t reachable = 1;
  for (int i = 1; i < 64; ++i) {
    double best = unreachable;
    std::uint8_t bestPrevious = 0;
    std::int16_t bestLevel = 0;
    const int natural = zigZagOrder[i];
    const float x = magnitude[natural];
    const int rounded = std::min(nearestLevel(x), maxAcLevel);
    if (rounded >= 1 && x >= threshold) {
      const double q = quant[natural];
      const double weight = errorWeights ? errorWeights[natural] : 1.0;
      int levels[3];
      int sizes[3];
      double distortions[3];
      int candidates = 0;
      for (int size = sizeCategory(rounded), level = rounded; candidates < 3 && size >= 1;
           --size, level = (1 << size) - 1) {
        levels[candidates] = level;
        sizes[candidates] = size;
        distortions[candidates] = weight * q * q * level * (level - 2.0 * x);
        ++candidates;
      }
      // The states among the 16 positions before i.
      std::uint64_t before = reachable & ~(i > 16 ? (std::uint64_t{1} << (i - 16)) - 1 : 0);
      for (; before != 0; before &= before - 1) {
        const int j = std::countr_zero(before);
        const float* runBits = &bits[static_cast<std::size_t>((i - j - 1) << 4)];
        for (int c = 0; c < candidates; ++c) {
          const double cost = stateCost[j] + distortions[c] + bitCost * runBits[sizes[c]];
          if (cost < best) {
            best = cost;
            bestPrevious = static_cast<std::uint8_t>(j);
            bestLevel = static_cast<std::int16_t>(levels[c]);
          }
        }
      }
    }
    nonzeroCost[i] = best;
    previous[i] = bestPrevious;
    nonzeroLevel[i] = bestLevel;
    const double zeros = i >= 16 ? stateCost[i - 16] + bitCost * bits[sixteenZeros] : unreachable;
    sixteenZerosWin[i] = zeros < best;
    stateCost[i] = std::min(zeros, best);
    if (stateCost[i] < unreachable) reachable |= std::uint64_t{1} << i;
  }

  // The block ends after its last nonzero coefficient; 63 codes no end of
  // block.
  int last = 0;
  double bestEnd = bitCost * bits[endOfBlock];
  for (int i = 1; i < 64; ++i) {
    const double end = nonzeroCost[i] + (i < 63 ? bitCost * bits[endOfBlock] : 0.0);
    if (end < bestEnd) {
      bestEnd = end;
      last = i;
    }
  }

  out[0] = roundedLevel(coefficients[0], quant[0], maxDcLevel);
  for (int k = 1; k < 64; ++k) out[k] = 0;
  int i = last;
  while (i > 0) {
    const int natural = zigZagOrder[i];
    out[natural] = static_cast<std::int16_t>(coefficients[natural] < 0 ? -nonzeroLevel[i] : nonzeroLevel[i]);
    i = previous[i];
    while (i > 0 && sixteenZerosWin[i]) i -= 16;
  }
}

void stepErrorWeights(const std::uint16_t quant[64], float strength, float weights[64]) {
  double meanSquare = 0;
  for (int k = 0; k < 64; ++k) meanSquare += static_cast<double>(quant[k]) * quant[k] / 64;
  for (int k = 0; k < 64; ++k) {
    weights[k] = static_cast<float>(std::pow(meanSquare / (static_cast<double>(quant[k]) * quant[k]), strength));
  }
}

}  // namespace tessaline::platform
