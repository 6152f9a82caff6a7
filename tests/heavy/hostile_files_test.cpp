// One crafted file ahead of the 20 corpus photos, in a memory cgroup of 300
// MB (--max 1600): metadata by the hundred megabytes around a 64 x 64
// picture, a progressive JPEG whose coefficients alone outgrow the room, one
// of 50,000 empty scans, a BMP that ImageMagick would cache on disk. The run
// is never killed: the crafted file converts (to a few kilobytes) or fails
// alone, with its own message, every photo is written and the JSON report is
// whole. Skipped where no memory cgroup can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "support/crafted_files.h"
#include "support/memory_group.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* done = "done";
constexpr const char* tooLarge = "This image is too large to process in memory.";

std::string unreadable(const std::string& name) {
  return "Tessaline couldn't read " + name + ". It may be damaged or use an unsupported format.";
}

// The bytes of a small image that libvips saves at `path`.
std::string smallImage(const fs::path& path, int bands) {
  vips_init("tessaline-tests");
  const vips::VImage image =
      (vips::VImage::black(64, 64, vips::VImage::option()->set("bands", bands)) + 128).cast(VIPS_FORMAT_UCHAR);
  image.write_to_file(path.c_str());
  return testing::readFile(path);
}

struct HostileCase {
  const char* label;
  const char* name;
  void (*make)(const fs::path& path);
  const char* outcome;  // "done", or the message; "unreadable" for that of the file's name
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }

class HostileFileAmongPhotos : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileAmongPhotos, FailsOrConvertsAloneAndTheRunGoesOn) {
  if (std::getenv("TESSALINE_TOOL") == nullptr) {
    GTEST_SKIP() << "AddressSanitizer's own memory would decide the outcome";
  }
  if (testing::corpusDir().empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  const HostileCase& c = GetParam();
  const testing::MemoryGroup group(std::int64_t{300} << 20);
  if (!group.made()) {
    GTEST_SKIP() << "no memory cgroup can be made here (no writable cgroup folder, no systemd-run scope)";
  }
  TempDir dir;
  c.make(dir / c.name);
  std::vector<std::string> arguments = {"compress", c.name};
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(testing::corpusDir() / "photos")) photos.push_back(entry.path());
  std::sort(photos.begin(), photos.end());
  for (const auto& photo : photos) arguments.push_back(photo.string());
  arguments.insert(arguments.end(), {"--out", "out", "--overwrite", "--json", "--quiet", "--max", "1600"});

  const auto start = std::chrono::steady_clock::now();
  const testing::Outcome outcome = group.run("", arguments, dir.path());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << c.label << ": status " << outcome.status << ", " << seconds << " s, peak "
            << group.peakBytes().value_or(-1) / (1 << 20) << " MB\n";

  ASSERT_NE(outcome.status, 125) << "could not join the cgroup";
  const std::string expected = std::string(c.outcome) == "unreadable" ? unreadable(c.name) : c.outcome;
  EXPECT_EQ(outcome.status, expected == done ? 0 : 1) << outcome.err;
  ASSERT_EQ(outcome.files.size(), photos.size() + 1) << outcome.err;
  EXPECT_EQ(outcome.files[0], expected);
  if (expected == done) {
    // A 64 x 64 picture: its output is a few kilobytes, whatever the file
    // carried besides (an unparseable profile was copied whole, 16.7 MB).
    const fs::path output = dir / "out" / (fs::path(c.name).stem().string() + "-tessaline.jpeg");
    EXPECT_LT(fs::file_size(output), 64u * 1024) << output;
  } else {
    EXPECT_NE(outcome.err.find("Failed: " + std::string(c.name) + " \xE2\x80\x94 " + expected), std::string::npos)
        << outcome.err;
  }
  for (std::size_t i = 0; i < photos.size(); ++i) {
    EXPECT_EQ(outcome.files[i + 1], done) << photos[i];
    EXPECT_TRUE(fs::exists(dir / "out" / (photos[i].stem().string() + "-tessaline.jpeg"))) << photos[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, HostileFileAmongPhotos,
    ::testing::Values(
        // Each of the first four was killed with the run, at 384-1034 MB.
        HostileCase{"Jpeg350MBOfApp1", "app1.jpg",
                    [](const fs::path& path) {
                      testing::writeJpegWithApp1(path, smallImage(path.parent_path() / "small.jpg", 3), 350);
                    },
                    done},
        HostileCase{"WebpPaddedTo500MB", "padded.webp",
                    [](const fs::path& path) {
                      testing::writeWebpWithChunk(path, smallImage(path.parent_path() / "small.webp", 3), "PAD ",
                                                  std::int64_t{500} << 20);
                    },
                    done},
        HostileCase{"Gif400MBComment", "comment.gif",
                    [](const fs::path& path) {
                      testing::writeGifWithComment(path, smallImage(path.parent_path() / "small.gif", 1), 400);
                    },
                    done},
        HostileCase{"Png400MBOfText", "text.png",
                    [](const fs::path& path) {
                      testing::writePngWithText(path, smallImage(path.parent_path() / "small.png", 3), 400);
                    },
                    done},
        HostileCase{"JpegProfileThatDoesNotParse", "profile.jpg",
                    [](const fs::path& path) {
                      std::string junk(255 * 65519, '\x5A');
                      junk.replace(16, 4, "RGB ");
                      const std::string jpeg = smallImage(path.parent_path() / "small.jpg", 3);
                      testing::writeRepeated(path, jpeg.substr(0, 2), testing::iccSegments(junk), 1, jpeg.substr(2));
                    },
                    done},
        // 139 megapixels with full-size chroma: 834 MB of coefficients.
        HostileCase{"Progressive139MPFullChroma", "progressive.jpg",
                    [](const fs::path& path) {
                      vips_init("tessaline-tests");
                      vips::VImage::black(13600, 10200, vips::VImage::option()->set("bands", 3))
                          .jpegsave(path.c_str(), vips::VImage::option()
                                                      ->set("interlace", true)
                                                      ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
                    },
                    tooLarge},
        // 24 megapixels of grey and 50,000 scans: was hours of work at
        // 139 megapixels.
        HostileCase{"FiftyThousandScans", "scans.jpg",
                    [](const fs::path& path) {
                      testing::writeRepeated(path, testing::progressiveJpeg(6000, 4000, 50'000), "", 0, "");
                    },
                    "unreadable"},
        HostileCase{"Bmp49MP", "large.bmp",
                    [](const fs::path& path) {
                      vips_init("tessaline-tests");
                      (vips::VImage::black(7000, 7000, vips::VImage::option()->set("bands", 3)) + 100)
                          .cast(VIPS_FORMAT_UCHAR)
                          .write_to_file(path.c_str());
                    },
                    tooLarge}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace tessaline
