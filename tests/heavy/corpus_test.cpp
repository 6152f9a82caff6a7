// Every image of the shared corpus through each output format with --max 1600:
// the known-bad files fail with their messages, every other file succeeds and
// its output decodes at the right size. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "engine/compression_engine.h"
#include "platform/imaging/imaging.h"
#include "support/images.h"
#include "support/imaging.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::corpusDir;
using testing::runTool;
using testing::storedSize;
using testing::TempDir;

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

// The corpus files whose colours need more than copying the pixels, against
// a colour-managed conversion of the original to sRGB made here with libvips
// (lcms): within 2 levels on average.
struct ColourFile {
  const char* file;
  const char* format;
  std::function<vips::VImage(const vips::VImage& original)> reference;
};

vips::VImage toSrgb(const vips::VImage& original, VipsIntent intent, bool blackPointCompensation) {
  return original.icc_transform("srgb", vips::VImage::option()
                                            ->set("embedded", true)
                                            ->set("input_profile", "cmyk")
                                            ->set("intent", intent)
                                            ->set("black_point_compensation", blackPointCompensation));
}

vips::VImage roundedTo8Bits(const vips::VImage& original) {
  return (original / 257.0).round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
}

const ColourFile colourFiles[] = {
    // Its profile converts by the perceptual intent only.
    {"xyb-jpegli.jpg", "webp", [](const auto& o) { return toSrgb(o, VIPS_INTENT_PERCEPTUAL, false); }},
    {"cmyk-swop-icc.jpg", "png", [](const auto& o) { return toSrgb(o, VIPS_INTENT_RELATIVE, true); }},
    {"cmyk-no-profile.jpg", "png", [](const auto& o) { return toSrgb(o, VIPS_INTENT_RELATIVE, true); }},
    {"cmyk-pillow.jpg", "png", [](const auto& o) { return toSrgb(o, VIPS_INTENT_RELATIVE, true); }},
    {"grey-concert.jpg", "png", [](const auto& o) { return toSrgb(o, VIPS_INTENT_RELATIVE, false); }},
    // gAMA 1/1.6 and no profile: the samples are linear light to the power
    // 1/1.6.
    {"grey-kodim03-gamma16.png", "png",
     [](const auto& o) {
       const vips::VImage linear = (o / 255.0).pow(1.6);
       return vips::VImage::bandjoin({linear, linear, linear}).scRGB2sRGB();
     }},
    {"rgb16-weld.png", "png", roundedTo8Bits},
    {"rgb16-flag.png", "png", roundedTo8Bits},
    // 16 bits of linear light (gAMA 1.0).
    {"grey16-basn0g16.png", "png",
     [](const auto& o) {
       const vips::VImage linear = o / 65535.0;
       return vips::VImage::bandjoin({linear, linear, linear}).scRGB2sRGB();
     }},
};

void PrintTo(const ColourFile& c, std::ostream* out) { *out << c.file << " as " << c.format; }

class ColourCorpus : public ::testing::TestWithParam<ColourFile> {};

