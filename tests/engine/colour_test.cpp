// Colour conversions to sRGB, each checked against values worked out from
// what the file says of its colours: a grey tone curve, PNG's gAMA, cHRM and
// cICP, CMYK black with black-point compensation, 16-bit samples with and
// without alpha, profiles that convert by one intent only or by none, and
// greys in RGB profiles written as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <lcms2.h>
#include <libdeflate.h>

#include "platform/imaging/handles.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::encode;
using CompressionEngine::fullImage;
using CompressionEngine::render;

using Profile = platform::ProfilePtr;
// Deleter for a `unique_ptr` that owns an lcms pipeline. Freeing the pipeline also frees the
// stages inserted into it.
struct PipelineFree {
  void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
// lcms hands out transforms as untyped handles, so the owner is a `unique_ptr<void,
// TransformDelete>` and the deleter takes a `void*`.
struct TransformDelete {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// Serialises a profile in two calls: with a null buffer lcms only reports the size, then the
// second call fills a string of that size. The handle is borrowed, so the caller keeps the profile
// open until this returns.
std::string bytesOf(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

// The temporary `Profile` lives until the end of the return statement, long enough for `bytesOf`
// to read it. The white is D50, the white of the profile connection space, so the tone curve alone
// decides what a grey means.
std::string greyGammaProfile(double gamma) {
  platform::ToneCurvePtr curve(cmsBuildGamma(nullptr, gamma));
  return bytesOf(Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get())).get());
}

// An RGB profile whose only table is perceptual (A2B0, no matrix and no
// colorimetric table) and that describes sRGB with red and blue swapped:
// drawn unconverted, its colours would come out swapped back.
std::string perceptualOnlySwappedProfile() {
  // sRGB to Lab supplies the true colours that the table below records under swapped coordinates.
  Profile srgb(cmsCreate_sRGBProfile());
  Profile lab(cmsCreateLab4Profile(nullptr));
  // Both ends are 16-bit because the table's sampler passes and expects 16-bit values.
  std::unique_ptr<void, TransformDelete> toLab(
      cmsCreateTransform(srgb.get(), TYPE_RGB_16, lab.get(), TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0));
  // Three channels in (RGB) and three out (Lab); every stage added below has to match that.
  std::unique_ptr<cmsPipeline, PipelineFree> pipeline(cmsPipelineAlloc(nullptr, 3, 3));
  // 17 grid points along each of three inputs make 17 x 17 x 17 = 4913 nodes. The null table
  // leaves their values to the sampling that follows.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
  // lcms calls the lambda for each node with its RGB position and stores the Lab value it writes.
  // A lambda that captured anything couldn't become the C callback, so the transform travels
  // through the untyped pointer argument.
  cmsStageSampleCLut16bit(
      table,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
        // The node at (r, g, b) gets the Lab colour of sRGB (b, g, r). Samples of 200, 120, 40
        // under this profile therefore mean sRGB 40, 120, 200, which is what the perceptual case
        // below expects.
        const cmsUInt16Number swapped[3] = {in[2], in[1], in[0]};
        cmsDoTransform(transform, swapped, out, 1);
        return TRUE;
      },
      toLab.get(), 0);
  // The table between identity curves: the layout of an lutAtoB tag.
  cmsPipelineInsertStage(pipeline.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  // The pipeline takes ownership of each inserted stage, which is why `table` is a raw pointer
  // without a deleter of its own.
  cmsPipelineInsertStage(pipeline.get(), cmsAT_END, table);
  cmsPipelineInsertStage(pipeline.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  // A placeholder starts without usable header fields or tags, so class, colour space and
  // connection space are all set by hand.
  Profile profile(cmsCreateProfilePlaceholder(nullptr));
  // The version comes before the tags because lcms picks the stored type of an A2B table by it:
  // from version 4 on, the lutAtoB type.
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
  cmsSetColorSpace(profile.get(), cmsSigRgbData);
  // The connection space has to be Lab, since that is what the table's three outputs are.
  cmsSetPCS(profile.get(), cmsSigLabData);
  // lcms stores its own copy of the pipeline in the profile, so `pipeline` still frees the
  // original at the end of the function.
  cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline.get());
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return bytesOf(profile.get());
}

// A well-formed RGB profile with no way to convert from it.
std::string intentlessProfile() {
  // The header is filled in as for a display profile, but the white point is the only tag: there
  // is no matrix, tone curve or table from which a transform could be built. The profile still
  // opens, unlike the junk in `UnparsedProfile`, so the two take different paths.
  Profile profile(cmsCreateProfilePlaceholder(nullptr));
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
  cmsSetColorSpace(profile.get(), cmsSigRgbData);
  cmsSetPCS(profile.get(), cmsSigXYZData);
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return bytesOf(profile.get());
}

// Attaches `profile` as the embedded ICC profile. The image is copied first because metadata is
// set in place, and without the copy the caller's image, which shares the same underlying object,
// would gain the profile too. The blob is copied as well, so `profile` may go away afterwards.
VImage withProfile(VImage image, const std::string& profile) {
  image = image.copy();
  vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
  return image;
}

// sRGB's encoding of a linear value, in levels 0-255.
double srgbLevel(double linear) {
  // Below 0.0031308 the encoding is a straight line, above it a power curve. Linear 0.5 gives
  // 1.055 x 0.749 - 0.055 = 0.735, so about level 187.5. The result stays unrounded and the
  // tolerances of the tests absorb the rounding of real files.
  const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return 255 * encoded;
}

// The CRC that PNG puts at the end of each chunk, worked out bit by bit: it starts from all ones,
// uses the reflected polynomial and is complemented at the end.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // `0u - (crc & 1u)` is all ones when the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in exactly when a one is shifted out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Four bytes, highest first, zeros included: 45455 is 0xB18F and becomes 00 00 B1 8F. The string
// is built from a list of characters, so a zero byte doesn't end it.
std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The length counts the data alone, while the CRC covers type and data. A gAMA chunk with its 4
// data bytes is thus 16 bytes long in all.
std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// PNG stores the exponent of the encoding, times 100000. `gAMA(1 / 1.6)` writes 62500, and a
// reader undoes it with the inverse: linear = sample ^ 1.6.
std::string gAMA(double gamma) {
  return pngChunk("gAMA", bigEndian(static_cast<std::uint32_t>(std::lround(gamma * 100000))));
}

// `values` are the x and y of the white, then of red, green and blue: eight numbers in that order,
// each times 100000, so 0.3127 is written as 31270.
std::string cHRM(std::vector<double> values) {
  std::string data;
  for (double value : values) data += bigEndian(static_cast<std::uint32_t>(std::lround(value * 100000)));
  return pngChunk("cHRM", data);
}

// A PNG of `image` with `chunks` right after its header.
std::filesystem::path pngWithChunks(const VImage& image, const std::string& chunks, const std::filesystem::path& path) {
  // The plain PNG is saved to `path`, read back whole and then overwritten there with the longer
  // version.
  std::string png = readFile(save(image, path));
  // 8 bytes of signature, then the IHDR chunk: length, type, 13 bytes of data and CRC, 33 in all.
  // The colour chunks have to come before the palette and the pixel data, and this is the first
  // place where a chunk may follow the header.
  constexpr std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;
  png.insert(afterHeader, chunks);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when the path is returned.
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  return path;
}

// A row of 16 x 16 patches, one per value; grey, or the same value in every
// band of `bands`.
VImage patches(const std::vector<double>& values, int bands, VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  // A default `VImage` holds no image. The null check in the loop uses that to start the row with
  // the first patch instead of joining to nothing.
  VImage row;
  for (double value : values) {
    // Adding a number gives a floating-point image, so values above 255 survive until the cast at
    // the end. The centre of patch i lies at x = 16 i + 8, y = 8, where the tests sample it, 8
    // pixels from the edges that lossy coding blurs.
    VImage patch = VImage::black(16, 16, VImage::option()->set("bands", bands)) + value;
    row = row.get_image() ? row.join(patch, VIPS_DIRECTION_HORIZONTAL) : patch;
  }
  // The interpretation has to agree with band count and depth, since libvips goes by it when it
  // saves or converts the image.
  VipsInterpretation interpretation = format == VIPS_FORMAT_USHORT
                                          ? (bands == 1 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                          : (bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  return row.cast(format).copy(VImage::option()->set("interpretation", interpretation));
}

// One source file and what its conversion should give. `make` writes the file into `dir` and
// returns its path; `expected` has one row per patch, from left to right.
struct ColourCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  OutputFormat format;
  // Expected sRGB levels (red, green, blue) at the centre of each patch, or
  // with `luminanceOnly` the luminance (Rec. 709 weights) in each.
  std::vector<std::vector<double>> expected;
  // The largest allowed difference in levels, for each band or for the luminance; 0 asks for exact
  // values.
  double tolerance;
  bool luminanceOnly = false;
};

// Sample values shared by several tables below. 10 / 255 = 0.039 lies on the straight part of
// sRGB's curve (up to 0.04045), the others on its power part. The vector has to stay above the
// tables that read it, because globals of one source file are initialised in order.
const std::vector<double> greyLevels = {10, 40, 128, 220};

// Expected rows for greys: `f` turns each level into its sRGB level, and the three bands get the
// same number.
std::vector<std::vector<double>> each(const std::vector<double>& levels, const std::function<double(double)>& f) {
  std::vector<std::vector<double>> out;
  for (double level : levels) out.push_back({f(level), f(level), f(level)});
  return out;
}

// Built during static initialisation, including the calls of `each`; the `make` functions run
// later, inside the test, when a directory exists.
const ColourCase colourCases[] = {
    {"grey_through_its_gamma_2_2_profile",
     [](const auto& dir) {
       // Quality 100 keeps the source JPEG's own error inside the tolerance of 2. The dark patch
       // tells the curves apart best: through gamma 2.2, level 10 becomes about 2.7, while 128
       // becomes 129.
       return save(withProfile(patches(greyLevels, 1), greyGammaProfile(2.2)), dir / "grey.jpg", "[Q=100]");
     },
     OutputFormat::png, each(greyLevels, [](double v) { return srgbLevel(std::pow(v / 255, 2.2)); }), 2},
    {"png_gama_1_6_grey",
     [](const auto& dir) { return pngWithChunks(patches(greyLevels, 1), gAMA(1 / 1.6), dir / "gamma.png"); },
     OutputFormat::png, each(greyLevels, [](double v) { return srgbLevel(std::pow(v / 255, 1.6)); }), 1},
    {"png_linear_rgb_with_srgb_chromaticities",
     [](const auto& dir) {
       // The eight chromaticities are the D65 white and sRGB's red, green and blue, so only the
       // linear tone curve changes the pixels: 128 becomes about 188.
       return pngWithChunks(patches(greyLevels, 3), gAMA(1.0) + cHRM({0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06}),
                            dir / "linear.png");
     },
     OutputFormat::png, each(greyLevels, [](double v) { return srgbLevel(v / 255); }), 1},
    {"png_gama_ignored_beside_an_srgb_chunk",
     [](const auto& dir) {
       // The chunk's one data byte is the rendering intent, 0 for perceptual. It needs the count
       // constructor, since a literal "\0" would convert to an empty string. Were gAMA applied
       // after all, 128 would come out near 156, and the tolerance is 0.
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
     [](const auto& dir) {
       // 128 / 257 = 0.498 sits just under half a level and rounds to 0, where 129 would give
       // 0.502 and round to 1.
       return save(patches({25855, 51328, 128, 65535}, 1, VIPS_FORMAT_USHORT), dir / "g16.png");
     },
     OutputFormat::png, each({101, 200, 0, 255}, [](double v) { return v; }), 0},
    {"cmyk_black_with_black_point_compensation",
     [](const auto& dir) {
       // Paper white, then full ink on all four plates: the darkest the
       // press can print becomes sRGB black.
       VImage cmyk =
           VImage::black(16, 16, VImage::option()->set("bands", 4))
               .join(VImage::black(16, 16, VImage::option()->set("bands", 4)) + 255, VIPS_DIRECTION_HORIZONTAL)
               .cast(VIPS_FORMAT_UCHAR)
               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
       // 0 is no ink and 255 full ink. Each expected row holds a single number, which works only
       // with `luminanceOnly`: the test then reads the first entry and ignores any slight tint of
       // paper or black.
       return save(cmyk, dir / "cmyk.jpg", "[Q=100]");
     },
     OutputFormat::png,
     {{255}, {0}},
     3,
     true},
    {"profile_with_a_perceptual_table_only",
     [](const auto& dir) {
       // One black patch plus a value per band gives 200, 120, 40. Left unconverted, red and blue
       // would each miss the expected 40, 120, 200 by 160 levels, far beyond the tolerance of 4.
       VImage rgb = patches({0}, 3) + std::vector<double>{200, 120, 40};
       rgb = rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
       return save(withProfile(rgb, perceptualOnlySwappedProfile()), dir / "perceptual.jpg", "[Q=100]");
     },
     OutputFormat::webp,
     {{40, 120, 200}},
     4},
};

// GoogleTest finds this overload by the argument's type and prints the case's name on failure
// instead of its raw bytes.
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

// Joins the shared imaging fixture, which supplies `dir_`, with the case as parameter.
class Colour : public ImagingTest, public ::testing::WithParamInterface<ColourCase> {};

// Takes each case through the whole path: write the source, load it, render it at its own size,
// encode it, and read the output back to compare the centre of each patch.
TEST_P(Colour, ConvertedToSrgbAsTheFileDescribesIt) {
  const ColourCase& param = GetParam();
  const platform::Image image = fullImage(param.make(dir_.path()));
  // Rendering at the image's own size keeps the patches where they were, so the sampling positions
  // below stay valid. The last argument asks for no alpha.
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  const auto out =
      saveBytes(encode(rendered, param.format, 100), dir_ / ("out." + std::string(rawValue(param.format))));
  // The file is read raw, without colour management: the stored numbers themselves must be sRGB,
  // which also requires that no profile is left to reinterpret them.
  const VImage decoded = VImage::new_from_file(out.c_str());
  EXPECT_TRUE(profileOf(platform::wrapVips(decoded)).empty()) << "the output is sRGB, without a profile";
  for (std::size_t i = 0; i < param.expected.size(); ++i) {
    const std::vector<double> actual = decoded.getpoint(static_cast<int>(i) * 16 + 8, 8);
    // A fatal check, because the code below indexes three bands and would read past the end of a
    // shorter vector.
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

// The case names become part of the test names, so they have to be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Colour, ::testing::ValuesIn(colourCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class ColourFailure : public ImagingTest {};

// The opposite of a silent fallback: a profile that opens but offers no conversion has to stop the
// encoding with an error. `render` stands outside the `try`, so the error is expected from
// `encode`.
TEST_F(ColourFailure, ProfileWithNoIntentFailsTheFileInsteadOfPassingPixelsThrough) {
  VImage rgb = patches({0}, 3) + std::vector<double>{200, 120, 40};
  rgb = rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const platform::Image image =
      fullImage(save(withProfile(rgb, intentlessProfile()), dir_ / "intentless.jpg", "[Q=100]"));
  // Makes sure the profile was kept on loading. Without it the image would count as plain sRGB and
  // the test would prove nothing about profiles.
  ASSERT_FALSE(profileOf(image).empty());
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  try {
    encode(rendered, OutputFormat::webp, 70);
    // Reached only when `encode` returns normally. An exception of another type isn't caught here
    // and fails the test as well.
    FAIL() << "encoded with the pixels unconverted";
  } catch (const CompressionError& error) {
    EXPECT_EQ(error.kind(), CompressionError::Kind::renderFailed);
  }
}

// --- Shared by the tables below -------------------------------------------

std::string rgbProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double redGamma, double greenGamma,
                       double blueGamma) {
  // Each channel has its own curve so that a caller can make them differ, as the unequal-curves
  // case does. The array only borrows the pointers; the curves are freed after the profile has
  // been serialised.
  platform::ToneCurvePtr red(cmsBuildGamma(nullptr, redGamma));
  platform::ToneCurvePtr green(cmsBuildGamma(nullptr, greenGamma));
  platform::ToneCurvePtr blue(cmsBuildGamma(nullptr, blueGamma));
  cmsToneCurve* curves[3] = {red.get(), green.get(), blue.get()};
  return bytesOf(Profile(cmsCreateRGBProfile(&white, &primaries, curves)).get());
}

// The same white and primaries as in the cHRM case above, here as x, y, Y for lcms. Primaries are
// listed red, green, blue.
const cmsCIExyY d65{0.3127, 0.3290, 1.0};
const cmsCIExyYTRIPLE srgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// The pixels of an output file as straight red, green, blue and alpha (255
// when it has none) in sRGB, 0-255, converted through the file's own profile
// when it has one.
VImage managedSrgb(const std::filesystem::path& file) {
  // Brings any output to four floating-point bands, so the tests can compare grey, palette, RGB
  // and alpha files in one way.
  const VImage image = vipsImage(fullImage(file));
  const int bands = image.bands();
  // Two bands are grey with alpha and four are RGB with alpha; a four-band CMYK file would be
  // misread here.
  const bool alpha = bands == 2 || bands == 4;
  // Alpha is split off so that the profile's conversion sees colour bands alone; it is joined
  // again at the end.
  VImage colour = alpha ? image.extract_band(0, VImage::option()->set("n", bands - 1)) : image;
  const VImage opacity = alpha ? image[bands - 1].cast(VIPS_FORMAT_DOUBLE)
                               : (VImage::black(image.width(), image.height()) + 255).cast(VIPS_FORMAT_DOUBLE);
  if (vips_image_get_typeof(colour.get_image(), VIPS_META_ICC_NAME) != 0) {
    // Converting at 16 bits and dividing by 257 keeps fractions of a level (65535 / 257 = 255). At
    // 8 bits this step would add a rounding of its own to the one being measured.
    colour = colour.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 16)) / 257.0;
  } else if (colour.bands() == 1) {
    // Grey without a profile is taken as sRGB grey: the same value in all three bands.
    colour = VImage::bandjoin({colour, colour, colour});
  }
  return colour.cast(VIPS_FORMAT_DOUBLE).bandjoin(opacity);
}

// What a PNG file's header and iCCP chunk say: its colour type and the
// colour space of its profile ("" without one).
std::pair<int, std::string> pngColourTypeAndProfileSpace(const std::filesystem::path& file) {
  // Walks the chunks by hand, so the answer comes from the bytes of the file and not from what a
  // decoder makes of them.
  const std::string png = readFile(file);
  std::string space;
  // The first chunk follows the 8-byte signature. A step needs 8 readable bytes, the length and
  // the type.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // The bytes pass through `unsigned char` first; a plain `char` of 0x80 or more could be
    // negative and would set the upper bits as well.
    const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
                                 (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
                                 (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
                                 static_cast<unsigned char>(png[at + 3]);
    if (png.compare(at + 4, 4, "iCCP") == 0) {
      const std::string body = png.substr(at + 8, length);
      // For a profile named "icc" the terminator is at index 3, the method byte at 4, and the zlib
      // data starts at 5.
      const std::size_t start = body.find('\0') + 2;  // the name, its end, the method
      // Room for one mebibyte of profile. If the data needs more, decompression doesn't succeed
      // and `space` stays empty.
      std::string profile(1 << 20, '\0');
      std::size_t size = 0;
      std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
          libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
      if (libdeflate_zlib_decompress(inflater.get(), body.data() + start, body.size() - start, profile.data(),
                                     profile.size(), &size) == LIBDEFLATE_SUCCESS &&
          size >= 20) {
        // Bytes 16 to 19 of an ICC header name the colour space of the data, "GRAY" or "RGB " with
        // its trailing space. The size check makes sure they were really written.
        space = profile.substr(16, 4);
      }
    }
    // Length, type and CRC take 12 bytes around the data.
    at += 12 + length;
  }
  // The colour type is byte 25: signature 8, chunk length and type 8, width and height 8, bit
  // depth 1. `at` throws on a file too short to have it.
  return {static_cast<unsigned char>(png.at(25)), space};
}

// A PNG's profile must be of its colour type's space: grey (0, 4) carries a
// grey profile or none, RGB and palettes (2, 3, 6) an RGB one or none.
void expectProfileOfItsColourType(const std::filesystem::path& file) {
  // Shared by the PNG tests below. No profile suits every colour type, so an empty space ends the
  // check early.
  const auto [type, space] = pngColourTypeAndProfileSpace(file);
  if (space.empty()) return;
  EXPECT_EQ(space, type == 0 || type == 4 ? "GRAY" : "RGB ") << "colour type " << type;
}

const OutputFormat everyFormat[] = {OutputFormat::jpeg, OutputFormat::png, OutputFormat::webp, OutputFormat::heic};

// --- 8 and 16 bits, grey and RGB, with and without alpha and a profile -----

struct DepthCase {
  // Bits per sample of the source file, 8 or 16.
  int bits;
  bool grey;
  bool alpha;
  // Attaches a gamma 2.2 profile of the matching colour space; without it the samples are taken as
  // sRGB.
  bool profile;
  OutputFormat format;
};

void PrintTo(const DepthCase& c, std::ostream* out) {
  *out << c.bits << "-bit " << (c.grey ? "grey" : "rgb") << (c.alpha ? " with alpha" : "")
       << (c.profile ? " with a profile" : "") << " to " << rawValue(c.format);
}

// Level i goes with alpha i of the next list, so the two must keep the same length. The outer
// patches are opaque and the inner two partly transparent.
const std::vector<double> depthLevels = {30, 90, 160, 230};
const std::vector<double> depthAlphas = {255, 200, 110, 255};

// Band values of patch i: the level itself in grey; in RGB three different
// ones.
std::vector<double> patchColour(std::size_t i, bool grey) {
  // `fmod` keeps the third band in range: level 160 gives 160, 95 and 260 - 256 = 4.
  const double v = depthLevels[i];
  if (grey) return {v};
  return {v, 255 - v, std::fmod(v + 100, 256)};
}

VImage depthFixture(const DepthCase& c) {
  const int bands = c.grey ? 1 : 3;
  // 255 x 257 = 65535, so a scaled sample stands for exactly the same colour as its 8-bit level.
  // The expectations can then use the 8-bit numbers at both depths.
  const double scale = c.bits == 16 ? 257 : 1;
  VImage row;
  for (std::size_t i = 0; i < depthLevels.size(); ++i) {
    std::vector<double> values = patchColour(i, c.grey);
    // Alpha is added before the scaling so that it is widened together with the colour.
    if (c.alpha) values.push_back(depthAlphas[i]);
    for (double& value : values) value *= scale;
    const VImage patch =
        VImage::black(16, 16, VImage::option()->set("bands", static_cast<int>(values.size()))) + values;
    row = row.get_image() ? row.join(patch, VIPS_DIRECTION_HORIZONTAL) : patch;
  }
  // `bands` counts colour without alpha, so grey with alpha is still marked as grey.
  const VipsInterpretation interpretation = c.bits == 16
                                                ? (bands == 1 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                                : (bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  VImage image = row.cast(c.bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", interpretation));
  if (c.profile) {
    image = withProfile(image, c.grey ? greyGammaProfile(2.2) : rgbProfile(d65, srgbPrimaries, 2.2, 2.2, 2.2));
  }
  return image;
}

class Depth : public ImagingTest, public ::testing::WithParamInterface<DepthCase> {};

// Checks each combination by what a viewer would see rather than by stored numbers, since outputs
// differ in whether they keep alpha or a profile.
TEST_P(Depth, ColourAndAlphaAsTheFileDescribesThem) {
  const DepthCase& c = GetParam();
  const platform::Image image = fullImage(save(depthFixture(c), dir_ / "in.png"));
  // Alpha survives only if the source has it and the format can store it; otherwise the rendering
  // has to flatten the image onto white.
  const bool keepAlpha = c.alpha && supportsAlpha(c.format);
  const platform::Image rendered = render(image, image.width(), image.height(), keepAlpha);
  const auto out = saveBytes(encode(rendered, c.format, 100), dir_ / ("out." + std::string(rawValue(c.format))));
  if (c.format == OutputFormat::png) expectProfileOfItsColourType(out);
  const VImage managed = managedSrgb(out);
  // Lossless PNG still rounds twice at 8 bits: the conversion, and colour
  // premultiplied by alpha and back.
  const double tolerance = c.format == OutputFormat::png ? 1.5 : 3;
  for (std::size_t i = 0; i < depthLevels.size(); ++i) {
    const std::vector<double> actual = managed.getpoint(static_cast<int>(i) * 16 + 8, 8);
    const double alpha = c.alpha ? depthAlphas[i] : 255;
    if (keepAlpha) {
      EXPECT_NEAR(actual[3], alpha, 1) << "patch " << i;
    }
    // The unscaled 8-bit levels, with grey repeated because `managedSrgb` returns three colour
    // bands.
    std::vector<double> colour = patchColour(i, c.grey);
    if (c.grey) colour = {colour[0], colour[0], colour[0]};
    for (int band = 0; band < 3; ++band) {
      const double stored = colour[static_cast<std::size_t>(band)];
      const double srgb = c.profile ? srgbLevel(std::pow(stored / 255, 2.2)) : stored;
      // Both flattened onto white, as a viewer shows them.
      const double expected = (srgb * alpha + 255 * (255 - alpha)) / 255;
      // For grey 160 at alpha 110 without a profile, both sides should be (160 x 110 + 255 x 145)
      // / 255 = 214. An output without alpha has `actual[3]` at 255, so its pixel is compared as
      // it stands and must already be flattened.
      const double shown = (actual[band] * actual[3] + 255 * (255 - actual[3])) / 255;
      EXPECT_NEAR(shown, expected, tolerance) << "patch " << i << " band " << band;
    }
  }
}

// The full product: 2 depths x grey or RGB x alpha or not x profile or not x 4 formats = 64 cases.
std::vector<DepthCase> depthCases() {
  std::vector<DepthCase> cases;
  for (int bits : {8, 16})
    for (bool grey : {true, false})
      for (bool alpha : {true, false})
        for (bool profile : {true, false})
          for (OutputFormat format : everyFormat) cases.push_back({bits, grey, alpha, profile, format});
  return cases;
}

// Every field of the case enters the name, which keeps the 64 names distinct as GoogleTest
// requires.
INSTANTIATE_TEST_SUITE_P(Cases, Depth, ::testing::ValuesIn(depthCases()), [](const auto& testInfo) {
  const DepthCase& c = testInfo.param;
  return std::to_string(c.bits) + (c.grey ? "_grey" : "_rgb") + (c.alpha ? "_alpha" : "") +
         (c.profile ? "_profile" : "") + "_" + std::string(rawValue(c.format));
});

// --- Greys in an RGB profile, written as PNG --------------------------------

struct GreyInRgbCase {
  const char* name;
  // A function, so the profile is built when the test runs and not during static initialisation.
  std::function<std::string()> profile;
  int colourType;     // of the PNG written
  const char* space;  // of its profile, "" for none
};

void PrintTo(const GreyInRgbCase& c, std::ostream* out) { *out << c.name; }

const GreyInRgbCase greyInRgbCases[] = {
    // sRGB's curve and a D65 white: its greys are sRGB's.
    {"display_p3_needs_no_profile",
     [] {
       // Parameters of lcms's curve type 4 in the order g, a, b, c, d: (a x + b) ^ g from d
       // upwards and c x below it, which is sRGB's decoding curve.
       const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
       platform::ToneCurvePtr curve(cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
       cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
       const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
       return bytesOf(Profile(cmsCreateRGBProfile(&d65, &p3, curves)).get());
     },
     0, ""},
    {"prophoto_gets_its_gamma_1_8_as_a_grey_profile",
     [] {
       return rgbProfile(*cmsD50_xyY(), {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, 1.8, 1.8, 1.8);
     },
     0, "GRAY"},
    {"adobe_rgb_gets_its_gamma_2_2_as_a_grey_profile",
     [] {
       // 563 / 256 = 2.19921875, the exact gamma, slightly below 2.2.
       return rgbProfile(d65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, 563.0 / 256, 563.0 / 256,
                         563.0 / 256);
     },
     0, "GRAY"},
    // Three curves: no single grey curve says what they say. The greys
    // stay RGB, in a palette of them.
    {"unequal_curves_stay_rgb", [] { return rgbProfile(d65, srgbPrimaries, 1.8, 2.2, 2.6); }, 3, "RGB "},
};

class GreyInRgb : public ImagingTest, public ::testing::WithParamInterface<GreyInRgbCase> {};

// Whichever way the PNG describes its greys (no profile, a grey one or an RGB one), the colour
// seen has to match what the original RGB profile says.
TEST_P(GreyInRgb, PngIsValidAndShowsWhatTheRgbProfileSays) {
  const GreyInRgbCase& param = GetParam();
  const std::string profile = param.profile();
  // The patches above a ramp of 64 greys: too many levels for a small
  // palette, so a grey colour type is the smallest.
  const VImage ramp = (VImage::xyz(64, 16)[0] * 4).cast(VIPS_FORMAT_UCHAR);
  // The ramp goes underneath, so the patches keep their sampling row at y = 8.
  const VImage fixture = patches(greyLevels, 3)
                             .join(VImage::bandjoin({ramp, ramp, ramp}), VIPS_DIRECTION_VERTICAL)
                             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const platform::Image image = fullImage(save(withProfile(fixture, profile), dir_ / "in.png"));
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  const auto out = saveBytes(encode(rendered, OutputFormat::png, 100), dir_ / "out.png");
  const auto [type, space] = pngColourTypeAndProfileSpace(out);
  expectProfileOfItsColourType(out);
  EXPECT_EQ(type, param.colourType);
  EXPECT_EQ(space, param.space);

  // What the RGB profile says of each grey, worked out by lcms.
  Profile rgb(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  Profile srgb(cmsCreate_sRGBProfile());
  // Floating-point formats, so the reference isn't rounded; lcms takes and returns RGB as 0 to 1
  // here, hence the division and multiplication by 255 below.
  std::unique_ptr<void, TransformDelete> toSrgb(
      cmsCreateTransform(rgb.get(), TYPE_RGB_DBL, srgb.get(), TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
  const VImage managed = managedSrgb(out);
  for (std::size_t i = 0; i < greyLevels.size(); ++i) {
    const double in[3] = {greyLevels[i] / 255, greyLevels[i] / 255, greyLevels[i] / 255};
    double expected[3];
    cmsDoTransform(toSrgb.get(), in, expected, 1);
    const std::vector<double> actual = managed.getpoint(static_cast<int>(i) * 16 + 8, 8);
    for (int band = 0; band < 3; ++band) {
      // 0.75 allows for the half level lost by storing 8 bits and little more, which is why
      // `managedSrgb` has to keep fractions.
      EXPECT_NEAR(actual[band], 255 * expected[band], 0.75) << "patch " << i << " band " << band;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, GreyInRgb, ::testing::ValuesIn(greyInRgbCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- cICP -------------------------------------------------------------------

struct CicpCase {
  const char* name;
  // The code numbers as the cICP chunk stores them; `toLinear` and `wide` say what they should
  // amount to.
  int primaries;
  int transfer;
  bool grey;
  std::function<double(double)> toLinear;  // of a sample 0-1
  // Empty for images expected to load without a profile. The test also falls back to sRGB's
  // primaries then when it works out the orange.
  std::optional<cmsCIExyYTRIPLE> wide;     // primaries of an RGB image kept with its profile
};

void PrintTo(const CicpCase& c, std::ostream* out) {
  *out << c.name << " (primaries " << c.primaries << ", transfer " << c.transfer << ")";
}

// Inverse of the BT.709 curve, whose straight part ends at 0.081 = 4.5 x 0.018.
double bt709ToLinear(double v) { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); }
// Inverse of `srgbLevel`, but on samples from 0 to 1 instead of levels.
double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double power(double v, double gamma) { return std::pow(v, gamma); }

const cmsCIExyYTRIPLE p3Primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
const cmsCIExyYTRIPLE bt2020Primaries{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};

// Every fixture also carries gAMA 1/1.6, which cICP overrides.
const CicpCase cicpCases[] = {
    {"srgb", 1, 13, false, srgbToLinear, std::nullopt},
    {"gamma_2_2_grey", 1, 4, true, [](double v) { return power(v, 2.2); }, std::nullopt},
    {"gamma_2_2_rgb", 1, 4, false, [](double v) { return power(v, 2.2); }, std::nullopt},
    {"gamma_2_8_grey", 1, 5, true, [](double v) { return power(v, 2.8); }, std::nullopt},
    {"linear_rgb", 1, 8, false, [](double v) { return v; }, std::nullopt},
    {"bt709_grey", 1, 1, true, bt709ToLinear, std::nullopt},
    {"display_p3", 12, 13, false, srgbToLinear, p3Primaries},
    {"bt2020", 9, 14, false, bt709ToLinear, bt2020Primaries},
    // PQ is not honoured: the other chunks decide, here gAMA.
    {"pq_falls_back_to_gama", 9, 16, false, [](double v) { return power(v, 1.6); }, std::nullopt},
};

// After the two codes come the matrix, 0 because PNG stores RGB directly, and the full-range flag,
// 1.
std::string cICP(int primaries, int transfer) {
  return pngChunk("cICP", {static_cast<char>(primaries), static_cast<char>(transfer), 0, 1});
}

class Cicp : public ImagingTest, public ::testing::WithParamInterface<CicpCase> {};

// Greys test the transfer curve and the orange tests the primaries, so a failure shows which of
// the two codes was misread.
TEST_P(Cicp, TakesPrecedenceOverGamaAndIsHonoured) {
  const CicpCase& param = GetParam();
  // Greys, then one orange that shows the primaries.
  VImage fixture = patches(greyLevels, param.grey ? 1 : 3);
  if (!param.grey) {
    // The join gives floating point, so it is cast back and marked as sRGB-like RGB before saving.
    // The orange becomes patch 4, after the four greys.
    fixture = fixture.join(patches({0}, 3) + std::vector<double>{200, 120, 40}, VIPS_DIRECTION_HORIZONTAL)
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  // The two chunks disagree on purpose for the honoured curves: if gAMA won, the sRGB case would
  // turn 128 into about 156 instead of leaving it alone.
  const auto in = pngWithChunks(fixture, cICP(param.primaries, param.transfer) + gAMA(1 / 1.6), dir_ / "in.png");
  const platform::Image image = fullImage(in);
  EXPECT_EQ(!profileOf(image).empty(), param.wide.has_value()) << "only wide primaries keep a profile";
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  const auto out = saveBytes(encode(rendered, OutputFormat::png, 100), dir_ / "out.png");
  expectProfileOfItsColourType(out);
  const VImage managed = managedSrgb(out);
  for (std::size_t i = 0; i < greyLevels.size(); ++i) {
    // One formula serves all cases because equal red, green and blue stay neutral under primaries
    // that share the D65 white; the primaries don't enter.
    const double expected = srgbLevel(param.toLinear(greyLevels[i] / 255));
    const std::vector<double> actual = managed.getpoint(static_cast<int>(i) * 16 + 8, 8);
    for (int band = 0; band < 3; ++band) {
      EXPECT_NEAR(actual[band], expected, 1) << "patch " << i << " band " << band;
    }
  }
  // A grey fixture has no orange patch to sample.
  if (param.grey) return;
  // The orange through a profile of the standard primaries and curve.
  const cmsCIExyYTRIPLE primaries = param.wide.value_or(srgbPrimaries);
  const std::function<double(double)> toLinear = param.toLinear;
  double linear[3];
  const double orange[3] = {200, 120, 40};
  // The curve is applied here, and the profile below gets identity curves. Any `toLinear` function
  // can then be used, and lcms contributes just the change of primaries and sRGB's encoding.
  for (int band = 0; band < 3; ++band) linear[band] = toLinear(orange[band] / 255);
  platform::ToneCurvePtr identity(cmsBuildGamma(nullptr, 1.0));
  cmsToneCurve* curves[3] = {identity.get(), identity.get(), identity.get()};
  Profile linearSource(cmsCreateRGBProfile(&d65, &primaries, curves));
  Profile srgb(cmsCreate_sRGBProfile());
  std::unique_ptr<void, TransformDelete> toSrgb(
      cmsCreateTransform(linearSource.get(), TYPE_RGB_DBL, srgb.get(), TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
  double expected[3];
  cmsDoTransform(toSrgb.get(), linear, expected, 1);
  const std::vector<double> actual = managed.getpoint(static_cast<int>(greyLevels.size()) * 16 + 8, 8);
  for (int band = 0; band < 3; ++band) {
    // A colour from wide primaries may fall outside sRGB, and the floating-point transform may
    // then return values beyond 0 to 1, which an 8-bit file can't hold.
    EXPECT_NEAR(actual[band], std::clamp(255 * expected[band], 0.0, 255.0), 1.5) << "orange band " << band;
  }
}

INSTANTIATE_TEST_SUITE_P(CodingPoints, Cicp, ::testing::ValuesIn(cicpCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A profile that doesn't parse (here a megabyte that begins like an RGB
// profile's header) counts as no profile: every format's output is the one
// the same pixels give without it, not a copy of the megabyte.
class UnparsedProfile : public ImagingTest, public ::testing::WithParamInterface<OutputFormat> {};

TEST_P(UnparsedProfile, GivesTheOutputOfNoProfile) {
  // Apart from the colour space field set next, all bytes are filler, including the place where a
  // real header has its signature. A reader that looked at the colour space alone would take it
  // for an RGB profile.
  std::string junk(1 << 20, '\x5A');
  junk.replace(16, 4, "RGB ");
  const VImage rgb = quadrants(64, 48);
  // Both files go through the same steps with the same format and quality, so the source file is
  // the only difference.
  const auto encoded = [&](const std::filesystem::path& path) {
    const platform::Image image = fullImage(path);
    return encode(render(image, image.width(), image.height(), false), GetParam(), 70);
  };
  const platform::Bytes withJunk = encoded(save(withProfile(rgb, junk), dir_ / "junk.jpg", "[Q=95]"));
  const platform::Bytes without = encoded(save(rgb, dir_ / "none.jpg", "[Q=95]"));
  // Compares bytes, not pixels, so leftover metadata would show as well. It relies on the encoders
  // giving the same bytes for the same input.
  EXPECT_EQ(withJunk, without);
}

INSTANTIATE_TEST_SUITE_P(Formats, UnparsedProfile,
                         ::testing::Values(OutputFormat::jpeg, OutputFormat::png, OutputFormat::heic,
                                           OutputFormat::webp),
                         [](const auto& testInfo) { return std::string(rawValue(testInfo.param)); });

// A TIFF of three samples marked MinIsBlack, with no ExtraSamples: grey,
// the first sample, and the other two none the file declares. Every format
// writes that grey, without alpha (JPEG and HEIC failed to render it, PNG and
// WebP wrote the two extra samples as a bogus alpha).
class GreyOfThreeSamples : public ImagingTest, public ::testing::WithParamInterface<OutputFormat> {};

// Turns an ordinary RGB TIFF into the odd one by changing a single field in its bytes, then
// expects the first sample, 200, as grey.
TEST_P(GreyOfThreeSamples, IsItsFirstSample) {
  const auto rgb = save(solid(64, 48, {200, 10, 60}), dir_ / "rgb.tif");
  std::string tiff = readFile(rgb);
  // "II" marks little-endian order, the only one that `le` reads; with any other order the offsets
  // below would be wrong.
  ASSERT_EQ(tiff.substr(0, 2), "II");
  const auto le = [&tiff](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(tiff[at + i])) << (8 * i);
    return value;
  };
  // The header is byte order (2), magic number (2) and then the offset of the first directory (4).
  const std::uint32_t ifd = le(4, 4);
  bool patched = false;
  for (std::uint32_t entry = 0; entry < le(ifd, 2); ++entry) {
    // A directory is a 2-byte count followed by 12-byte entries: tag at 0, type at 2, count at 4,
    // value at 8. With the directory at offset d, the entries start at d + 2, d + 14 and so on.
    const std::size_t at = ifd + 2 + 12 * entry;
    if (le(at, 2) == 262) {  // PhotometricInterpretation
      // RGB is 2 here, so changing the lowest byte of the little-endian value is enough.
      tiff[at + 8] = 1;      // MinIsBlack
      patched = true;
    }
  }
  // Without the change the test would run on plain RGB and say nothing about grey.
  ASSERT_TRUE(patched);
  const platform::Image image = fullImage(dir_.write("grey3.tif", tiff));
  const platform::Image rendered = render(image, image.width(), image.height(), false);
  const platform::Bytes bytes = encode(rendered, GetParam(), 90);
  const auto out = saveBytes(bytes, dir_ / (std::string("out.") + std::string(rawValue(GetParam()))));
  const VImage decoded = vipsImage(fullImage(out));
  EXPECT_FALSE(decoded.has_alpha());
  // A format may give the grey back as one band or as three equal ones. Either way no band may
  // show the 10 or 60 of the other samples.
  for (int band = 0; band < std::min(decoded.bands(), 3); ++band) {
    EXPECT_NEAR(decoded.getpoint(32, 24)[band], 200, 3) << "band " << band;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GreyOfThreeSamples,
                         ::testing::Values(OutputFormat::jpeg, OutputFormat::png, OutputFormat::heic,
                                           OutputFormat::webp),
                         [](const auto& testInfo) { return std::string(rawValue(testInfo.param)); });

}  // namespace
}  // namespace tessaline::testing
