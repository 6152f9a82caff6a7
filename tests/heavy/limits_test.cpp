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

#include "engine/compression_engine.h"
#include "engine/memory_model.h"
#include "support/images.h"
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
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2) << "status " << outcome.status << "\n"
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

INSTANTIATE_TEST_SUITE_P(Limits, Ulimits,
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
  bool photosMayBeTooLarge = false;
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
    if (largest || c.photosMayBeTooLarge) {
      EXPECT_TRUE(one.files[i] == "done" || one.files[i] == tooLarge) << one.files[i];
    } else {
      EXPECT_EQ(one.files[i], "done") << arguments[i + 1];
    }
  }
  const Outcome every = group.run("", arguments, dir.path());
  expectCleanEnd(every, one.files.size());
  EXPECT_EQ(every.files, one.files);
}

INSTANTIATE_TEST_SUITE_P(Limits, CgroupLimits,
                         ::testing::Values(
                             // Was killed after two files.
                             GroupCase{"LargestPngIn900MB", 900, true, {}},
                             GroupCase{"LargestPngIn400MBAt1600", 400, true, {"--max", "1600"}},
                             GroupCase{"PhotosToHeicIn600MB", 600, false, {"--format", "heic", "--max", "1600"}},
                             // Was killed for memory after two files: each worker's heap arena
                             // kept the buffers of its last HEIC file beside the other's next.
                             GroupCase{"FullSizePhotosToHeicIn300MB", 300, false, {"--format", "heic"}, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// A pids cgroup of its own, under this process's (cgroup v2, or the v1 pids
// hierarchy), with pids.max set. Not made where the machine allows none.
class PidsGroup {
 public:
  explicit PidsGroup(int pidsMax) {
    const std::string name = "tessaline-test-pids-" + std::to_string(::getpid());
    std::ifstream own("/proc/self/cgroup");
    for (std::string line; std::getline(own, line) && folder_.empty();) {
      const auto first = line.find(':');
      const auto second = line.find(':', first + 1);
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (controllers.empty()) tryMake("/sys/fs/cgroup" + path, name, pidsMax);
      if (controllers == "pids") tryMake("/sys/fs/cgroup/pids" + path, name, pidsMax);
    }
  }
  ~PidsGroup() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove(folder_, ignored);
  }
  PidsGroup(const PidsGroup&) = delete;
  PidsGroup& operator=(const PidsGroup&) = delete;

  bool made() const { return !folder_.empty(); }

  // Runs the tool in the group, ended by SIGKILL after five minutes (a run
  // that hangs then shows as status 137).
  Outcome run(const std::vector<std::string>& arguments, const fs::path& folder) const {
    std::vector<std::string> command = {
        "timeout",
        "-s",
        "KILL",
        "300",
        "sh",
        "-c",
        "echo $$ > '" + (folder_ / "cgroup.procs").string() + "' || exit 125\nexec \"$@\"",
        "limited",
        testing::toolBinary().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return outcomeOf(testing::runCommand(command, folder));
  }

 private:
  void tryMake(const fs::path& parent, const std::string& name, int pidsMax) {
    std::error_code error;
    const fs::path folder = parent / name;
    if (!fs::create_directory(folder, error) || error) return;
    bool made = fs::exists(folder / "cgroup.procs") && fs::exists(folder / "pids.max");
    if (made) {
      std::ofstream limit(folder / "pids.max");
      limit << pidsMax << std::flush;
      made = static_cast<bool>(limit);
    }
    if (made) {
      folder_ = folder;
    } else {
      fs::remove(folder, error);
    }
  }
  fs::path folder_;
};

constexpr const char* noThreads = "The system couldn't start the threads needed to compress this image.";

std::vector<std::string> photoArguments(std::size_t count) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(testing::corpusDir() / "photos")) photos.push_back(entry.path());
  std::sort(photos.begin(), photos.end());
  photos.resize(std::min(photos.size(), count));
  std::vector<std::string> arguments = {"compress"};
  for (const auto& photo : photos) arguments.push_back(photo.string());
  return arguments;
}

struct TaskCase {
  const char* label;
  int pidsMax;
  const char* format;
  // Whether every file is compressed: the calling thread and one thread per
  // library fit (JPEG, PNG and WebP: libvips' worker and the one it keeps
  // besides; HEIC: those and x265's pool of one and its frame thread).
  bool everyFile;
};

void PrintTo(const TaskCase& c, std::ostream* out) { *out << c.label; }

class TaskLimits : public ::testing::TestWithParam<TaskCase> {};

// Photos under pids.max: the run ends (x265 waited for ever on a thread that
// could not start), a file fails only for want of threads and says so (not
// "damaged"), and every output is the unlimited run's, byte for byte.
TEST_P(TaskLimits, RunEndsAndEveryFileIsDoneOrRefusedThreads) {
  if (sanitizedToolUnderTest()) GTEST_SKIP() << "AddressSanitizer's threads would count against the limit";
  if (testing::corpusDir().empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  const TaskCase& c = GetParam();
  const PidsGroup group(c.pidsMax);
  if (!group.made()) GTEST_SKIP() << "no pids cgroup can be made here (no writable pids hierarchy)";
  TempDir dir;
  std::vector<std::string> arguments = photoArguments(4);
  arguments.insert(arguments.end(), {"--format", c.format, "--max", "1600", "--json", "--quiet"});
  std::vector<std::string> unlimited = arguments;
  unlimited.insert(unlimited.end(), {"--out", "unlimited"});
  const Outcome reference = outcomeOf(testing::runCommand(
      [&] {
        std::vector<std::string> command = {testing::toolBinary().string()};
        command.insert(command.end(), unlimited.begin(), unlimited.end());
        return command;
      }(),
      dir.path()));
  ASSERT_EQ(reference.status, 0) << reference.err;

  arguments.insert(arguments.end(), {"--out", "limited"});
  const Outcome limited = group.run(arguments, dir.path());
  ASSERT_NE(limited.status, 125) << "could not join the cgroup";
  expectCleanEnd(limited, 4);
  EXPECT_NE(limited.status, 2);
  for (std::size_t i = 0; i < limited.files.size(); ++i) {
    if (c.everyFile) {
      EXPECT_EQ(limited.files[i], "done") << arguments[i + 1];
    } else {
      EXPECT_TRUE(limited.files[i] == "done" || limited.files[i] == noThreads) << limited.files[i];
    }
  }
  for (const auto& entry : fs::directory_iterator(dir / "limited")) {
    EXPECT_EQ(testing::readBytes(entry.path()), testing::readBytes(dir / "unlimited" / entry.path().filename()))
        << entry.path().filename();
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, TaskLimits,
                         ::testing::Values(
                             // At 3 every JPEG was "damaged"; HEIC hung at 4 to 8.
                             TaskCase{"JpegIn2", 2, "jpeg", false}, TaskCase{"JpegIn3", 3, "jpeg", true},
                             TaskCase{"WebpIn3", 3, "webp", true}, TaskCase{"HeicIn3", 3, "heic", false},
                             TaskCase{"HeicIn4", 4, "heic", false}, TaskCase{"HeicIn5", 5, "heic", true},
                             TaskCase{"HeicIn6", 6, "heic", true}, TaskCase{"HeicIn8", 8, "heic", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// The memory model's HEIC row against the memory a HEIC encode really takes:
// the peak of a cgroup that holds the run of one photo, less that of a run
// over a 16 x 16 image, stays under the photo's footprint, by no more than
// the model's margin.
TEST(MemoryModel, HeicFootprintCoversTheMeasuredPeak) {
  if (sanitizedToolUnderTest()) GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
  if (testing::corpusDir().empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  const fs::path photo = testing::corpusDir() / "photos" / "dog-o6-4032x3024.jpg";  // orientation 6
  TempDir dir;
  vips_init("tessaline-tests");
  vips::VImage::black(16, 16, vips::VImage::option()->set("bands", 3)).write_to_file((dir / "tiny.jpg").c_str());
  const auto peakOf = [&](const fs::path& input) -> std::optional<std::int64_t> {
    const MemoryGroup group(std::int64_t{4} << 30);
    if (!group.made()) return std::nullopt;
    const Outcome outcome =
        group.run("", {"compress", input.string(), "--out", "out", "--format", "heic", "--json"}, dir.path());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return group.peakBytes();
  };
  const auto base = peakOf(dir / "tiny.jpg");
  const auto peak = peakOf(photo);
  if (!base || !peak) GTEST_SKIP() << "no memory cgroup with a peak can be made here";
  const auto stored = CompressionEngine::storedLayout(photo);
  ASSERT_TRUE(stored);
  const auto footprint = CompressionEngine::fileFootprint(*stored, {}, OutputFormat::heic);
  ASSERT_TRUE(footprint);
  const std::int64_t measured = *peak - *base;
  EXPECT_LT(measured, *footprint) << "measured " << (measured >> 20) << " MB";
  EXPECT_GT(measured, *footprint * 2 / 3) << "measured " << (measured >> 20) << " MB, model " << (*footprint >> 20);
}

}  // namespace
}  // namespace tessaline
