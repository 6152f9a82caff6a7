// The JPEG and PNG writers' vector loops give the same bits on every SIMD
// target this CPU runs, tails and all, so a file's bytes do not depend on the
// machine.

#include "codecs/jpeg/colour_space.h"
#include "codecs/jpeg/dct.h"
#include "codecs/png/filters.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tessaline::codecs {
namespace {

// Everything the kernels compute on one set of inputs, as raw bytes.
std::vector<std::uint8_t> runAll(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> out;
  const auto keep = [&out](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
  };

  // Row lengths that leave every kind of tail after whole vectors.
  for (const int count : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100}) {
    const int room = (count + 3) / 4 * 4;
    std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(count));
    for (auto& v : rgb) v = static_cast<std::uint8_t>(byte(random));
    std::vector<float> y(room), cb(room), cr(room), light(room), shownCb(room), shownCr(room);
    convertRow(rgb.data(), 3, count, y.data(), cb.data(), cr.data());
    keep(y.data(), count * sizeof(float));
    keep(cb.data(), count * sizeof(float));
    keep(cr.data(), count * sizeof(float));
    std::vector<float> greyY(room), greyCb(room), greyCr(room);
    convertRow(rgb.data(), 1, count, greyY.data(), greyCb.data(), greyCr.data());
    keep(greyY.data(), count * sizeof(float));
    keep(greyCb.data(), count * sizeof(float));

    pixelLight(rgb.data(), count, light.data());
    keep(light.data(), count * sizeof(float));

    // Shown chroma: mostly near the pixels' own (groups left alone), some
    // far, some saturated enough that the luma clamps.
    std::uniform_real_distribution<float> near(-0.6f, 0.6f), far(-120.0f, 120.0f);
    for (int i = count; i < room; ++i) cb[i] = cr[i] = y[i] = light[i] = 0;
    for (int i = 0; i < room; ++i) {
      const bool moved = i % 7 == 3;
      shownCb[i] = cb[i] + (moved ? far(random) : near(random));
      shownCr[i] = cr[i] + (moved ? far(random) : near(random));
    }
    keepLight(y.data(), cb.data(), cr.data(), light.data(), shownCb.data(), shownCr.data(), count);
    keep(y.data(), room * sizeof(float));

    std::vector<std::uint8_t> below(rgb.rbegin(), rgb.rend());
    std::vector<float> averageCb((count + 1) / 2), averageCr((count + 1) / 2);
    averageChroma(rgb.data(), below.data(), count, averageCb.data(), averageCr.data());
    keep(averageCb.data(), averageCb.size() * sizeof(float));
    keep(averageCr.data(), averageCr.size() * sizeof(float));

    if (count >= 2) {
      std::vector<std::uint8_t> bottom(rgb.rbegin(), rgb.rend());
      const int groups = count / 2;
      std::vector<float> cbTop(2 * groups), crTop(2 * groups), cbBottom(2 * groups), crBottom(2 * groups),
          detail(groups);
      chromaRow(rgb.data(), 2 * groups, cbTop.data(), crTop.data());
      chromaRow(bottom.data(), 2 * groups, cbBottom.data(), crBottom.data());
      chromaDetailRow(cbTop.data(), crTop.data(), cbBottom.data(), crBottom.data(), groups, detail.data());
      keep(cbTop.data(), cbTop.size() * sizeof(float));
      keep(detail.data(), detail.size() * sizeof(float));
    }
  }

  // Three blocks side by side: noise, a strong edge, and values far beyond
  // what pixels give, so the AC cap and the DC clamp both bite.
  constexpr int blocks = 3;
  constexpr std::size_t stride = 8 * blocks + 5;
  std::vector<float> samples(8 * stride);
  std::uniform_real_distribution<float> level(-128.0f, 127.0f);
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      samples[y * stride + x] = level(random);
      samples[y * stride + 8 + x] = x < 4 ? -128.0f : 127.0f;
      samples[y * stride + 16 + x] = (x + y) % 2 ? 4000.0f : -4000.0f + level(random);
    }
  }
  std::vector<float> reciprocal(64);
  for (std::size_t k = 0; k < 64; ++k) reciprocal[k] = 1.0f / static_cast<float>(1 + (k * 7 + seed) % 40);
  for (const float bias : {0.0f, 0.1f, 0.3f}) {
    std::vector<std::int16_t> levels(64 * blocks);
    std::vector<float> dc(blocks);
    transformBlocks(samples.data(), stride, blocks, reciprocal.data(), bias, levels.data(), dc.data());
    keep(levels.data(), levels.size() * sizeof(std::int16_t));
    keep(dc.data(), dc.size() * sizeof(float));
  }

  // PNG filters: every pixel size, row lengths with every kind of tail, noisy
  // rows and smooth ones (where Paeth's three-way choice matters).
  for (const std::size_t bpp : {1u, 2u, 3u, 4u}) {
    for (const std::size_t length : {std::size_t{1}, bpp, bpp + 5, std::size_t{47}, std::size_t{200}}) {
      std::vector<std::uint8_t> above(length), row(length);
      for (std::size_t i = 0; i < length; ++i) {
        above[i] = static_cast<std::uint8_t>(i % 3 ? byte(random) : 100 + i % 7);
        row[i] = static_cast<std::uint8_t>(i % 3 ? byte(random) : above[i] + i % 5);
      }
      std::vector<std::uint8_t> candidates(5 * length);
      std::uint8_t* const filtered[5] = {candidates.data(), candidates.data() + length, candidates.data() + 2 * length,
                                         candidates.data() + 3 * length, candidates.data() + 4 * length};
      std::uint64_t sums[5];
      filterEveryWay(row.data(), above.data(), length, bpp, filtered, sums);
      keep(candidates.data(), candidates.size());
      keep(sums, sizeof sums);
    }
  }
  return out;
}

