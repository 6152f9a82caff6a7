// Every file in tests/data/regressions/ (inputs the fuzzer or the mutation
// run once broke the pipeline with) goes through the fuzzer's own run of the
// per-file pipeline: it may be refused with a per-file error, but nothing
// else may happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/imaging/imaging.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

// The fuzzer's pipeline run, compiled into this test so that both exercise
// exactly the same calls.
#include "../../fuzz/pipeline_run.cpp"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> regressionFiles() {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(testing::testData("regressions"), ignored)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Regression : public ::testing::TestWithParam<fs::path> {
 protected:
  static void SetUpTestSuite() { platform::startImaging("tessaline-tests"); }
};

TEST_P(Regression, IsRefusedOrCompressedWithoutHarm) {
  testing::TempDir outputs;
  EXPECT_NO_THROW(fuzzing::runPipeline(GetParam(), outputs.path()));
}

INSTANTIATE_TEST_SUITE_P(Files, Regression, ::testing::ValuesIn(regressionFiles()), [](const auto& test) {
  std::string name = test.param.filename().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

}  // namespace
}  // namespace tessaline
