// The optimised tool under the limits a process can be given: an address
// space limit (`ulimit -v`), a large stack limit (`ulimit -s`) and a cgroup
// memory limit. Every run ends with its report and status 0, 1 or 2, never a
// signal; a file that does not fit fails alone as too large and the run goes
// on; and every CPU gives each file the result that one CPU gives.
// AddressSanitizer reserves terabytes of address space, so these run only on
// the tool of preset `package` (test preset `heavy`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

#include "support/memory_group.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::MemoryGroup;
using testing::Outcome;
using testing::runLimited;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* tooLarge = "This image is too large to process in memory.";

bool sanitizedToolUnderTest() { return std::getenv("TESSALINE_TOOL") == nullptr; }

void expectCleanEnd(const Outcome& outcome, std::size_t files) {
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2)
      << "status " << outcome.status << "\n"
      << outcome.err;
  EXPECT_EQ(outcome.files.size(), files) << outcome.err;
  EXPECT_EQ(outcome.err.find("Tessaline CLI error"), std::string::npos) << outcome.err;
}

struct UlimitCase {
  const char* label;
  const char* setup;
  // Whether the three copies of the sample photo are written.
  bool written;
};

void PrintTo(const UlimitCase& c, std::ostream* out) { *out << c.label; }

class Ulimits : public ::testing::TestWithParam<UlimitCase> {};

TEST_P(Ulimits, EndCleanlyWithTheResultsOfOneCpu) {
  if (sanitizedToolUnderTest()) GTEST_SKIP() << "AddressSanitizer can't run under an address space limit";
  TempDir dir;
  std::vector<std::string> arguments = {"compress"};
  for (const char* copy : {"a.jpg", "b.jpg", "c.jpg"}) {
    fs::copy_file(fs::path(TESSALINE_SOURCE_DIR) / "samples/landscape-rotated.jpg", dir / copy);
    arguments.push_back(copy);
  }
  arguments.insert(arguments.end(), {"--out", "out", "--overwrite", "--json"});
  const Outcome one = runLimited(GetParam().setup, "0", arguments, dir.path());
  expectCleanEnd(one, 3);
  const std::vector<std::string> expected(3, GetParam().written ? "done" : tooLarge);
  EXPECT_EQ(one.files, expected);
  for (int round = 0; round < 3; ++round) {
    const Outcome every = runLimited(GetParam().setup, "", arguments, dir.path());
    expectCleanEnd(every, 3);
    EXPECT_EQ(every.files, one.files) << every.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Ulimits,
    ::testing::Values(
        // 180 MB ended in SIGSEGV (glib's out-of-memory report recursing),
        // 200 MB in SIGTRAP, 300 MB failed two of three files on two CPUs.
        UlimitCase{"AddressSpace180MB", "ulimit -v 180000", false},
        UlimitCase{"AddressSpace200MB", "ulimit -v 200000", false},
        UlimitCase{"AddressSpace300MB", "ulimit -v 300000", true},
        UlimitCase{"AddressSpace1GB", "ulimit -v 1000000", true},
        // Each thread's stack was 128 MB: a worker couldn't start and the
        // run ended with "Resource temporarily unavailable".
        UlimitCase{"LargeStacksIn400MB", "ulimit -s 131072; ulimit -v 400000", true},
        UlimitCase{"DataSegment300MB", "ulimit -d 300000", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

struct GroupCase {
  const char* label;
  std::int64_t megabytes;
  bool withLargestPng;  // a 139.2-megapixel PNG ahead of the photos
  std::vector<std::string> options;
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.label; }

class CgroupLimits : public ::testing::TestWithParam<GroupCase> {};

// The 20 corpus photos (and the largest PNG the limits allow) in a cgroup:
// never killed for memory; every file done or failed with its own message;
// the PNG fails alone or is written; every CPU as one.
TEST_P(CgroupLimits, RunEndsWithEveryFileDoneOrFailedAlone) {
  if (sanitizedToolUnderTest()) GTEST_SKIP() << "AddressSanitizer's own memory would decide the outcome";
  if (testing::corpusDir().empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  const GroupCase& c = GetParam();
  const MemoryGroup group(c.megabytes << 20);
  if (!group.made()) {
    GTEST_SKIP() << "no memory cgroup can be made here (no writable cgroup folder, no systemd-run scope)";
  }
  TempDir dir;
  std::vector<std::string> arguments = {"compress"};
  if (c.withLargestPng) {
    vips_init("tessaline-tests");
    vips::VImage::black(11800, 11800, vips::VImage::option()->set("bands", 3)).write_to_file((dir / "big.png").c_str());
    arguments.push_back("big.png");
  }
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(testing::corpusDir() / "photos")) photos.push_back(entry.path());
  std::sort(photos.begin(), photos.end());
  for (const auto& photo : photos) arguments.push_back(photo.string());
  arguments.insert(arguments.end(), {"--out", "out", "--overwrite", "--json", "--quiet"});
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());

  const Outcome one = group.run("0", arguments, dir.path());
  ASSERT_NE(one.status, 125) << "could not join the cgroup";
  expectCleanEnd(one, photos.size() + (c.withLargestPng ? 1 : 0));
  for (std::size_t i = 0; i < one.files.size(); ++i) {
    const bool largest = c.withLargestPng && i == 0;
    if (largest) {
      EXPECT_TRUE(one.files[i] == "done" || one.files[i] == tooLarge) << one.files[i];
    } else {
      EXPECT_EQ(one.files[i], "done") << arguments[i + 1];
    }
  }
  const Outcome every = group.run("", arguments, dir.path());
  expectCleanEnd(every, one.files.size());
  EXPECT_EQ(every.files, one.files);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CgroupLimits,
    ::testing::Values(
        // Was killed after two files.
        GroupCase{"LargestPngIn900MB", 900, true, {}},
        GroupCase{"LargestPngIn400MBAt1600", 400, true, {"--max", "1600"}},
        GroupCase{"PhotosToHeicIn600MB", 600, false, {"--format", "heic", "--max", "1600"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace tessaline
