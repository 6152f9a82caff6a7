// A reduced mutation run (scripts/mutation-run): a few hundred damaged
// copies of valid images through the built tool, every batch-run guarantee
// checked by the script. The full run of a few thousand files is made by hand
// (docs/robustness.md).
#include <gtest/gtest.h>

#include <iostream>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

bool commandExists(const std::string& name) {
  testing::TempDir here;
  return testing::runCommand({"sh", "-c", "command -v \"$1\"", "probe", name}, here.path()).status == 0;
}

TEST(MutationRun, ReducedRunHoldsEveryCheck) {
  if (!commandExists("python3") || !commandExists("vips")) {
    GTEST_SKIP() << "needs python3 and the vips command (packages python3, libvips-tools: scripts/install-deps)";
  }
  testing::TempDir work;
  const auto result = testing::runCommand(
      {"python3", std::string(TESSALINE_SOURCE_DIR) + "/scripts/mutation-run", "--tool", testing::toolBinary().string(),
       "--count", "240", "--seconds", "150", "--batch", "60", "--seed", "11", "--work", (work / "run").string()},
      work.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  std::cout << result.out;
}

}  // namespace
}  // namespace tessaline
