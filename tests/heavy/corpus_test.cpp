// Every image of the shared corpus through each output format with --max 1600:
// the known-bad files fail with their messages, every other file succeeds and
// its output decodes at the right size. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "engine/compression_engine.h"
#include "support/images.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
using testing::corpusDir;
using testing::runTool;
using testing::storedSize;

const std::map<std::string, std::string> knownBad = {
    {"corrupt-header.jpg",
     "Tessaline couldn't read corrupt-header.jpg. It may be damaged or use an unsupported format."},
    {"truncated.jpg", "Tessaline couldn't read truncated.jpg. It may be damaged or use an unsupported format."},
    {"giant-image.jpg", "This image is too large to process in memory."},
};

// Longest and shortest side, so that a quarter turn does not matter.
std::pair<std::int64_t, std::int64_t> sides(std::int64_t width, std::int64_t height) {
  return {std::max(width, height), std::min(width, height)};
}

class Corpus : public ::testing::TestWithParam<const char*> {};

TEST_P(Corpus, EveryFileSucceedsOrFailsWithItsMessage) {
  const std::filesystem::path corpus = corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  TempDir dir;
  const auto result = runTool({"batch", corpus.string(), "--out", (dir / "out").string(), "--format", GetParam(),
                               "--max", "1600", "--json", "--quiet"});
  EXPECT_EQ(result.status, 1);  // the known-bad files fail
  const auto report = nlohmann::json::parse(result.out);
  ASSERT_GT(report.size(), 90u);
  std::size_t failures = 0;
  for (const auto& entry : report) {
    const std::filesystem::path input = entry["input"].get<std::string>();
    const std::string name = input.filename().string();
    SCOPED_TRACE(name);
    if (const auto bad = knownBad.find(name); bad != knownBad.end()) {
      ++failures;
      EXPECT_EQ(entry.value("error", ""), bad->second);
      continue;
    }
    ASSERT_FALSE(entry.contains("error")) << entry["error"];
    const auto [storedWidth, storedHeight] = storedSize(input);
    const auto [targetWidth, targetHeight] =
        CompressionEngine::targetDimensions(storedWidth, storedHeight, {true, 1600});
    const auto [outputWidth, outputHeight] = storedSize(entry["output"].get<std::string>());
    EXPECT_EQ(sides(outputWidth, outputHeight), sides(targetWidth, targetHeight));
  }
  EXPECT_EQ(failures, knownBad.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, Corpus, ::testing::Values("jpeg", "heic", "png", "webp"));

}  // namespace
}  // namespace tessaline
