// Colour conversions to sRGB, each checked against values worked out from
// what the file says of its colours: a grey tone curve, PNG's gAMA and cHRM,
// CMYK black with black-point compensation, 16-bit samples, and profiles
// that convert by one intent only or by none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <lcms2.h>

#include "platform/imaging/handles.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::encode;
using CompressionEngine::fullImage;
using CompressionEngine::render;

using Profile = platform::ProfilePtr;
struct PipelineFree {
  void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
struct TransformDelete {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

std::string bytesOf(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

std::string greyGammaProfile(double gamma) {
  platform::ToneCurvePtr curve(cmsBuildGamma(nullptr, gamma));
  return bytesOf(Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get())).get());
}

// An RGB profile whose only table is perceptual (A2B0, no matrix and no
// colorimetric table) and that describes sRGB with red and blue swapped:
// drawn unconverted, its colours would come out swapped back.
std::string perceptualOnlySwappedProfile() {
  Profile srgb(cmsCreate_sRGBProfile());
  Profile lab(cmsCreateLab4Profile(nullptr));
  std::unique_ptr<void, TransformDelete> toLab(
      cmsCreateTransform(srgb.get(), TYPE_RGB_16, lab.get(), TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0));
  std::unique_ptr<cmsPipeline, PipelineFree> pipeline(cmsPipelineAlloc(nullptr, 3, 3));
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
  cmsStageSampleCLut16bit(
      table,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
        const cmsUInt16Number swapped[3] = {in[2], in[1], in[0]};
        cmsDoTransform(transform, swapped, out, 1);
        return TRUE;
      },
      toLab.get(), 0);
  // The table between identity curves: the layout of an lutAtoB tag.
  cmsPipelineInsertStage(pipeline.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(pipeline.get(), cmsAT_END, table);
  cmsPipelineInsertStage(pipeline.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  Profile profile(cmsCreateProfilePlaceholder(nullptr));
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
  cmsSetColorSpace(profile.get(), cmsSigRgbData);
  cmsSetPCS(profile.get(), cmsSigLabData);
  cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline.get());
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return bytesOf(profile.get());
}

// A well-formed RGB profile with no way to convert from it.
std::string intentlessProfile() {
  Profile profile(cmsCreateProfilePlaceholder(nullptr));
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
  cmsSetColorSpace(profile.get(), cmsSigRgbData);
  cmsSetPCS(profile.get(), cmsSigXYZData);
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return bytesOf(profile.get());
}

VImage withProfile(VImage image, const std::string& profile) {
  image = image.copy();
  vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
  return image;
}

// sRGB's encoding of a linear value, in levels 0-255.
double srgbLevel(double linear) {
  const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return 255 * encoded;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

std::string gAMA(double gamma) { return pngChunk("gAMA", bigEndian(static_cast<std::uint32_t>(std::lround(gamma * 100000)))); }

std::string cHRM(std::vector<double> values) {
  std::string data;
  for (double value : values) data += bigEndian(static_cast<std::uint32_t>(std::lround(value * 100000)));
  return pngChunk("cHRM", data);
}

// A PNG of `image` with `chunks` right after its header.
std::filesystem::path pngWithChunks(const VImage& image, const std::string& chunks, const std::filesystem::path& path) {
  std::string png = readFile(save(image, path));
  constexpr std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;
  png.insert(afterHeader, chunks);
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  return path;
}

// A row of 16 x 16 patches, one per value; grey, or the same value in every
// band of `bands`.
VImage patches(const std::vector<double>& values, int bands, VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  VImage row;
  for (double value : values) {
    VImage patch = VImage::black(16, 16, VImage::option()->set("bands", bands)) + value;
    row = row.get_image() ? row.join(patch, VIPS_DIRECTION_HORIZONTAL) : patch;
  }
  VipsInterpretation interpretation = format == VIPS_FORMAT_USHORT
                                          ? (bands == 1 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                          : (bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  return row.cast(format).copy(VImage::option()->set("interpretation", interpretation));
}

struct ColourCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  OutputFormat format;
  // Expected sRGB levels (red, green, blue) at the centre of each patch, or
  // with `luminanceOnly` the luminance (Rec. 709 weights) in each.
  std::vector<std::vector<double>> expected;
  double tolerance;
  bool luminanceOnly = false;
};

const std::vector<double> greyLevels = {10, 40, 128, 220};

std::vector<std::vector<double>> each(const std::vector<double>& levels, const std::function<double(double)>& f) {
  std::vector<std::vector<double>> out;
  for (double level : levels) out.push_back({f(level), f(level), f(level)});
  return out;
}

const ColourCase colourCases[] = {
    {"grey_through_its_gamma_2_2_profile",
     [](const auto& dir) {
       return save(withProfile(patches(greyLevels, 1), greyGammaProfile(2.2)), dir / "grey.jpg", "[Q=100]");
     },
     OutputFormat::png, each(greyLevels, [](double v) { return srgbLevel(std::pow(v / 255, 2.2)); }), 2},
    {"png_gama_1_6_grey",
     [](const auto& dir) { return pngWithChunks(patches(greyLevels, 1), gAMA(1 / 1.6), dir / "gamma.png"); },
     OutputFormat::png, each(greyLevels, [](double v) { return srgbLevel(std::pow(v / 255, 1.6)); }), 1},
    {"png_linear_rgb_with_srgb_chromaticities",
     [](const auto& dir) {
       return pngWithChunks(patches(greyLevels, 3),
                            gAMA(1.0) + cHRM({0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06}), dir / "linear.png");
     },
     OutputFormat::png, each(greyLevels, [](double v) { return srgbLevel(v / 255); }), 1},
    {"png_gama_ignored_beside_an_srgb_chunk",
     [](const auto& dir) {
       return pngWithChunks(patches(greyLevels, 3), pngChunk("sRGB", std::string(1, '\0')) + gAMA(1 / 1.6),
                            dir / "srgb.png");
     },
     OutputFormat::png, each(greyLevels, [](double v) { return v; }), 0},
    {"png_gama_of_srgb_leaves_the_pixels",
     [](const auto& dir) { return pngWithChunks(patches(greyLevels, 3), gAMA(0.45455), dir / "usual.png"); },
     OutputFormat::png, each(greyLevels, [](double v) { return v; }), 0},
    {"rgb16_rounded_to_8_bits",
     [](const auto& dir) {
       // 25855 / 257 = 100.6 and 51328 / 257 = 199.7 round up; cut to their
       // high byte they would give 100 and 200 - 1.
       return save(patches({25855, 51328, 128, 65535}, 3, VIPS_FORMAT_USHORT), dir / "sixteen.png");
     },
     OutputFormat::png, each({101, 200, 0, 255}, [](double v) { return v; }), 0},
    {"grey16_rounded_to_8_bits",
     [](const auto& dir) { return save(patches({25855, 51328, 128, 65535}, 1, VIPS_FORMAT_USHORT), dir / "g16.png"); },
     OutputFormat::png, each({101, 200, 0, 255}, [](double v) { return v; }), 0},
    {"cmyk_black_with_black_point_compensation",
     [](const auto& dir) {
       // Paper white, then full ink on all four plates: the darkest the
       // press can print becomes sRGB black.
       VImage cmyk = VImage::black(16, 16, VImage::option()->set("bands", 4))
                         .join(VImage::black(16, 16, VImage::option()->set("bands", 4)) + 255,
                               VIPS_DIRECTION_HORIZONTAL)
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
       return save(cmyk, dir / "cmyk.jpg", "[Q=100]");
     },
     OutputFormat::png, {{255}, {0}}, 3, true},
    {"profile_with_a_perceptual_table_only",
     [](const auto& dir) {
       VImage rgb = patches({0}, 3) + std::vector<double>{200, 120, 40};
       rgb = rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
       return save(withProfile(rgb, perceptualOnlySwappedProfile()), dir / "perceptual.jpg", "[Q=100]");
     },
     OutputFormat::webp, {{40, 120, 200}}, 4},
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

class Colour : public ImagingTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(Colour, ConvertedToSrgbAsTheFileDescribesIt) {
  const ColourCase& param = GetParam();
  const platform::Image image = fullImage(param.make(dir_.path()));
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  const auto out = saveBytes(encode(rendered, param.format, 1.0), dir_ / ("out." + std::string(rawValue(param.format))));
  const VImage decoded = VImage::new_from_file(out.c_str());
  EXPECT_TRUE(profileOf(platform::wrapVips(decoded)).empty()) << "the output is sRGB, without a profile";
  for (std::size_t i = 0; i < param.expected.size(); ++i) {
    const std::vector<double> actual = decoded.getpoint(static_cast<int>(i) * 16 + 8, 8);
    ASSERT_GE(actual.size(), 3u);
    if (param.luminanceOnly) {
      const double luminance = 0.2126 * actual[0] + 0.7152 * actual[1] + 0.0722 * actual[2];
      EXPECT_NEAR(luminance, param.expected[i][0], param.tolerance) << "patch " << i;
      continue;
    }
    for (int band = 0; band < 3; ++band) {
      EXPECT_NEAR(actual[band], param.expected[i][band], param.tolerance) << "patch " << i << " band " << band;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Colour, ::testing::ValuesIn(colourCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class ColourFailure : public ImagingTest {};

TEST_F(ColourFailure, ProfileWithNoIntentFailsTheFileInsteadOfPassingPixelsThrough) {
  VImage rgb = patches({0}, 3) + std::vector<double>{200, 120, 40};
  rgb = rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const platform::Image image =
      fullImage(save(withProfile(rgb, intentlessProfile()), dir_ / "intentless.jpg", "[Q=100]"));
  ASSERT_FALSE(profileOf(image).empty());
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  try {
    encode(rendered, OutputFormat::webp, 0.7);
    FAIL() << "encoded with the pixels unconverted";
  } catch (const CompressionError& error) {
    EXPECT_EQ(error.kind(), CompressionError::Kind::renderFailed);
  }
}

}  // namespace
}  // namespace tessaline::testing