TEST_P(ColourCorpus, WithinTwoLevelsOfAColourManagedConversion) {
  const std::filesystem::path corpus = corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  platform::startImaging("tessaline-tests");
  // The tool reads JPEG with its own reader; libvips' loader is kept for
  // making the references.
  vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
  const ColourFile& param = GetParam();
  const std::filesystem::path input = corpus / "colour" / param.file;
  TempDir dir;
  const auto result = runTool({"compress", input.string(), "--out", dir.path().string(), "--format", param.format,
                               "--quality", "100", "--suffix", "-out", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string output = (dir / (input.stem().string() + "-out." + param.format)).string();
  vips::VImage out = vips::VImage::new_from_file(output.c_str());
  vips::VImage reference = param.reference(vips::VImage::new_from_file(input.c_str()));
  // Grey pixels may be written as a grey PNG: compare them as RGB.
  const auto asRgb = [](const vips::VImage& image) {
    if (image.bands() > 2) return image;
    const vips::VImage grey = image[0];
    return vips::VImage::bandjoin({grey, grey, grey});
  };
  out = asRgb(out);
  reference = asRgb(reference);
  ASSERT_EQ(out.width(), reference.width());
  ASSERT_EQ(out.height(), reference.height());
  const double meanError = (out.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT) -
                            reference.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT))
                               .abs()
                               .avg();
  EXPECT_LE(meanError, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Files, ColourCorpus, ::testing::ValuesIn(colourFiles), [](const auto& fileInfo) {
  std::string name = fileInfo.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The two corpus files whose colour came out wrong in some format, through
// every format: 16-bit grey with alpha and a grey profile (flattened onto
// white for JPEG and HEIC), and an XYB JPEG. Output and original are both
// converted to sRGB through their profiles at 16 bits (libvips' 8-bit
// output cuts a 16-bit alpha instead of scaling it) and flattened onto
// white, as a viewer shows them: within 3 levels on average at quality 90,
// half a level for PNG, also in a viewer that ignores profiles. No PNG
// carries a profile of another colour space than its colour type's.
struct EveryFormatFile {
  const char* file;
  const char* format;
};

void PrintTo(const EveryFormatFile& c, std::ostream* out) { *out << c.file << " as " << c.format; }

vips::VImage shownInSrgb(const vips::VImage& image) {
  vips::VImage wide;
  if (vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) != 0) {
    // XYB converts by the perceptual intent only; for matrix profiles it is
    // the colorimetric one.
    wide = image.icc_transform(
        "srgb", vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_PERCEPTUAL)->set("depth", 16));
  } else {
    const vips::VImage rgb = image.bands() <= 2 ? image.colourspace(VIPS_INTERPRETATION_sRGB) : image;
    wide = image.format() == VIPS_FORMAT_USHORT ? rgb : rgb.cast(VIPS_FORMAT_DOUBLE) * 257;
  }
  if (wide.bands() == 4) {
    wide = wide.flatten(vips::VImage::option()->set("background", 65535)->set("max_alpha", 65535));
  }
  return (wide.cast(VIPS_FORMAT_DOUBLE) / 257).round(VIPS_OPERATION_ROUND_RINT);
}

class ColourEveryFormat : public ::testing::TestWithParam<EveryFormatFile> {};

TEST_P(ColourEveryFormat, WithinThreeLevelsAsShownAndPngValid) {
  const std::filesystem::path corpus = corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is not on this machine";
  platform::startImaging("tessaline-tests");
  vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
  const EveryFormatFile& param = GetParam();
  const std::filesystem::path input = corpus / param.file;
  TempDir dir;
  const auto result = runTool({"compress", input.string(), "--out", dir.path().string(), "--format", param.format,
                               "--quality", "90", "--suffix", "-out", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string output = (dir / (input.stem().string() + "-out." + param.format)).string();
  const vips::VImage out = shownInSrgb(vips::VImage::new_from_file(output.c_str()));
  const vips::VImage reference = shownInSrgb(vips::VImage::new_from_file(input.c_str()));
  ASSERT_EQ(out.width(), reference.width());
  ASSERT_EQ(out.height(), reference.height());
  const double meanError = (out - reference).abs().avg();
  EXPECT_LE(meanError, std::string(param.format) == "png" ? 0.5 : 3.0);
  // Neither file needs more than sRGB: a viewer that ignores profiles shows
  // the same.
  vips::VImage bare = vips::VImage::new_from_file(output.c_str()).copy();
  vips_image_remove(bare.get_image(), VIPS_META_ICC_NAME);
  EXPECT_LE((shownInSrgb(bare) - reference).abs().avg(), std::string(param.format) == "png" ? 0.5 : 3.0)
      << "shown without its profile";

  if (std::string(param.format) == "png") {
    const vips::VImage png = vips::VImage::new_from_file(output.c_str());
    if (vips_image_get_typeof(png.get_image(), VIPS_META_ICC_NAME) != 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      vips_image_get_blob(png.get_image(), VIPS_META_ICC_NAME, &data, &size);
      ASSERT_GE(size, 20u);
      const std::string space(static_cast<const char*>(data) + 16, 4);
      EXPECT_EQ(space, png.bands() <= 2 ? "GRAY" : "RGB ");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ColourEveryFormat,
                         ::testing::Values(EveryFormatFile{"alpha/grey16-alpha.png", "jpeg"},
                                           EveryFormatFile{"alpha/grey16-alpha.png", "png"},
                                           EveryFormatFile{"alpha/grey16-alpha.png", "webp"},
                                           EveryFormatFile{"alpha/grey16-alpha.png", "heic"},
                                           EveryFormatFile{"colour/xyb-jpegli.jpg", "jpeg"},
                                           EveryFormatFile{"colour/xyb-jpegli.jpg", "png"},
                                           EveryFormatFile{"colour/xyb-jpegli.jpg", "webp"},
                                           EveryFormatFile{"colour/xyb-jpegli.jpg", "heic"}),
                         [](const auto& fileInfo) {
                           std::string name = std::string(fileInfo.param.file) + "_" + fileInfo.param.format;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tessaline