class EveryTarget : public ::testing::Test {
 protected:
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_F(EveryTarget, GivesTheSameBitsAsTheOthers) {
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    std::vector<std::uint8_t> first;
    for (const std::int64_t target : targets) {
      hwy::SetSupportedTargetsForTest(target);
      const std::vector<std::uint8_t> bits = runAll(seed);
      if (first.empty()) {
        first = bits;
        continue;
      }
      EXPECT_TRUE(bits == first) << "target " << hwy::TargetName(target) << " differs from "
                                 << hwy::TargetName(targets.front()) << " (seed " << seed << ")";
    }
  }
}

TEST(PngFilters, MatchTheirDefinitions) {
  // Two RGB pixels over two others: None, Sub, Up, Average and Paeth by hand.
  const std::vector<std::uint8_t> above = {10, 20, 30, 40, 50, 60};
  const std::vector<std::uint8_t> row = {12, 18, 200, 45, 47, 70};
  std::vector<std::uint8_t> candidates(5 * row.size());
  std::uint8_t* const filtered[5] = {&candidates[0], &candidates[6], &candidates[12], &candidates[18], &candidates[24]};
  std::uint64_t sums[5];
  filterEveryWay(row.data(), above.data(), row.size(), 3, filtered, sums);
  const std::vector<std::uint8_t> expected = {
      12, 18, 200, 45, 47, 70,                                                      // none
      12, 18, 200, 33, 29, static_cast<std::uint8_t>(70 - 200),                     // sub
      2, static_cast<std::uint8_t>(-2), 170, 5, static_cast<std::uint8_t>(-3), 10,  // up
      7, 8, 185, 45 - 26, 47 - 34, static_cast<std::uint8_t>(70 - 130),             // average: x - (a + b) / 2
      // Paeth: first pixel predicts b; then a = 12, b = 40, c = 10 gives p = 42,
      // nearest b; a = 18, b = 50, c = 20: p = 48, nearest b; a = 200,
      // b = 60, c = 30: p = 230, nearest a.
      2, static_cast<std::uint8_t>(-2), 170, 5, static_cast<std::uint8_t>(-3), static_cast<std::uint8_t>(70 - 200)};
  EXPECT_EQ(candidates, expected);
  EXPECT_EQ(sums[0], 12u + 18 + 56 + 45 + 47 + 70);  // 200 reads as -56
  EXPECT_EQ(sums[2], 2u + 2 + 86 + 5 + 3 + 10);      // 170 reads as -86
}

TEST(TransformBlocks, FlatBlockIsItsDcAlone) {
  // A flat block of value v has DC 8 v; every AC level is 0.
  std::vector<float> samples(64, 20.0f);
  std::vector<float> reciprocal(64, 1.0f / 16.0f);
  std::vector<std::int16_t> levels(64);
  float dc = 0;
  transformBlocks(samples.data(), 8, 1, reciprocal.data(), 0.1f, levels.data(), &dc);
  EXPECT_NEAR(dc, 10.0f, 1e-4f);
  EXPECT_EQ(levels[0], 10);
  for (std::size_t k = 1; k < 64; ++k) EXPECT_EQ(levels[k], 0) << "coefficient " << k;
}

TEST(KeepLight, LeavesGroupsWhoseShownChromaIsTheirOwn) {
  // Four pixels whose shown chroma is within 0.5 of their own keep their
  // luma bit for bit; the next four, one of them far, all move.
  std::vector<float> y = {-10, 20, 30, 40, -10, 20, 30, 40};
  const std::vector<float> before = y;
  std::vector<float> cb(8, 0.0f), cr(8, 0.0f), target(8, 0.2f), shownCb(8, 0.4f), shownCr(8, -0.4f);
  shownCr[5] = 60.0f;
  keepLight(y.data(), cb.data(), cr.data(), target.data(), shownCb.data(), shownCr.data(), 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], before[i]) << "pixel " << i;
  EXPECT_NE(y[5], before[5]);
  EXPECT_LT(y[5], before[5]) << "red shown there: the luma comes down to keep the light";
}

}  // namespace
}  // namespace tessaline::codecs
