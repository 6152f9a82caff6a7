#include "platform/imaging/jpeg_trellis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace tessaline::platform {
namespace {

// The size category of a level: the number of bits of its magnitude.
int sizeCategory(int level) {
  return std::bit_width(static_cast<unsigned>(std::abs(level)));
}

int roundLevel(float coefficient, float quant, int limit) {
  const int level = static_cast<int>(std::lround(coefficient / quant));
  return std::clamp(level, -limit, limit);
}

}  // namespace

SymbolCounts& SymbolCounts::operator+=(const SymbolCounts& other) {
  for (std::size_t i = 0; i < ac.size(); ++i) ac[i] += other.ac[i];
  for (std::size_t i = 0; i < dc.size(); ++i) dc[i] += other.dc[i];
  return *this;
}

void huffmanCodeLengths(const std::uint64_t* weights, int count, std::uint8_t* lengths) {
  // Placeholder until the length-limited code lands: 8 bits for every symbol.
  for (int i = 0; i < count; ++i) lengths[i] = weights[i] ? 8 : 0;
}

EntropyCosts makeEntropyCosts(const SymbolCounts& luma, const SymbolCounts& chroma) {
  EntropyCosts costs;
  const SymbolCounts* tables[2] = {&luma, &chroma};
  for (int t = 0; t < 2; ++t) {
    std::array<std::uint64_t, 256> ac = tables[t]->ac;
    for (std::uint64_t& weight : ac) weight += 1;
    huffmanCodeLengths(ac.data(), 256, costs.acLength[t].data());
    std::array<std::uint64_t, 16> dc = tables[t]->dc;
    for (std::uint64_t& weight : dc) weight += 1;
    huffmanCodeLengths(dc.data(), 12, costs.dcLength[t].data());
    for (int s = 0; s < 256; ++s) costs.acBits[t][s] = static_cast<float>(costs.acLength[t][s] + (s & 15));
    for (int s = 0; s < 12; ++s) costs.dcBits[t][s] = static_cast<float>(costs.dcLength[t][s] + s);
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
    for (; run >= 16; run -= 16) counts.ac[0xF0] += 1;
    counts.ac[(run << 4) | sizeCategory(level)] += 1;
    run = 0;
  }
  if (run > 0) counts.ac[0x00] += 1;
}

void roundQuantise(const float coefficients[64], const std::uint16_t quant[64], std::int16_t out[64]) {
  out[0] = static_cast<std::int16_t>(roundLevel(coefficients[0], quant[0], 2047));
  for (int k = 1; k < 64; ++k) out[k] = static_cast<std::int16_t>(roundLevel(coefficients[k], quant[k], 1023));
}

void trellisQuantise(const float coefficients[64], const std::uint16_t quant[64], float lambda, float zeroBias,
                     const EntropyCosts& costs, bool chroma, std::int16_t out[64]) {
  // Placeholder until the search lands: plain rounding.
  (void)lambda;
  (void)zeroBias;
  (void)costs;
  (void)chroma;
  roundQuantise(coefficients, quant, out);
}

}  // namespace tessaline::platform
